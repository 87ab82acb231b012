// The engine's worker threads: the feeder decodes every tempo stream ahead,
// the render thread stretches ahead. Each works while there is work and then
// sleeps until the window's calls, the callback taking frames or the other
// worker wake it.
#include <cerrno>
#include <cstdio>
#include <string>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "engine.h"
#include "realtime.h"
#include "switches.h"

namespace velnoria::engine {

namespace {

// A worker's life: work while there is any, then sleep until woken.
void WorkerLoop(bool (*pass)(), Wakeup& wake) {
    Engine& e = E();
    while (!e.workersStop.load(std::memory_order_acquire)) {
        wake.prepare();
        if (pass()) {
            wake.cancel();
            continue;
        }
        if (e.workersStop.load(std::memory_order_acquire)) break;
        wake.wait();
    }
}

// The render thread runs at nice kRenderThreadNice: ahead of the machine's
// ordinary work, so that busy programs beside the player do not leave it
// short of time (sharing one core with two busy loops, 13 of 16 bursts of
// nine tempo and pitch keys ran it dry at nice 0, none at -10), yet
// time-shared and below every real-time thread, the output's and the sound
// server's included.
// VELNORIA_RENDER_PRIORITY=0 leaves it at normal priority. With a device and
// VELNORIA_RENDER_PRIORITY=1 it asks for a real-time priority instead: on a
// sound server reached through ALSA's PulseAudio plugin, the plugin's own
// thread runs at normal priority, and a real-time render thread's bursts of
// work starve it on a busy core (measured: more gaps, not fewer).
void RaiseRenderPriority(bool device) {
    const std::string asked(SwitchChoice(Switch::RenderPriority));
    if (asked == "0") return;
    if (device && asked == "1") {
        sched_param param{};
        param.sched_priority = kRenderThreadPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        return;
    }
    // The broker is asked on a thread of its own: the render thread starts
    // its work at once, however long the broker takes to answer.
    const pid_t self = CurrentThreadId();
    const bool log = SwitchOn(Switch::LogStretcher);
    const auto told = [self, log](RealtimeBy by) {
        if (!log) return;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
        std::fprintf(stderr, "velnoria: render thread at nice %d%s\n", errno == 0 ? nice : 0,
                     by == RealtimeBy::Rights   ? " (own rights)"
                     : by == RealtimeBy::Broker ? " (RealtimeKit)"
                                                : " (not raised)");
    };
    if (MakeThreadHighPriorityByRights(self, kRenderThreadNice)) return told(RealtimeBy::Rights);
    AskBrokerLater([self, told] {
        told(AskBrokerForHighPriority(self, kRenderThreadNice) ? RealtimeBy::Broker : RealtimeBy::None);
    });
}

}  // namespace

bool FeedAll() {
    Engine& e = E();
    bool any = false;
    e.feeder.entered.fetch_add(1, std::memory_order_seq_cst);
    for (auto& p : e.live) {
        if (TempoStream* s = p.load(std::memory_order_seq_cst)) any = s->feeder().feed() || any;
    }
    e.feeder.left.fetch_add(1, std::memory_order_release);
    return any;
}

// One pass of the render thread over the streams: each does one bounded piece
// of work, so that none waits long behind another.
bool RenderAll() {
    Engine& e = E();
    if (e.renderStalled.load(std::memory_order_relaxed)) return false;
    FlushDenormals flush;
    bool any = false;
    e.render.entered.fetch_add(1, std::memory_order_seq_cst);
    for (auto& p : e.live) {
        if (TempoStream* s = p.load(std::memory_order_seq_cst)) any = s->renderer().renderAhead() || any;
    }
    e.render.left.fetch_add(1, std::memory_order_release);
    return any;
}

void StartWorkers(bool device) {
    Engine& e = E();
    e.workersStop.store(false);
    e.feederThread = std::thread([] { WorkerLoop(FeedAll, E().feederWake); });
    e.renderThread = std::thread([device] {
        RaiseRenderPriority(device);
        WorkerLoop(RenderAll, E().renderWake);
    });
}

void StopWorkers() {
    Engine& e = E();
    e.workersStop.store(true, std::memory_order_release);
    e.feederWake.post();
    e.renderWake.post();
    if (e.feederThread.joinable()) e.feederThread.join();
    if (e.renderThread.joinable()) e.renderThread.join();
}

void WakeWorkers() {
    Engine& e = E();
    e.feederWake.post();
    e.renderWake.post();
}

}  // namespace velnoria::engine
