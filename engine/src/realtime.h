// Real-time scheduling (SCHED_FIFO) and raised nice levels for the engine's
// threads.
//
// A process gets them directly where it has the rights (RLIMIT_RTPRIO or
// RLIMIT_NICE above 0, or root). An ordinary desktop user has not, but the
// desktop runs RealtimeKit, the broker that the sound servers themselves use:
// asked over the system bus, it makes one thread of the caller real-time or
// raises its nice level, within its limits (a priority of at most its
// MaxRealtimePriority, a nice level no lower than its MinNiceLevel, and the
// process's RLIMIT_RTTIME set to at most its RTTimeUSecMax, so that a runaway
// thread is stopped).
//
// The engine tries its own rights first, at once (one system call), and asks
// the broker only through AskBrokerLater: a request to the broker waits for
// each answer (a second at most per message, three messages for real time),
// and no engine thread waits for it.
//
// Any thread but the audio thread.
#pragma once

#include "private.h"

#include <sys/types.h>

#include <functional>

namespace velnoria::engine {

enum class RealtimeBy { None, Rights, Broker };

// By the process's own rights only: one system call, no waiting. False when
// the process has not the rights (or IgnoreOwnRights says so).
// `thread` (a kernel thread id) real-time at `priority`:
bool MakeThreadRealtimeByRights(pid_t thread, int priority);
// `thread` at the nice level `nice` (below 0: ahead of the machine's ordinary
// work, still time-shared and below every real-time thread):
bool MakeThreadHighPriorityByRights(pid_t thread, int nice);

// Only through RealtimeKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS, when
// set, names the bus), waiting for its answers. True when it said yes.
// Real time at `priority`, or as near below it as the broker allows:
bool AskBrokerForRealtime(pid_t thread, int priority);
// The nice level `nice`, or as near to it as the broker allows:
bool AskBrokerForHighPriority(pid_t thread, int nice);

// Runs `request` (one of the two calls above, and whatever is to be done with
// its answer) on a thread of its own and returns at once, so that a broker
// slow to answer holds up nobody: not an output being opened, not the window
// thread, not the thread being raised. The thread is not joined: whatever
// `request` uses must live until it has run (a few seconds at most).
void AskBrokerLater(std::function<void()> request);

// The calling thread's kernel id.
pid_t CurrentThreadId();

// Tests: the process's own rights are not used, as for a desktop user who has
// none (the broker is then the only way), until called with false.
void IgnoreOwnRights(bool ignore);

}  // namespace velnoria::engine
