// What the window's files share, defined here once: the members of the tempo
// and pitch slider array, the rate the sound output opens at (at which modules
// play and are saved), and the window's rounding of a number to a whole one.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velnoria {

// The members of sldTempo: 0 the tempo change in percent, 2 the pitch in
// semitones. There is no member 1.
inline constexpr std::int16_t kTempoSlider = 0;
inline constexpr std::int16_t kPitchSlider = 2;

// The rate the start-up opens the output at; modules are rendered at it.
inline constexpr std::uint32_t kOutputRate = 44100;

// Bytes of a frame in a stream's byte positions: two channels of 16 bits.
inline constexpr std::uint64_t kBytesPerFrame = 4;

// `x` rounded to the nearest whole number, an exact half going to the even
// neighbour (180.5 gives 180, 181.5 gives 182, -12.5 gives -12); nothing when
// `x` is not a number or the result lies beyond 32 bits.
inline std::optional<std::int32_t> RoundHalfEven(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::nearbyint(x);  // the default rounding mode: to nearest, ties to even
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(r);
}

}  // namespace velnoria
