/*
 * Builds mono test signals sample by sample into zeroed buffers, so whatever no note or glide
 * covers stays silent. Overlapping notes add up without clipping, and two mono results can be
 * interleaved into one stereo signal.
 */
#include "tests/support/tunes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velnoria::testsupport {

std::vector<float> MakeTune(const std::vector<TuneNote>& notes, double seconds, int rate, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * rate)), 0.0f);
    constexpr double kAttack = 0.01, kRelease = 0.02;
    for (const TuneNote& n : notes) {
        const double hz = 440.0 * std::exp2((n.midi - 69) / 12.0);
        // Rounding up puts the first sample at or after the start, so t and the attack ramp are
        // never negative.
        const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(n.start * rate)));
        const auto last = std::min(out.size(), static_cast<std::size_t>(std::ceil(n.end * rate)));
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i) / rate - n.start;
            const double left = n.end - n.start - t;
            // The lowest ramp wins: a 15 ms note peaks at 0.5, where attack and release cross 5 ms
            // in.
            const double envelope = std::min({1.0, t / kAttack, left / kRelease});
            double x = 0;
            for (int h = 1; h <= 4; ++h) x += std::sin(2 * std::numbers::pi * hz * h * t) / h;
            // The four harmonics sum to about 1.53 at most, so halving keeps a single note below
            // amplitude.
            out[i] += static_cast<float>(amplitude * envelope * x / 2.0);
        }
    }
    return out;
}

double Glide::hzAt(double t) const {
    // The end is exclusive, so a glide of zero length returns here before the division by its
    // length.
    if (t < start || t >= end) return 0;
    // With the defaults, t = 1.5 is halfway: 220 * 4^0.5 = 440 Hz.
    return fromHz * std::pow(toHz / fromHz, (t - start) / (end - start));
}

std::vector<float> MakeGlide(const Glide& glide, int rate, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(std::lround(glide.seconds * rate)), 0.0f);
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double hz = glide.hzAt(static_cast<double>(i) / rate);
        if (hz <= 0) continue;
        out[i] = static_cast<float>(amplitude * std::sin(phase));
        // Summing per-sample steps keeps the wave continuous while hz changes; advancing after the
        // write starts the glide at phase 0.
        phase += 2 * std::numbers::pi * hz / rate;
    }
    return out;
}

std::vector<float> Stereo(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t frames = std::max(left.size(), right.size());
    std::vector<float> out(frames * 2, 0.0f);
    for (std::size_t i = 0; i < left.size(); ++i) out[2 * i] = left[i];
    for (std::size_t i = 0; i < right.size(); ++i) out[2 * i + 1] = right[i];
    return out;
}

}  // namespace velnoria::testsupport
