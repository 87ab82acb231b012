// Measurements on interleaved float sample buffers (mono or stereo), for
// tests that check what the sound engine puts out. Frame indices are relative
// to the start of the buffer passed in; use FrameSlice to look at a part.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velnoria::testsupport {

using Samples = std::span<const float>;

// Frames [first, first + count) of `samples`, clipped to the buffer's end.
Samples FrameSlice(Samples samples, int channels, std::size_t first, std::size_t count);

// Per-frame average of the channels.
std::vector<double> MixToMono(Samples samples, int channels);

// Frequency in Hz of the strongest tone between minHz and maxHz (maxHz 0:
// up to half the sample rate). A Hann-windowed FFT finds the peak, which is
// then refined on the continuous spectrum; a clean sine of 0.2 s or more is
// measured to well under a cent. Throws std::invalid_argument on fewer than
// 64 frames.
double DominantFrequency(Samples samples, int channels, int sampleRate, double minHz = 20.0, double maxHz = 0.0);

// Interval from `reference` to `frequency` in cents (positive when higher).
double Cents(double frequency, double reference);

// How far a tone at `frequency` Hz is from pure: what is left once the best
// fitting sine at that frequency (its amplitude, phase and an offset fitted
// afresh on each block of `blockFrames` frames, so that a slowly wandering
// phase is followed) is taken away, in dB below the tone. A pure sine gives
// well below -120 dB; a sine with a second tone 60 dB below it, -60 dB.
// Throws std::invalid_argument on fewer frames than one block, or no tone.
double SpuriousDb(Samples samples, int channels, int sampleRate, double frequency, std::size_t blockFrames = 4096);

// Root mean square over all samples (0 for an empty buffer).
double Rms(Samples samples);

// Largest absolute sample value (0 for an empty buffer).
float Peak(Samples samples);

// First frame in which some channel's magnitude exceeds `threshold`.
std::optional<std::size_t> FirstNonSilentFrame(Samples samples, int channels, float threshold);

// Stretches in which every channel's magnitude stays below `threshold` for at
// least `minFrames` frames in a row (gaps in what is played back), in order.
// A stretch still open at the end of the buffer counts when long enough.
struct SilentRun {
    std::size_t frame = 0;   // its first frame
    std::size_t frames = 0;  // its length
};
std::vector<SilentRun> SilentRuns(Samples samples, int channels, float threshold, std::size_t minFrames);

// Frames where clicks start: a frame whose magnitude (largest over the
// channels) exceeds `threshold` after at least `holdFrames` frames at or below
// it. The start of the buffer counts as quiet.
std::vector<std::size_t> ClickOnsets(Samples samples, int channels, float threshold, std::size_t holdFrames = 256);

// The largest sample-to-sample step |x[n] - x[n-1]| in any channel.
struct Jump {
    std::size_t frame = 0;  // n, the frame after the step
    int channel = 0;
    double size = 0.0;
};
Jump LargestJump(Samples samples, int channels);

// The step that most exceeds the signal's own slope: each step
// |x[n] - x[n-1]| is compared with the largest step within `window` frames on
// either side (leaving out the two frames next to it, and never less than
// `floor`). A smooth signal gives a ratio near 1 or below; a click gives a
// ratio of many times that.
struct Discontinuity {
    std::size_t frame = 0;
    int channel = 0;
    double jump = 0.0;     // the step
    double allowed = 0.0;  // largest step in the neighbourhood
    double Ratio() const { return allowed > 0.0 ? jump / allowed : 0.0; }
};
Discontinuity WorstDiscontinuity(Samples samples, int channels, std::size_t window = 256, double floor = 1e-4);

// Where `snippet` best matches inside `haystack` (both with `channels`
// channels, mixed to mono): the frame offset with the highest normalised
// cross-correlation, which is 1 for an exact copy at any gain. Throws
// std::invalid_argument when the snippet is empty, silent or longer than the
// haystack.
struct Match {
    std::size_t frame = 0;
    double correlation = 0.0;
};
Match FindSnippet(Samples haystack, Samples snippet, int channels);

}  // namespace velnoria::testsupport
