// Real-time scheduling (SCHED_FIFO) for the engine's threads.
//
// A process gets it directly where it has the rights (RLIMIT_RTPRIO above 0,
// or root). An ordinary desktop user has not, but the desktop runs
// RealtimeKit, the broker that the sound servers themselves use: asked over
// the system bus, it makes one thread of the caller real-time, within its
// limits (a priority of at most its MaxRealtimePriority, and the process's
// RLIMIT_RTTIME set to at most its RTTimeUSecMax, so that a runaway thread is
// stopped).
//
// Called from any thread but the audio thread (a request to the broker waits
// for its answer, at most a second).
#pragma once

#include <sys/types.h>

namespace velnoria::engine {

enum class RealtimeBy { None, Rights, Broker };

// Makes `thread` (a kernel thread id) real-time at `priority`, or as near
// below it as the broker allows: by the process's own rights, else through
// RealtimeKit. None when neither can (the thread then stays as it was).
RealtimeBy MakeThreadRealtime(pid_t thread, int priority);

// Makes `thread` run at the nice level `nice` (below 0: ahead of the
// machine's ordinary work, still time-shared and below every real-time
// thread), or as near to it as the broker allows: by the process's own
// rights, else through RealtimeKit. None when neither can.
RealtimeBy MakeThreadHighPriority(pid_t thread, int nice);

// Only through RealtimeKit: a nice level no lower than its MinNiceLevel.
bool AskBrokerForHighPriority(pid_t thread, int nice);

// Only through RealtimeKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS, when
// set, names the bus). True when it said yes.
bool AskBrokerForRealtime(pid_t thread, int priority);

// The calling thread's kernel id.
pid_t CurrentThreadId();

}  // namespace velnoria::engine
