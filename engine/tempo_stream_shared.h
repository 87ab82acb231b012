// What the tempo stream's threads share inside it: the control word the
// window thread publishes (generation, play flag, place), the generation
// compare and the fade length both the render and the audio thread count in.
// Private to engine/tempo_stream*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/segment_ring.h"
#include "engine/stretcher.h"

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

// Generation `g` is newer than `ref` (wrapping compare).
inline bool Newer(std::uint32_t g, std::uint32_t ref) {
    const std::uint32_t d = (g - ref) & kGenMask;
    return d != 0 && d < (kGenMask >> 1);
}

}  // namespace velnoria::engine::tempo_stream
