// What every sound output keeps on its audio thread: when the frames it hands
// on reach the listener, and how long nothing has played (so that an idle
// output can rest).
#pragma once

#include "private.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace velnoria::engine {

inline std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frame heard now, worked out from the output's own timing. The audio
// thread stamps each block it hands on with the delay until its first frame
// is heard; any thread reads the frame heard now, run on from the last stamp
// on the steady clock. A sequence count lets a reader see a stamp whole
// without a lock.
class HeardClock {
public:
    explicit HeardClock(double rate) : rate_(rate) {}
    // Before the first stamp, and before any thread reads it: the output
    // plays at another rate than it was made for.
    void setRate(double rate) { rate_ = rate; }

    // ---- audio thread ----
    // Frames [start, start + frames) were handed on; the first is heard
    // `delay` frames from now.
    void stamp(std::int64_t start, std::int64_t frames, double delay) {
        seq_.fetch_add(1, std::memory_order_relaxed);
        // The stores below may not become visible before the odd count.
        std::atomic_thread_fence(std::memory_order_release);
        blockStart_.store(start, std::memory_order_relaxed);
        delayFrames_.store(delay, std::memory_order_relaxed);
        stampNs_.store(SteadyNowNs(), std::memory_order_relaxed);
        seq_.fetch_add(1, std::memory_order_release);
        handedOn_.store(start + frames, std::memory_order_release);
    }
    // Frames handed on so far.
    std::int64_t handedOn() const { return handedOn_.load(std::memory_order_relaxed); }

    // ---- any thread ----
    // Frames that have reached the listener by now: never more than were
    // handed on, 0 before the first stamp.
    std::int64_t heard() const {
        std::int64_t start, at;
        double delay;
        unsigned seq;
        do {
            seq = seq_.load(std::memory_order_acquire);
            start = blockStart_.load(std::memory_order_relaxed);
            delay = delayFrames_.load(std::memory_order_relaxed);
            at = stampNs_.load(std::memory_order_relaxed);
            // Keeps the three reads above from moving past the second read
            // of the sequence number (x86 keeps loads in order by itself;
            // ARM does not).
            std::atomic_thread_fence(std::memory_order_acquire);
        } while ((seq & 1u) != 0 || seq != seq_.load(std::memory_order_relaxed));
        if (at == 0) return 0;
        const double elapsed = static_cast<double>(SteadyNowNs() - at) * 1e-9 * rate_;
        const double heard = static_cast<double>(start) - delay + elapsed;
        const std::int64_t handed = handedOn_.load(std::memory_order_acquire);
        if (!(heard > 0)) return 0;  // not yet, or not a number
        if (!(heard < static_cast<double>(handed))) return handed;
        return static_cast<std::int64_t>(heard);
    }

private:
    double rate_;
    std::atomic<unsigned> seq_{0};
    std::atomic<std::int64_t> blockStart_{0};
    std::atomic<double> delayFrames_{0};
    std::atomic<std::int64_t> stampNs_{0};
    std::atomic<std::int64_t> handedOn_{0};
};

// When an idle output may rest. The window thread announces each play (and
// how soon a play it knows of will come); the audio thread counts the silent
// frames since the last play or block with sound. A play that comes while a
// rest is being decided always wins: the audio thread sees it before it
// would ask for the next rest, and a rest asked for carries the count of
// plays it was decided at.
class IdleCount {
public:
    explicit IdleCount(std::uint64_t restFrames) : restFrames_(restFrames) {}
    // Before the output runs: the output plays at another rate than it was
    // made for.
    void setRestFrames(std::uint64_t restFrames) { restFrames_ = restFrames; }

    // ---- window thread ----
    // A play is coming, within `holdFrames`: no rest before then.
    void play(std::uint64_t holdFrames = 0) {
        hold_.store(holdFrames, std::memory_order_relaxed);
        plays_.fetch_add(1, std::memory_order_acq_rel);
    }

    // ---- any thread ----
    std::uint64_t plays() const { return plays_.load(std::memory_order_acquire); }

    // ---- audio thread ----
    // The count of plays the last restDue() saw.
    std::uint64_t seenPlays() const { return seen_; }
    // True once when the output has been idle long enough to rest.
    bool restDue(bool busy, std::uint64_t frames) {
        const std::uint64_t plays = plays_.load(std::memory_order_acquire);
        if (plays != seen_) {
            seen_ = plays;
            holdLeft_ = hold_.load(std::memory_order_relaxed);
            idle_ = 0;
            asked_ = false;
        }
        holdLeft_ = frames < holdLeft_ ? holdLeft_ - frames : 0;
        if (busy) {
            idle_ = 0;
            asked_ = false;
            return false;
        }
        idle_ += frames;
        if (asked_ || idle_ < restFrames_ || holdLeft_ > 0) return false;
        asked_ = true;
        return true;
    }

private:
    std::uint64_t restFrames_;
    std::atomic<std::uint64_t> plays_{0};
    std::atomic<std::uint64_t> hold_{0};
    // Audio thread.
    std::uint64_t seen_ = 0, holdLeft_ = 0, idle_ = 0;
    bool asked_ = false;
};

// An idle output rests after this long.
inline constexpr double kRestSeconds = 3.0;

}  // namespace velnoria::engine
