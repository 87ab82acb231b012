// What the tempo stream's threads share inside it: the control word the
// window thread publishes (generation, play flag, place), the generation
// compare and the fade length both the render and the audio thread count in.
// Private to engine/tempo_stream*.cpp.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>

#include "segment_ring.h"
#include "stretcher.h"

namespace velnoria::engine::tempo_stream {

constexpr std::size_t kMaxProcess = Stretcher::kMaxProcess;
constexpr std::size_t kFade = 256;  // fade in/out and crossfade length, frames

// The control word: generation (23 bits) | playing (1 bit) | frame (40 bits).
constexpr int kPlayBit = kTagPosBits;
constexpr std::uint64_t PackControl(std::uint32_t gen, bool playing, std::int64_t pos) {
    return (static_cast<std::uint64_t>(gen & kGenMask) << (kPlayBit + 1)) |
           (static_cast<std::uint64_t>(playing ? 1 : 0) << kPlayBit) | (static_cast<std::uint64_t>(pos) & kTagPosMask);
}
constexpr std::uint32_t ControlGen(std::uint64_t c) {
    return static_cast<std::uint32_t>(c >> (kPlayBit + 1)) & kGenMask;
}
constexpr bool ControlPlaying(std::uint64_t c) { return ((c >> kPlayBit) & 1) != 0; }
constexpr std::int64_t ControlPos(std::uint64_t c) { return static_cast<std::int64_t>(c & kTagPosMask); }

// The loop's returns heard by an output frame, as the audio thread records
// them for each frame: the count (low 24 bits of it) above the output frame's
// index (low 40 bits), so that a reader can tell a record of that very frame
// from one left from an earlier turn of the history.
constexpr int kReturnsFrameBits = 40;
constexpr std::uint64_t kReturnsFrameMask = (std::uint64_t{1} << kReturnsFrameBits) - 1;
constexpr std::uint64_t kReturnsCountMask = (std::uint64_t{1} << (64 - kReturnsFrameBits)) - 1;
constexpr std::uint64_t PackReturns(std::uint64_t count, std::uint64_t frame) {
    return (count & kReturnsCountMask) << kReturnsFrameBits | (frame & kReturnsFrameMask);
}
constexpr std::uint64_t ReturnsCount(std::uint64_t r) { return r >> kReturnsFrameBits; }
constexpr std::uint64_t ReturnsFrame(std::uint64_t r) { return r & kReturnsFrameMask; }

// Generation `g` is newer than `ref` (wrapping compare).
inline bool Newer(std::uint32_t g, std::uint32_t ref) {
    const std::uint32_t d = (g - ref) & kGenMask;
    return d != 0 && d < (kGenMask >> 1);
}

}  // namespace velnoria::engine::tempo_stream
