// The hooks of engine/testing.h: the null output driven frame by frame or in
// real time, a render thread stalled, stretcher builds made to fail, the
// callback's CPU time and the table's counts, for tests and benchmarks.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
#include "engine/testing.h"
#include "stretcher.h"

namespace velnoria::engine::testing {

BOOL InitNullOutput(DWORD freq, NullMode mode) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (e.initialised) return Fail(BASS_ERROR_ALREADY, 0);
    e.outputRate = e.askedRate = freq;
    e.initialised = true;
    e.nullOutput = true;
    e.nullMode = mode;
    e.framesRendered.store(0);
    if (mode == NullMode::Threaded) {
        StartWorkers(false);
        StartNullClock(freq);
    }
    SetError(BASS_OK);
    return 1;
}

std::size_t PullFrames(float* out, std::size_t frames) {
    Engine& e = E();
    // Taken so that calls of this thread and renders never interleave; the
    // manual null output has no other thread.
    std::lock_guard lock(e.apiMutex);
    if (!e.initialised || !e.nullOutput || e.nullMode != NullMode::Manual) return 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t k = std::min(frames - done, TempoStream::kBlock);
        // The workers' share of the block first, as far as they get, then the
        // callback's.
        for (bool fed = true, rendered = true; fed || rendered;) {
            fed = FeedAll();
            rendered = RenderAll();
        }
        RenderMix(out + done * 2, k);
        done += k;
    }
    Reclaim();
    return frames;
}

std::uint64_t FramesRendered() { return E().framesRendered.load(std::memory_order_acquire); }

void SetReportedVersion(DWORD version) { E().reportedVersion.store(version); }

void SetOutputWaiting(bool waiting) { E().nullWaiting.store(waiting); }

void FailStretcherBuilds(bool fail) { SetStretcherBuildsFail(fail); }

void StallRender(bool stalled) {
    E().renderStalled.store(stalled);
    if (!stalled) E().renderWake.post();
}

void SetAdaptPolicy(const AdaptPolicy& policy) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    e.adaptPolicy = policy;
}

void TimeCallbacks(std::size_t capacity) {
    Engine& e = E();
    e.timing.store(false, std::memory_order_seq_cst);
    const std::uint64_t pass = e.audio.entered.load(std::memory_order_seq_cst);
    while (e.audio.left.load(std::memory_order_acquire) < pass) std::this_thread::yield();
    e.callbackNs.assign(capacity, 0);
    e.callbacksTimed.store(0);
    if (capacity > 0) e.timing.store(true, std::memory_order_release);
}

std::vector<std::uint32_t> CallbackTimes() {
    Engine& e = E();
    e.timing.store(false, std::memory_order_seq_cst);
    // Wait for a callback that may still be writing its time.
    const std::uint64_t pass = e.audio.entered.load(std::memory_order_seq_cst);
    while (e.audio.left.load(std::memory_order_acquire) < pass) std::this_thread::yield();
    const std::size_t n = std::min(e.callbacksTimed.load(), e.callbackNs.size());
    return {e.callbackNs.begin(), e.callbackNs.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint64_t FramesRunDry(HSTREAM handle) {
    std::lock_guard lock(E().apiMutex);
    const TempoStream* t = TempoOf(handle);
    return t ? t->framesRunDry() : 0;
}

int SlotsInUse() {
    std::lock_guard lock(E().apiMutex);
    return CountChannels(false);
}

int LiveChannelCount() {
    std::lock_guard lock(E().apiMutex);
    Reclaim();
    return CountChannels(true);
}

}  // namespace velnoria::engine::testing
