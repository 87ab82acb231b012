// Test signals as interleaved float samples (every channel carries the same
// signal).
#pragma once

#include <cstddef>
#include <vector>

namespace velnoria::testsupport {

// Number of frames in `seconds` at `sampleRate`, rounded to the nearest frame.
std::size_t FramesIn(double seconds, int sampleRate);

// `seconds` of a sine of `frequency` Hz and peak `amplitude`, starting at
// phase 0 (sample 0 is 0). Each sample is computed from its own index, so the
// phase does not drift over long signals.
std::vector<float> MakeSine(double frequency, double amplitude, double seconds, int sampleRate, int channels);

// Tones one after another, each a MakeSine of `seconds`, the k-th at
// `frequencies[k]`: what is heard tells where in the signal it comes from.
std::vector<float> MakeToneSteps(const std::vector<double>& frequencies, double amplitude, double seconds,
                                 int sampleRate, int channels);

enum class ClickShape {
    Burst,    // 2 ms of a 2 kHz cosine that starts at full amplitude and decays
    Impulse,  // one sample at full amplitude
};

// A click track: a click every `interval` seconds from `firstClick` on,
// silence between clicks.
struct ClickTrack {
    double interval = 0.5;
    double seconds = 2.0;
    double firstClick = 0.0;
    double amplitude = 0.8;
    ClickShape shape = ClickShape::Burst;
    int sampleRate = 44100;
    int channels = 2;
};

// Length of one burst click.
inline constexpr double kClickBurstSeconds = 0.002;
// Frequency of the tone in a burst click.
inline constexpr double kClickBurstHz = 2000.0;

// The click track's samples. Every click's first sample is at full amplitude.
std::vector<float> MakeClickTrack(const ClickTrack& track);

// Frames at which the clicks of `track` start, in order.
std::vector<std::size_t> ClickFrames(const ClickTrack& track);

}  // namespace velnoria::testsupport
