/*
 * Measures interleaved float audio for tests: pitch, purity, level, silence, clicks and the place
 * of a known passage. Functions that take a channel count first check the buffer layout, then
 * either average the channels into one double-precision signal or walk the frames channel by
 * channel. The frequency measurement and the snippet search share one FFT, and the discontinuity
 * measurement rests on a sliding maximum. Nothing is kept between calls, so they can come in any
 * order. Input that cannot be measured, such as a partial frame or a silent snippet, raises
 * std::invalid_argument.
 */
#include "tests/support/analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <numbers>
#include <stdexcept>

namespace velnoria::testsupport {

namespace {

using Complex = std::complex<double>;

// Callers divide by the channel count and index whole frames straight after this, so both
// conditions must hold first. Five samples in two channels throw; an empty buffer passes as zero
// frames.
void CheckChannels(Samples samples, int channels) {
    if (channels < 1) throw std::invalid_argument("channels must be at least 1");
    if (samples.size() % static_cast<std::size_t>(channels) != 0) {
        throw std::invalid_argument("sample count is not a whole number of frames");
    }
}

// Gives the smallest power of two that is not below n: 1000 becomes 1024, 1024 stays, and 0 and 1
// both give 1.
std::size_t NextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// In-place iterative radix-2 FFT; data.size() must be a power of two.
// `inverse` uses the positive exponent and does not scale.
void Fft(std::vector<Complex>& data, bool inverse) {
    const std::size_t n = data.size();
    // Puts the data in bit-reversed order, which the in-place butterflies below need. j counts
    // upwards with its carry running from the top bit down: for n = 8 it goes 4, 2, 6, 1, 5, 3, 7.
    // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Twiddle factors computed directly (no recurrence) keep long transforms
    // accurate.
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<Complex> twiddle(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        twiddle[k] = std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    }
    // Merges pairs of half-length transforms until one spans the whole array. The stride lets
    // every stage use the one table: with n = 8 and length = 4 it is 2, so k = 1 reads twiddle[2],
    // a quarter turn.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        const std::size_t stride = n / length;
        for (std::size_t start = 0; start < n; start += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const Complex u = data[start + k];
                const Complex v = data[start + k + half] * twiddle[k * stride];
                data[start + k] = u + v;
                data[start + k + half] = u - v;
            }
        }
    }
}

// |sum x[n] e^(-i 2 pi f n / rate)|^2 of an already windowed signal.
double PowerAt(const std::vector<double>& x, double frequency, int sampleRate) {
    const double omega = -2.0 * std::numbers::pi * frequency / sampleRate;
    const Complex step = std::polar(1.0, omega);
    Complex rotor(1.0, 0.0);
    Complex sum(0.0, 0.0);
    for (std::size_t n = 0; n < x.size(); ++n) {
        // Repeated multiplication lets rounding errors build up in the rotor, so it is computed
        // afresh every 1024 samples.
        if ((n & 1023) == 0) rotor = std::polar(1.0, omega * static_cast<double>(n));
        sum += x[n] * rotor;
        rotor *= step;
    }
    return std::norm(sum);
}

// For each n, the largest v[j] with j in [n + lo, n + hi] inside the vector
// (0 when that range is empty). Both ends move forward with n, so a
// monotonic queue gives all maxima in linear time.
std::vector<double> WindowMax(const std::vector<double>& v, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    const auto size = static_cast<std::ptrdiff_t>(v.size());
    std::vector<double> out(v.size(), 0.0);
    std::deque<std::ptrdiff_t> queue;  // indices with decreasing values
    std::ptrdiff_t next = 0;
    for (std::ptrdiff_t n = 0; n < size; ++n) {
        for (; next <= n + hi && next < size; ++next) {
            // An index already left of this window is left of all later ones too, so it never
            // needs to enter the queue.
            if (next < n + lo) continue;
            while (!queue.empty() && v[queue.back()] <= v[next]) queue.pop_back();
            // Smaller or equal values were dropped from the back just before, since this newer
            // index outlasts them. The front therefore holds the window's maximum once expired
            // indices are removed.
            queue.push_back(next);
        }
        while (!queue.empty() && queue.front() < n + lo) queue.pop_front();
        if (!queue.empty()) out[n] = v[queue.front()];
    }
    return out;
}

}  // namespace

// Clamps the request instead of failing: frames 8 to 12 of a 10-frame buffer give the last two.
// first is clamped before count, so that frames - first cannot wrap below zero.
Samples FrameSlice(Samples samples, int channels, std::size_t first, std::size_t count) {
    CheckChannels(samples, channels);
    const std::size_t frames = samples.size() / channels;
    first = std::min(first, frames);
    count = std::min(count, frames - first);
    return samples.subspan(first * channels, count * channels);
}

// Averages the channels of each frame. Opposite signals cancel, so 0.5 on the left and -0.5 on the
// right measure as silence.
std::vector<double> MixToMono(Samples samples, int channels) {
    CheckChannels(samples, channels);
    std::vector<double> mono(samples.size() / channels);
    for (std::size_t n = 0; n < mono.size(); ++n) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += samples[n * channels + c];
        mono[n] = sum / channels;
    }
    return mono;
}

// Finds the strongest bin of a padded spectrum, then refines it between the bins with direct
// evaluations of the same windowed signal. A maxHz of zero or less, or above Nyquist, means
// Nyquist.
double DominantFrequency(Samples samples, int channels, int sampleRate, double minHz, double maxHz) {
    if (sampleRate <= 0) throw std::invalid_argument("sample rate must be positive");
    std::vector<double> x = MixToMono(samples, channels);
    const std::size_t n = x.size();
    if (n < 64) throw std::invalid_argument("too few frames to measure a frequency");
    const double nyquist = sampleRate / 2.0;
    if (maxHz <= 0.0 || maxHz > nyquist) maxHz = nyquist;
    if (minHz < 0.0 || minHz >= maxHz) throw std::invalid_argument("empty frequency range");

    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    // Without removing the mean, a constant offset would put a peak near 0 Hz that could win over
    // the tone. The window fades both ends to zero, which limits the leakage of a tone cut off in
    // mid-cycle.
    for (std::size_t i = 0; i < n; ++i) {
        const double window =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        x[i] = (x[i] - mean) * window;
    }

    // Coarse peak on a spectrum padded to at least twice the length, so that
    // the true peak lies within one padded bin of the strongest one.
    const std::size_t size = NextPowerOfTwo(2 * n);
    std::vector<Complex> spectrum(size);
    std::copy(x.begin(), x.end(), spectrum.begin());
    Fft(spectrum, false);
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(size);
    // Rounding inwards keeps the candidate bins inside the requested range. One second at 44100 Hz
    // is padded to 131072 points, so a bin is about 0.336 Hz: a minHz of 100 starts at bin 298,
    // and a 440 Hz tone peaks near bin 1308.
    const auto firstBin = static_cast<std::size_t>(std::ceil(minHz / binHz));
    const auto lastBin = std::min(size / 2, static_cast<std::size_t>(std::floor(maxHz / binHz)));
    std::size_t best = firstBin;
    for (std::size_t k = firstBin; k <= lastBin; ++k) {
        if (std::norm(spectrum[k]) > std::norm(spectrum[best])) best = k;
    }

    // Golden-section search for the maximum of the continuous spectrum. The
    // Hann main lobe is four padded bins wide each side, so the power is
    // unimodal on this interval.
    double lo = std::max(0.0, (static_cast<double>(best) - 1.0) * binHz);
    double hi = std::min(nyquist, (static_cast<double>(best) + 1.0) * binHz);
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - ratio * (hi - lo);
    double b = lo + ratio * (hi - lo);
    double powerA = PowerAt(x, a, sampleRate);
    double powerB = PowerAt(x, b, sampleRate);
    // Each pass drops the part beyond the weaker probe and keeps about 0.618 of the interval. With
    // that ratio the surviving probe lands where the next pass needs one, so a single new power is
    // computed per pass. An interval of 0.67 Hz reaches 1e-9 in about 43 passes.
    for (int iteration = 0; iteration < 60 && hi - lo > 1e-9; ++iteration) {
        if (powerA < powerB) {
            lo = a;
            a = b;
            powerA = powerB;
            b = lo + ratio * (hi - lo);
            powerB = PowerAt(x, b, sampleRate);
        } else {
            hi = b;
            b = a;
            powerB = powerA;
            a = hi - ratio * (hi - lo);
            powerA = PowerAt(x, a, sampleRate);
        }
    }
    return (lo + hi) / 2.0;
}

// Fits a sine of the given frequency plus a constant to each block and returns the energy left
// over relative to the tone, in dB: a residue with a thousandth of the tone's amplitude gives -60.
// Each block has its own fit, so slow drift in level or phase hardly counts as residue. The
// constant counts on neither side, and frames after the last whole block are ignored.
double SpuriousDb(Samples samples, int channels, int sampleRate, double frequency, std::size_t blockFrames) {
    CheckChannels(samples, channels);
    const std::vector<double> x = MixToMono(samples, channels);
    if (blockFrames < 16 || x.size() < blockFrames)
        throw std::invalid_argument("SpuriousDb: fewer frames than a block");
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    double toneEnergy = 0.0, restEnergy = 0.0;
    for (std::size_t start = 0; start + blockFrames <= x.size(); start += blockFrames) {
        // Least squares on cos, sin and 1: the normal equations, 3 x 3.
        double m[3][4] = {};
        for (std::size_t i = 0; i < blockFrames; ++i) {
            const double n = static_cast<double>(i);
            const double b[3] = {std::cos(w * n), std::sin(w * n), 1.0};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
                m[r][3] += b[r] * x[start + i];
            }
        }
        // Gauss-Jordan elimination, taking the largest remaining pivot to limit rounding error. A
        // zero pivot means the basis functions are not independent: at frequency 0 the sine
        // vanishes and the cosine equals the constant. Such a column is skipped and its
        // coefficient becomes 0 below.
        for (int p = 0; p < 3; ++p) {
            int best = p;
            for (int r = p + 1; r < 3; ++r)
                if (std::abs(m[r][p]) > std::abs(m[best][p])) best = r;
            for (int c = 0; c < 4; ++c) std::swap(m[p][c], m[best][c]);
            for (int r = 0; r < 3; ++r) {
                if (r == p || m[p][p] == 0.0) continue;
                const double f = m[r][p] / m[p][p];
                for (int c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
            }
        }
        double k[3];
        for (int r = 0; r < 3; ++r) k[r] = m[r][r] != 0.0 ? m[r][3] / m[r][r] : 0.0;
        for (std::size_t i = 0; i < blockFrames; ++i) {
            const double n = static_cast<double>(i);
            const double tone = k[0] * std::cos(w * n) + k[1] * std::sin(w * n);
            const double rest = x[start + i] - tone - k[2];
            toneEnergy += tone * tone;
            restEnergy += rest * rest;
        }
    }
    // Written as a negation so that a NaN energy is rejected as well.
    if (!(toneEnergy > 0.0)) throw std::invalid_argument("SpuriousDb: no tone at that frequency");
    // The lower bound keeps the logarithm finite when the fit leaves no residue at all.
    return 10.0 * std::log10(std::max(restEnergy, 1e-300) / toneEnergy);
}

// An octave is 1200 cents, so 440 against 220 gives 1200 and the reverse gives -1200.
double Cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

double Rms(Samples samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// A NaN sample loses the comparison in std::max and leaves the peak unchanged, so the result does
// not reveal one.
float Peak(Samples samples) {
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

// The level must exceed the threshold in at least one channel. Sample index 7 of a stereo buffer
// is reported as frame 3.
std::optional<std::size_t> FirstNonSilentFrame(Samples samples, int channels, float threshold) {
    CheckChannels(samples, channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) return i / channels;
    }
    return std::nullopt;
}

// A frame is quiet when all its channels are strictly below the threshold, so a threshold of 0
// finds nothing.
std::vector<SilentRun> SilentRuns(Samples samples, int channels, float threshold, std::size_t minFrames) {
    CheckChannels(samples, channels);
    std::vector<SilentRun> runs;
    const std::size_t frames = samples.size() / channels;
    std::size_t start = 0, length = 0;
    // The extra pass at n == frames counts as not quiet and closes a run that reaches the end:
    // with frames 8 and 9 of 10 quiet, it records {8, 2}.
    for (std::size_t n = 0; n <= frames; ++n) {
        bool quiet = n < frames;
        for (int c = 0; quiet && c < channels; ++c) quiet = std::fabs(samples[n * channels + c]) < threshold;
        if (quiet) {
            if (length++ == 0) start = n;
            continue;
        }
        if (length > 0 && length >= minFrames) runs.push_back({start, length});
        length = 0;
    }
    return runs;
}

// Reports the first loud frame of each burst and re-arms after holdFrames quiet frames in a row.
// With holdFrames = 3 and loud frames 10, 12 and 16, the onsets are 10 and 16: frame 12 restarts
// the quiet count, and frames 13 to 15 complete it.
std::vector<std::size_t> ClickOnsets(Samples samples, int channels, float threshold, std::size_t holdFrames) {
    CheckChannels(samples, channels);
    std::vector<std::size_t> onsets;
    const std::size_t frames = samples.size() / channels;
    bool armed = true;
    std::size_t quiet = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        float level = 0.0f;
        for (int c = 0; c < channels; ++c) level = std::max(level, std::fabs(samples[n * channels + c]));
        if (level > threshold) {
            if (armed) onsets.push_back(n);
            armed = false;
            quiet = 0;
        } else if (!armed && ++quiet >= holdFrames) {
            armed = true;
        }
    }
    return onsets;
}

// The reported frame is the later of the two compared. The strict comparison keeps the earliest of
// equal jumps.
Jump LargestJump(Samples samples, int channels) {
    CheckChannels(samples, channels);
    Jump worst;
    const std::size_t frames = samples.size() / channels;
    for (std::size_t n = 1; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            const double step =
                std::fabs(static_cast<double>(samples[n * channels + c]) - samples[(n - 1) * channels + c]);
            if (step > worst.size) worst = {n, c, step};
        }
    }
    return worst;
}

// Rates each step between frames against the largest steps nearby in the same channel, so a loud
// high tone is not mistaken for a click. Among neighbours of 0.03 a step of 0.3 has a ratio of 10.
// A positive floor keeps the division defined in silence and stops tiny steps there from scoring
// high.
Discontinuity WorstDiscontinuity(Samples samples, int channels, std::size_t window, double floor) {
    CheckChannels(samples, channels);
    if (window < 3) throw std::invalid_argument("window must be at least 3 frames");
    const std::size_t frames = samples.size() / channels;
    const auto reach = static_cast<std::ptrdiff_t>(window);
    Discontinuity worst;
    double worstRatio = -1.0;
    std::vector<double> steps(frames, 0.0);
    for (int c = 0; c < channels; ++c) {
        for (std::size_t n = 1; n < frames; ++n) {
            steps[n] = std::fabs(static_cast<double>(samples[n * channels + c]) - samples[(n - 1) * channels + c]);
        }
        // Leaving out the two frames on either side keeps a click from raising its own allowance,
        // since a one-sample spike makes two large steps in a row. A window below 3 would leave
        // both ranges empty.
        const std::vector<double> before = WindowMax(steps, -reach, -3);
        const std::vector<double> after = WindowMax(steps, 3, reach);
        for (std::size_t n = 1; n < frames; ++n) {
            const double allowed = std::max({before[n], after[n], floor});
            const double ratio = steps[n] / allowed;
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worst = {n, c, steps[n], allowed};
            }
        }
    }
    return worst;
}

// Slides the snippet along the haystack and returns the frame with the highest normalised
// correlation. Dividing by both energies makes the score independent of volume: a copy at half
// level still scores about 1.
Match FindSnippet(Samples haystack, Samples snippet, int channels) {
    const std::vector<double> h = MixToMono(haystack, channels);
    const std::vector<double> s = MixToMono(snippet, channels);
    if (s.empty()) throw std::invalid_argument("empty snippet");
    if (s.size() > h.size()) throw std::invalid_argument("snippet longer than the buffer searched");
    double snippetEnergy = 0.0;
    for (double v : s) snippetEnergy += v * v;
    if (snippetEnergy <= 0.0) throw std::invalid_argument("silent snippet");

    // Dot products of the snippet with every window of the haystack, by FFT.
    const std::size_t size = NextPowerOfTwo(h.size() + s.size());
    // The padding covers both lengths together, so the circular correlation cannot wrap the end of
    // the haystack onto its start.
    std::vector<Complex> a(size), b(size);
    std::copy(h.begin(), h.end(), a.begin());
    std::copy(s.begin(), s.end(), b.begin());
    Fft(a, false);
    Fft(b, false);
    // The conjugate turns the product into a correlation instead of a convolution, so after the
    // inverse transform a[k] holds the dot product at offset k. That transform does not scale,
    // hence the division by size below.
    for (std::size_t k = 0; k < size; ++k) a[k] *= std::conj(b[k]);
    Fft(a, true);

    // Running sums of squares give the energy of any window as one subtraction.
    std::vector<double> prefix(h.size() + 1, 0.0);
    for (std::size_t i = 0; i < h.size(); ++i) prefix[i + 1] = prefix[i] + h[i] * h[i];

    // Windows with almost no energy cannot be told apart; leave them out.
    const double quietEnergy = snippetEnergy * 1e-9;
    Match best;
    best.correlation = -2.0;
    for (std::size_t k = 0; k + s.size() <= h.size(); ++k) {
        const double energy = prefix[k + s.size()] - prefix[k];
        if (energy <= quietEnergy) continue;
        const double dot = a[k].real() / static_cast<double>(size);
        const double correlation = dot / std::sqrt(energy * snippetEnergy);
        if (correlation > best.correlation) best = {k, correlation};
    }
    // A real correlation cannot fall much below -1, so the starting value of -2 survives only if
    // each window was too quiet to compare. That case is reported as no correlation at frame 0.
    if (best.correlation < -1.5) best = {0, 0.0};
    return best;
}

}  // namespace velnoria::testsupport
