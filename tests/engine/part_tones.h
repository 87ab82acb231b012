// Tones at known places in the stereo picture, for the tests of the part of
// the song heard: the mix, a tone's level in a channel, and the check that a
// setting kept what it should (within 1 dB, on its side) and took the rest
// away (by 40 dB).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace velnoria::parttones {

struct Tone {
    double hz;
    double left, right;  // its level in each channel
};

// Left 300 Hz, centre 1 kHz (a voice), right 2.5 kHz, a centre bass at 80 Hz.
inline std::vector<Tone> FourParts(double level) {
    return {{300, level, 0.0}, {1000, level, level}, {2500, 0.0, level}, {80, level, level}};
}

// `seconds` of the tones, interleaved stereo.
inline std::vector<float> Mix(const std::vector<Tone>& tones, double seconds, int rate) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(2 * frames, 0.0f);
    for (const Tone& t : tones) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double x = std::sin(2 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
            out[2 * i] += static_cast<float>(t.left * x);
            out[2 * i + 1] += static_cast<float>(t.right * x);
        }
    }
    return out;
}

// The level of `hz` in one channel of `sound`: the amplitude read in windows
// of 4096 frames and averaged as power, so that a stretched tone's slow
// wander of phase does not count as a loss of level.
inline double Level(std::span<const float> sound, double hz, int channel, int rate) {
    constexpr std::size_t kWindow = 4096;
    const std::size_t frames = sound.size() / 2;
    double power = 0;
    int windows = 0;
    for (std::size_t from = 0; from + kWindow <= frames; from += kWindow / 2, ++windows) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(from + i) / rate;
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / kWindow);
            const float x = sound[2 * (from + i) + static_cast<std::size_t>(channel)];
            re += hann * x * std::cos(w);
            im += hann * x * std::sin(w);
        }
        const double amplitude = 4 * std::hypot(re, im) / kWindow;
        power += amplitude * amplitude;
    }
    return windows > 0 ? std::sqrt(power / windows) : 0.0;
}

inline double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// Each tone of `tones` in each channel of `out` against `in`: a tone kept
// (kept[i]) within 1 dB of its level, one taken away 40 dB down, and none
// come into a channel it was not in (stereo kept).
inline void ExpectKept(std::span<const float> in, std::span<const float> out, const std::vector<Tone>& tones,
                       const bool* kept, int rate) {
    for (std::size_t t = 0; t < tones.size(); ++t) {
        for (int ch = 0; ch < 2; ++ch) {
            const double was = Level(in, tones[t].hz, ch, rate);
            const double now = Level(out, tones[t].hz, ch, rate);
            if (was < 1e-3) {
                EXPECT_LT(now, 1e-3) << tones[t].hz << " Hz came into channel " << ch;
            } else if (kept[t]) {
                EXPECT_NEAR(Db(now / was), 0.0, 1.0) << tones[t].hz << " Hz kept, channel " << ch;
            } else {
                EXPECT_LT(Db(now / was), -40.0) << tones[t].hz << " Hz taken away, channel " << ch;
            }
        }
    }
}

}  // namespace velnoria::parttones
