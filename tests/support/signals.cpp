/*
 * Builds sine, tone-sequence and click-track buffers as interleaved floats, with no state kept
 * between calls. FramesIn turns seconds into frames for every generator, so lengths and click
 * positions round the same way. A click track takes its start frames from ClickFrames, which also
 * checks the settings, then adds one prepared click at each start. A tone sequence is a chain of
 * separate sines.
 */
#include "tests/support/signals.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velnoria::testsupport {

namespace {

void CheckShape(int sampleRate, int channels) {
    if (sampleRate <= 0) throw std::invalid_argument("sample rate must be positive");
    if (channels < 1 || channels > 2) throw std::invalid_argument("channels must be 1 or 2");
}

}  // namespace

std::size_t FramesIn(double seconds, int sampleRate) {
    // The negated comparison refuses NaN as well as negative lengths; zero passes and gives 0
    // frames.
    if (!(seconds >= 0.0)) throw std::invalid_argument("length must not be negative");
    return static_cast<std::size_t>(std::llround(seconds * sampleRate));
}

std::vector<float> MakeSine(double frequency, double amplitude, double seconds, int sampleRate, int channels) {
    CheckShape(sampleRate, channels);
    const std::size_t frames = FramesIn(seconds, sampleRate);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    // Radians per frame: 1000 Hz at 48000 gives 2 pi / 48, so frame 12 lies at pi / 2, the peak.
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t n = 0; n < frames; ++n) {
        const auto value = static_cast<float>(amplitude * std::sin(step * static_cast<double>(n)));
        for (int c = 0; c < channels; ++c) out[n * channels + c] = value;
    }
    return out;
}

std::vector<std::size_t> ClickFrames(const ClickTrack& track) {
    CheckShape(track.sampleRate, track.channels);
    // With an interval of zero, `at` below would never advance and the loop might never end.
    if (!(track.interval > 0.0)) throw std::invalid_argument("click interval must be positive");
    const std::size_t total = FramesIn(track.seconds, track.sampleRate);
    std::vector<std::size_t> frames;
    for (long k = 0;; ++k) {
        // Computed from k, not by repeated adding, so rounding errors do not build up. First click
        // 0.1 s, interval 0.5 s, 44100 Hz: k = 1 gives 0.6 * 44100 = 26460.
        const double at = (track.firstClick + static_cast<double>(k) * track.interval) * track.sampleRate;
        const auto frame = static_cast<std::size_t>(std::llround(at));
        // A click landing exactly on the end is left out: every 0.5 s in 2 s gives four clicks,
        // not five.
        if (frame >= total) break;
        frames.push_back(frame);
    }
    return frames;
}

std::vector<float> MakeClickTrack(const ClickTrack& track) {
    // Comes first because it throws on a bad shape or interval before the buffer is sized.
    const std::vector<std::size_t> starts = ClickFrames(track);
    const std::size_t total = FramesIn(track.seconds, track.sampleRate);
    const int channels = track.channels;
    std::vector<float> out(total * static_cast<std::size_t>(channels), 0.0f);

    std::vector<float> click;
    if (track.shape == ClickShape::Impulse) {
        click.push_back(static_cast<float>(track.amplitude));
    } else {
        // A decay time of a quarter of the burst leaves under 2 % at its end.
        const std::size_t length = FramesIn(kClickBurstSeconds, track.sampleRate);
        const double tau = kClickBurstSeconds / 4.0;
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / track.sampleRate;
            // Both factors are 1 at t = 0, which puts the first sample at full amplitude; a sine
            // would start at 0.
            click.push_back(static_cast<float>(track.amplitude * std::exp(-t / tau) *
                                               std::cos(2.0 * std::numbers::pi * kClickBurstHz * t)));
        }
    }
    for (std::size_t start : starts) {
        // A click that starts near the end is cut off at the last frame.
        for (std::size_t i = 0; i < click.size() && start + i < total; ++i) {
            // Added, not assigned, so bursts closer together than their length sum.
            for (int c = 0; c < channels; ++c) out[(start + i) * channels + c] += click[i];
        }
    }
    return out;
}

std::vector<float> MakeToneSteps(const std::vector<double>& frequencies, double amplitude, double seconds,
                                 int sampleRate, int channels) {
    std::vector<float> out;
    for (const double hz : frequencies) {
        const std::vector<float> tone = MakeSine(hz, amplitude, seconds, sampleRate, channels);
        // Every tone restarts at phase 0 and has the same rounded length, so tone k begins at
        // frame k * FramesIn(seconds, sampleRate).
        out.insert(out.end(), tone.begin(), tone.end());
    }
    return out;
}

}  // namespace velnoria::testsupport
