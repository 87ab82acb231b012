// Single-producer, single-consumer ring of stereo float frames, each carrying
// a tag: the source frame it was decoded from and the seek generation it
// belongs to. A tempo stream's decode ring: the feeder thread produces, the
// render thread consumes; neither waits for the other.
#pragma once

#include "private.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnoria::engine {

// A tag packs the loop's lap (the top bit), a seek generation (23 bits) and
// a source frame (the lower 40 bits). The lap is a parity: within one
// generation it flips each time the feeder goes back from the loop's end to
// its start, so that whoever hears the frames can tell that return (it
// travels with the audio, through the stretcher, like the frame).
using Tag = std::uint64_t;
constexpr int kTagPosBits = 40;
constexpr int kTagLapBit = 63;
constexpr std::uint64_t kTagPosMask = (std::uint64_t{1} << kTagPosBits) - 1;
constexpr std::uint32_t kGenMask = (1u << 23) - 1;
constexpr Tag MakeTag(std::uint32_t gen, std::int64_t pos, bool lap = false) {
    return (static_cast<std::uint64_t>(lap ? 1 : 0) << kTagLapBit) |
           (static_cast<std::uint64_t>(gen & kGenMask) << kTagPosBits) |
           (static_cast<std::uint64_t>(pos) & kTagPosMask);
}
constexpr std::uint32_t TagGen(Tag t) { return static_cast<std::uint32_t>(t >> kTagPosBits) & kGenMask; }
constexpr std::int64_t TagPos(Tag t) { return static_cast<std::int64_t>(t & kTagPosMask); }
constexpr bool TagLap(Tag t) { return ((t >> kTagLapBit) & 1u) != 0; }
// From a frame tagged `before` to the next, tagged `after`: the loop went
// back to its start (the same generation, the other lap).
constexpr bool LapTurned(Tag before, Tag after) {
    constexpr std::uint64_t kLap = std::uint64_t{1} << kTagLapBit;
    return ((before ^ after) & (kLap | std::uint64_t{kGenMask} << kTagPosBits)) == kLap;
}

class FrameRing {
public:
    // capacity: a power of two, in frames.
    explicit FrameRing(std::size_t capacity) : mask_(capacity - 1), samples_(capacity * 2), tags_(capacity) {}

    // Producer.
    std::size_t writable() const {
        return capacity() - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    void push(const float* frames, std::size_t count, std::uint32_t gen, std::int64_t firstPos, bool lap = false) {
        std::uint64_t h = head_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i, ++h) {
            const std::size_t at = static_cast<std::size_t>(h & mask_);
            samples_[at * 2] = frames[i * 2];
            samples_[at * 2 + 1] = frames[i * 2 + 1];
            tags_[at] = MakeTag(gen, firstPos + static_cast<std::int64_t>(i), lap);
        }
        head_.store(h, std::memory_order_release);
    }

    // Frames that each carry a tag of their own (from a rate conversion).
    void pushTagged(const float* frames, const Tag* tags, std::size_t count) {
        std::uint64_t h = head_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i, ++h) {
            const std::size_t at = static_cast<std::size_t>(h & mask_);
            samples_[at * 2] = frames[i * 2];
            samples_[at * 2 + 1] = frames[i * 2 + 1];
            tags_[at] = tags[i];
        }
        head_.store(h, std::memory_order_release);
    }

    // Consumer.
    std::size_t readable() const {
        return static_cast<std::size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed));
    }
    // Tag of the i-th readable frame (i < readable()).
    Tag peekTag(std::size_t i) const { return tags_[(tail_.load(std::memory_order_relaxed) + i) & mask_]; }
    const float* peekFrame(std::size_t i) const {
        return &samples_[((tail_.load(std::memory_order_relaxed) + i) & mask_) * 2];
    }
    void drop(std::size_t count) {
        tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    std::size_t capacity() const { return mask_ + 1; }
    // Frames ever pushed, and ever dropped by the consumer.
    std::uint64_t pushed() const { return head_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return tail_.load(std::memory_order_acquire); }

private:
    std::size_t mask_;
    std::vector<float> samples_;
    std::vector<Tag> tags_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};

}  // namespace velnoria::engine
