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
#include <vector>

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
    // The listener is gone (the sound server lost) with frame `at` the last
    // heard: the clock stands still there until the next stamp.
    void standAt(std::int64_t at) { stamp(at, 0, 0.0); }

    // ---- any thread ----
    // Frames that have reached the listener by now: never more than were
    // handed on, 0 before the first stamp, and never fewer than an earlier
    // read gave (a later stamp with a longer delay, as when a sink resumes
    // and the server's latency is measured afresh, does not move the frame
    // heard back). Lock-free: a compare-and-swap that retries only while
    // another thread reads at the same moment.
    std::int64_t heard() const {
        const std::int64_t now = estimate();
        std::int64_t floor = floor_.load(std::memory_order_relaxed);
        while (now > floor && !floor_.compare_exchange_weak(floor, now, std::memory_order_relaxed)) {
        }
        return std::max(now, floor);
    }

private:
    std::int64_t estimate() const {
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

    double rate_;
    mutable std::atomic<std::int64_t> floor_{0};  // the most any read has given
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

// The frames an output handed on last, kept so that those its listener never
// heard (still in the sound server's buffer when the server went) can be
// handed on again when it is back: the song goes on from the frame heard.
// Frames are counted as the output counts them, from its open. Audio thread
// only.
class Rewind {
public:
    explicit Rewind(std::size_t frames) : frames_(std::max<std::size_t>(frames, 1)), buf_(frames_ * 2) {}

    // Frames [at, at + n) are handed on.
    void keep(std::int64_t at, const float* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(at + static_cast<std::int64_t>(i)) % frames_;
            buf_[k * 2] = data[i * 2];
            buf_[k * 2 + 1] = data[i * 2 + 1];
        }
        kept_ = std::max(kept_, at + static_cast<std::int64_t>(n));
    }
    // Frames [from, to) are to be handed on again; false (and nothing to
    // hand on) where they are not all kept.
    bool arm(std::int64_t from, std::int64_t to) {
        next_ = end_ = 0;
        if (from >= to || to != kept_ || to - from > static_cast<std::int64_t>(frames_)) return false;
        next_ = from;
        end_ = to;
        return true;
    }
    // The frame after the last kept.
    std::int64_t kept() const { return kept_; }
    // Whether frames are still to be handed on again; from which.
    bool armed() const { return next_ < end_; }
    std::int64_t next() const { return next_; }
    // Copies up to `n` of the frames still to be handed on again into `out`;
    // how many.
    std::size_t take(float* out, std::size_t n) {
        const std::size_t count =
            armed() ? static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), end_ - next_)) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = static_cast<std::size_t>(next_ + static_cast<std::int64_t>(i)) % frames_;
            out[i * 2] = buf_[k * 2];
            out[i * 2 + 1] = buf_[k * 2 + 1];
        }
        next_ += static_cast<std::int64_t>(count);
        return count;
    }

private:
    const std::size_t frames_;
    std::vector<float> buf_;
    std::int64_t kept_ = 0;  // frames before this are kept (the last frames_ of them)
    std::int64_t next_ = 0, end_ = 0;
};

// An idle output rests after this long.
inline constexpr double kRestSeconds = 3.0;

}  // namespace velnoria::engine
