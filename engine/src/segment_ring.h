// Rendered output of a tempo stream, ready for the audio callback: stereo
// float frames, each with its tag (seek generation and source frame heard)
// and its history index (the input frame it was stretched from, counted since
// the stream was made, so that two renderings of the same music can be lined
// up for a crossfade). Single producer (the render thread), single consumer
// (the audio callback); neither waits for the other.
//
// A ring holds one segment: a stretch of output rendered with one setting,
// tempo and pitch from one start point. The producer may reset a ring only
// while the consumer does not hold it (see TempoStream's hand-over).
#pragma once

#include "private.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_ring.h"
#include "stretcher.h"

namespace velnoria::engine {

// What the producer tells the consumer about a segment, written before the
// segment is offered.
struct SegmentInfo {
    std::uint32_t gen = 0;         // seek generation it plays
    std::int64_t startPos = 0;     // source frame of a fresh start
    std::uint64_t startIndex = 0;  // history index of its first frame
    bool continuation = false;     // lines up with the segment before it
    bool atPlace = false;          // begins at the first frame of its place
    StretchSetting setting = StretchSetting::Bypass;
    float tempo = 0, pitch = 0;  // made for these
};

class SegmentRing {
public:
    explicit SegmentRing(std::size_t capacity)
        : mask_(capacity - 1), samples_(capacity * 2), tags_(capacity), index_(capacity) {}

    SegmentInfo info;

    // ---- producer ----
    void reset() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
        written_ = 0;
    }
    std::size_t writable() const { return capacity() - (written_ - tail_.load(std::memory_order_acquire)); }
    // Writes one frame; it is seen by the consumer after publish().
    void put(float l, float r, Tag tag, std::uint64_t index) {
        const std::size_t at = static_cast<std::size_t>(written_ & mask_);
        samples_[at * 2] = l;
        samples_[at * 2 + 1] = r;
        tags_[at] = tag;
        index_[at] = index;
        ++written_;
    }
    void publish() { head_.store(written_, std::memory_order_release); }
    // Frames published and not yet taken by the consumer.
    std::size_t queued() const {
        return static_cast<std::size_t>(head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    // History index of the i-th queued frame (i < queued()); the producer reads
    // only what it wrote, which the consumer never changes.
    std::uint64_t queuedIndex(std::size_t i) const {
        return index_[(tail_.load(std::memory_order_acquire) + i) & mask_];
    }

    // ---- consumer ----
    std::size_t readable() const {
        return static_cast<std::size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed));
    }
    const float* frame(std::size_t i) const {
        return &samples_[((tail_.load(std::memory_order_relaxed) + i) & mask_) * 2];
    }
    Tag tag(std::size_t i) const { return tags_[(tail_.load(std::memory_order_relaxed) + i) & mask_]; }
    std::uint64_t index(std::size_t i) const { return index_[(tail_.load(std::memory_order_relaxed) + i) & mask_]; }
    void drop(std::size_t n) { tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

    std::size_t capacity() const { return mask_ + 1; }

private:
    std::size_t mask_;
    std::vector<float> samples_;
    std::vector<Tag> tags_;
    std::vector<std::uint64_t> index_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    std::uint64_t written_ = 0;  // producer's own count, published as head_
};

}  // namespace velnoria::engine
