#include "analysis/notes.h"

#include <dsp/transforms/FFT.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "practice/LabelFile.h"

namespace velnoria::analysis {

namespace {

constexpr int kLowest = NoteSalience::kLowest;
constexpr int kNotes = NoteSalience::kNotes;
// The scale read: three bins a semitone, the note itself in the middle one,
// from A0 up to the highest harmonic read (A#7's fifth's octave: about 4.7 kHz).
constexpr int kPerNote = 3;
constexpr int kTopNote = 110;
constexpr int kBins = (kTopNote - kLowest + 1) * kPerNote;
// The rate the sound is brought down to (at least), and a frame's length there.
constexpr double kLowRate = 11000.0;
constexpr std::size_t kFrameLength = 2048;
// Each note's profile: its harmonics while they are in the scale, the h-th at
// kHarmonicFall^(h-1), up to kHarmonics.
constexpr int kHarmonics = 10;
constexpr double kHarmonicFall = 0.75;
// Whitening: the running level over this many bins either side.
constexpr int kWhiteningHalf = kPerNote * 6;
constexpr double kDeviationFloor = 0.1;
// A whitened bin is kept in a byte at this many steps a unit.
constexpr double kBinSteps = 40.0;
// The least squares: sweeps over the notes, and the weight against each note
// used (of a unit bin's worth), so that a few notes explain a frame rather
// than many weak ones.
constexpr int kSweeps = 12;
constexpr double kSparseness = 0.3;
// A note's fundamental is heard where its whitened bin reaches this.
constexpr double kFundamental = 0.25;
// A note over a stronger one by a harmonic's interval is kept when it is at
// least this share of it.
constexpr double kHarmonicShare = 0.4;
// The levels: a note as strong as the piece's strong ones (this share of
// its sounding notes weaker) is 255; what is this much under the piece's loud
// frames (in dB) is silence, fading in over the next kGateFade.
constexpr double kStrongShare = 0.98;
// Frames either side a note's strength is averaged over.
constexpr std::size_t kSmoothing = 2;
constexpr double kQuietDb = 50.0;
constexpr double kGateFadeDb = 20.0;
// A note's weight in a frame: its loudness there against its loudest this
// many frames either side, as a power (so that a note heard only at a
// frame's edge, before it starts or after it ends, counts little).
constexpr std::size_t kLoudnessBack = 8;
constexpr std::size_t kLoudnessAhead = 10;
constexpr double kLoudnessFloorDb = 60.0;
constexpr double kLoudnessPower = 20.0;

// A raised cosine window of `n`.
std::vector<double> Hann(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    return w;
}

// A low-pass for bringing `rate` down by `factor`: a windowed sinc, cut off a
// little under the new rate's half.
std::vector<double> LowPass(int factor) {
    const int half = 8 * factor;
    std::vector<double> taps(static_cast<std::size_t>(2 * half + 1));
    const double cut = 0.45 / factor;  // of the old rate
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        const double x = 2 * cut * i;
        const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double w =
            0.42 + 0.5 * std::cos(std::numbers::pi * i / half) + 0.08 * std::cos(2 * std::numbers::pi * i / half);
        taps[static_cast<std::size_t>(i + half)] = sinc * w;
        sum += sinc * w;
    }
    for (double& t : taps) t /= sum;
    return taps;
}

// The notes' dictionary, a profile a note on the bins (of unit length), kept
// as the bins each touches.
struct Profile {
    std::vector<std::pair<int, double>> bins;
};

std::vector<Profile> NoteProfiles() {
    std::vector<Profile> profiles(kNotes);
    for (int n = 0; n < kNotes; ++n) {
        std::vector<double> e(kBins, 0.0);
        for (int h = 1; h <= kHarmonics; ++h) {
            const double at = n * kPerNote + 1 + kPerNote * 12 * std::log2(static_cast<double>(h));
            const int lo = static_cast<int>(std::floor(at));
            const double frac = at - lo;
            if (lo + 1 >= kBins) break;
            const double amp = std::pow(kHarmonicFall, h - 1);
            e[static_cast<std::size_t>(lo)] += amp * (1 - frac);
            e[static_cast<std::size_t>(lo + 1)] += amp * frac;
        }
        double norm = 0;
        for (const double v : e) norm += v * v;
        norm = std::sqrt(norm);
        for (int b = 0; b < kBins; ++b)
            if (e[static_cast<std::size_t>(b)] > 0)
                profiles[static_cast<std::size_t>(n)].bins.emplace_back(b, e[static_cast<std::size_t>(b)] / norm);
    }
    return profiles;
}

}  // namespace

std::size_t NoteSalience::FrameAt(double seconds) {
    return seconds > 0 ? static_cast<std::size_t>(std::llround(seconds / kFrameSeconds)) : 0;
}

struct NoteFinder::State {
    explicit State(double r) : rate(r) {
        factor = std::max(1, static_cast<int>(std::floor(rate / kLowRate)));
        lowRate = rate / factor;
        if (factor > 1) taps = LowPass(factor);
        window = Hann(kFrameLength);
        fft = std::make_unique<FFTReal>(static_cast<int>(kFrameLength));
        frame.resize(kFrameLength);
        re.resize(kFrameLength);
        im.resize(kFrameLength);
        const double hzPerBin = lowRate / static_cast<double>(kFrameLength);
        for (int b = 0; b < kBins; ++b) {
            const double midi = kLowest + (b - 1) / static_cast<double>(kPerNote);
            centre[static_cast<std::size_t>(b)] = NoteHz(midi) / hzPerBin;
            low[static_cast<std::size_t>(b)] = NoteHz(midi - 0.5 / kPerNote) / hzPerBin;
            high[static_cast<std::size_t>(b)] = NoteHz(midi + 0.5 / kPerNote) / hzPerBin;
        }
        // The frames are centred on their moments: the first on 0, after
        // half a frame of silence.
        low_.assign(kFrameLength / 2, 0.0f);
    }

    void push(const float* mono, std::size_t frames);
    void analyse(const float* from);

    const double rate;
    int factor = 1;
    double lowRate = 0;
    std::vector<double> taps;
    std::vector<float> history;  // the last input frames the low-pass reaches back to
    std::size_t phase = 0;       // input frames to the next one kept
    std::vector<float> low_;     // the sound brought down, from `lowFirst`
    std::size_t lowFirst = 0;    // its first frame's number
    std::size_t next = 0;        // the next frame (of 10 ms) to read
    std::size_t pushed = 0;
    std::vector<double> window;
    std::unique_ptr<FFTReal> fft;
    std::vector<double> frame, re, im;
    std::array<double, kBins> centre{}, low{}, high{};
    // Each frame's whitened bins, a byte each, and its level (dB).
    std::vector<std::uint8_t> bins;
    std::vector<float> levels;
    std::vector<std::uint8_t> loudness;  // each frame's notes' (half dB over kLoudnessFloorDb)
    std::complex<double> tuning{0.0, 0.0};
};

void NoteFinder::State::push(const float* mono, std::size_t frames) {
    pushed += frames;
    if (factor == 1) {
        low_.insert(low_.end(), mono, mono + frames);
    } else {
        const std::size_t reach = taps.size();
        history.insert(history.end(), mono, mono + frames);
        // The frame kept at history[i + reach / 2] takes history[i, i + reach).
        std::size_t i = phase;
        while (i + reach <= history.size()) {
            double s = 0;
            const float* h = history.data() + i;
            for (std::size_t k = 0; k < reach; ++k) s += taps[k] * h[k];
            low_.push_back(static_cast<float>(s));
            i += static_cast<std::size_t>(factor);
        }
        const std::size_t drop = std::min(i, history.size());
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
        phase = i - drop;
    }
    // Every frame whose window is all here.
    for (;;) {
        const auto start = static_cast<std::size_t>(std::llround(static_cast<double>(next) * lowRate * 0.01));
        if (start + kFrameLength > lowFirst + low_.size()) break;
        analyse(low_.data() + (start - lowFirst));
        ++next;
    }
    const auto keep = static_cast<std::size_t>(std::llround(static_cast<double>(next) * lowRate * 0.01));
    if (keep > lowFirst + kFrameLength * 4) {
        const std::size_t drop = keep - lowFirst;
        low_.erase(low_.begin(), low_.begin() + static_cast<std::ptrdiff_t>(drop));
        lowFirst += drop;
    }
}

void NoteFinder::State::analyse(const float* from) {
    double energy = 0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        frame[i] = from[i] * window[i];
        energy += frame[i] * frame[i];
    }
    fft->forward(frame.data(), re.data(), im.data());
    const std::size_t half = kFrameLength / 2;
    std::vector<double>& magnitude = re;  // in place
    for (std::size_t k = 0; k <= half; ++k) magnitude[k] = std::hypot(re[k], im[k]);
    // The log-frequency bins: the strongest spectrum bin within a bin's
    // range, or where the range is narrower than a bin, the spectrum between
    // the two nearest.
    std::array<double, kBins> spectrum{};
    for (int b = 0; b < kBins; ++b) {
        const auto bi = static_cast<std::size_t>(b);
        double v = 0;
        const auto lo = static_cast<std::size_t>(std::ceil(low[bi])), hi = static_cast<std::size_t>(high[bi]);
        if (hi >= half) break;
        if (hi >= lo && hi - lo >= 1) {
            for (std::size_t k = lo; k <= hi; ++k) v = std::max(v, magnitude[k]);
        } else {
            const auto k = static_cast<std::size_t>(centre[bi]);
            const double f = centre[bi] - static_cast<double>(k);
            v = magnitude[k] * (1 - f) + magnitude[k + 1] * f;
        }
        spectrum[bi] = v;
    }
    // Whitened: less its running mean, over its running deviation; what
    // falls below the mean is nothing.
    std::array<double, kBins + 1> sum{}, square{};
    for (int b = 0; b < kBins; ++b) {
        const double v = spectrum[static_cast<std::size_t>(b)];
        sum[static_cast<std::size_t>(b + 1)] = sum[static_cast<std::size_t>(b)] + v;
        square[static_cast<std::size_t>(b + 1)] = square[static_cast<std::size_t>(b)] + v * v;
    }
    // A lone weak peak (a high harmonic in an empty octave) is not whitened
    // up to a loud one's level: the deviation is at least a share of the
    // frame's loudest bin.
    const double floor = kDeviationFloor * *std::max_element(spectrum.begin(), spectrum.end());
    for (int b = 0; b < kBins; ++b) {
        const int lo = std::max(0, b - kWhiteningHalf), hi = std::min(kBins - 1, b + kWhiteningHalf);
        const double count = hi - lo + 1;
        const double mean = (sum[static_cast<std::size_t>(hi + 1)] - sum[static_cast<std::size_t>(lo)]) / count;
        const double sq = (square[static_cast<std::size_t>(hi + 1)] - square[static_cast<std::size_t>(lo)]) / count;
        const double deviation = std::max(std::sqrt(std::max(sq - mean * mean, 0.0)), floor);
        const double v = spectrum[static_cast<std::size_t>(b)] - mean;
        const double y = v > 0 && deviation > 1e-9 ? v / deviation : 0.0;
        bins.push_back(static_cast<std::uint8_t>(std::min(255.0, std::lround(y * kBinSteps) * 1.0)));
        // Where the notes sit among the thirds of a semitone.
        const double turn = 2 * std::numbers::pi * (b - 1) / kPerNote;
        tuning += y * std::complex<double>(std::cos(turn), std::sin(turn));
    }
    levels.push_back(static_cast<float>(10 * std::log10(energy / static_cast<double>(kFrameLength) + 1e-20)));
    // How loud each note's first harmonics are, unwhitened (dB, a byte).
    for (int n = 0; n < kNotes; ++n) {
        double v = 0;
        for (const double up : {0.0, 12.0, 19.02}) {
            const int at = n * kPerNote + 1 + static_cast<int>(std::lround(up * kPerNote));
            double most = 0;
            for (int b = std::max(0, at - 1); b <= std::min(kBins - 1, at + 1); ++b)
                most = std::max(most, spectrum[static_cast<std::size_t>(b)]);
            v += most;
        }
        const double db = 20 * std::log10(v + 1e-9);
        loudness.push_back(static_cast<std::uint8_t>(std::clamp(std::lround((db + kLoudnessFloorDb) * 2), 0L, 255L)));
    }
}

NoteFinder::NoteFinder(double rate) : state_(rate >= 8000 && rate < 1e6 ? std::make_unique<State>(rate) : nullptr) {}

NoteFinder::~NoteFinder() = default;

void NoteFinder::push(const float* mono, std::size_t frames) {
    if (state_ && mono != nullptr && frames > 0) state_->push(mono, frames);
}

NoteSalience NoteFinder::finish() {
    NoteSalience out;
    if (!state_ || state_->pushed == 0) return out;
    State& s = *state_;
    // The frames up to the end, the last ones with silence after the end.
    const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(s.pushed) / s.rate / 0.01));
    {
        std::vector<float> silence(kFrameLength * 2, 0.0f);
        const std::size_t pushed = s.pushed;
        while (s.next < frames) s.push(silence.data(), silence.size());
        s.pushed = pushed;
    }
    const std::size_t count = std::min(frames, s.levels.size());
    // The piece's tuning: the notes a third of a semitone off at most.
    const double turns = std::abs(s.tuning) > 0 ? std::arg(s.tuning) / (2 * std::numbers::pi) : 0.0;
    out.tuningCents = std::clamp(100.0 * turns, -50.0, 50.0);
    const double shift = turns * kPerNote;  // bins up from where A440 puts the notes
    // The least squares' Gram matrix.
    const std::vector<Profile> profiles = NoteProfiles();
    std::vector<double> gram(static_cast<std::size_t>(kNotes) * kNotes, 0.0);
    {
        std::vector<double> dense(static_cast<std::size_t>(kNotes) * kBins, 0.0);
        for (int n = 0; n < kNotes; ++n)
            for (const auto& [b, w] : profiles[static_cast<std::size_t>(n)].bins)
                dense[static_cast<std::size_t>(n) * kBins + static_cast<std::size_t>(b)] = w;
        for (int n = 0; n < kNotes; ++n)
            for (int m = 0; m < kNotes; ++m) {
                double g = 0;
                for (const auto& [b, w] : profiles[static_cast<std::size_t>(n)].bins)
                    g += w * dense[static_cast<std::size_t>(m) * kBins + static_cast<std::size_t>(b)];
                gram[static_cast<std::size_t>(n) * kNotes + static_cast<std::size_t>(m)] = g;
            }
    }
    // The loud frames' level, and the gate under it.
    std::vector<float> sorted(s.levels.begin(), s.levels.begin() + static_cast<std::ptrdiff_t>(count));
    float loud = -200.0f;
    if (!sorted.empty()) {
        const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 95 / 100);
        std::nth_element(sorted.begin(), at, sorted.end());
        loud = *at;
    }
    std::vector<float> activations(count * kNotes, 0.0f);
    std::array<double, kNotes> x{}, c{}, r{};
    std::array<double, kBins> y{};
    for (std::size_t f = 0; f < count; ++f) {
        const std::uint8_t* row = s.bins.data() + f * kBins;
        for (int b = 0; b < kBins; ++b) {
            const double at = b + shift;
            const int lo = static_cast<int>(std::floor(at));
            const double frac = at - lo;
            const double a = lo >= 0 && lo < kBins ? row[lo] : 0.0;
            const double z = lo + 1 >= 0 && lo + 1 < kBins ? row[lo + 1] : 0.0;
            y[static_cast<std::size_t>(b)] = (a * (1 - frac) + z * frac) / kBinSteps;
        }
        const double gate = std::clamp((s.levels[f] - (loud - kQuietDb)) / kGateFadeDb, 0.0, 1.0);
        if (gate <= 0) {
            x.fill(0.0);
            continue;
        }
        // Only notes whose fundamental is heard may explain the frame: a
        // note an octave under a chord would otherwise take its harmonics.
        std::array<bool, kNotes> heard{};
        for (int n = 0; n < kNotes; ++n) {
            const auto ni = static_cast<std::size_t>(n);
            const std::size_t at = ni * kPerNote;
            heard[ni] = std::max({y[at], y[at + 1], y[at + 2]}) >= kFundamental;
            double v = 0;
            for (const auto& [b, w] : profiles[ni].bins) v += w * y[static_cast<std::size_t>(b)];
            c[ni] = v - kSparseness;
            if (!heard[ni]) x[ni] = 0;
        }
        // Coordinate descent from the frame before's notes: r = c - G x.
        for (int n = 0; n < kNotes; ++n) {
            double v = c[static_cast<std::size_t>(n)];
            for (int m = 0; m < kNotes; ++m)
                if (x[static_cast<std::size_t>(m)] != 0)
                    v -= gram[static_cast<std::size_t>(n) * kNotes + static_cast<std::size_t>(m)] *
                         x[static_cast<std::size_t>(m)];
            r[static_cast<std::size_t>(n)] = v;
        }
        for (int sweep = 0; sweep < kSweeps; ++sweep) {
            double moved = 0;
            for (int n = 0; n < kNotes; ++n) {
                const auto ni = static_cast<std::size_t>(n);
                if (!heard[ni]) continue;
                const double g = gram[ni * kNotes + ni];
                const double was = x[ni];
                const double now = std::max(0.0, was + r[ni] / g);
                if (now == was) continue;
                const double d = now - was;
                x[ni] = now;
                for (int m = 0; m < kNotes; ++m)
                    r[static_cast<std::size_t>(m)] -= gram[static_cast<std::size_t>(m) * kNotes + ni] * d;
                moved = std::max(moved, std::abs(d));
            }
            if (moved < 1e-3) break;
        }
        // A note an octave, a twelfth or two octaves over a stronger one is
        // mostly that one's harmonic: kept only as strong as a share of it.
        std::array<double, kNotes> kept = x;
        for (int n = 0; n < kNotes; ++n) {
            const auto ni = static_cast<std::size_t>(n);
            if (x[ni] <= 0) continue;
            for (const int under : {12, 19, 24, 28}) {
                if (n - under < 0) break;
                if (x[ni] < kHarmonicShare * x[static_cast<std::size_t>(n - under)]) kept[ni] = 0;
            }
        }
        for (int n = 0; n < kNotes; ++n)
            activations[f * kNotes + static_cast<std::size_t>(n)] =
                static_cast<float>(kept[static_cast<std::size_t>(n)] * gate);
    }
    // Each note weighed by how loud it is against its loudest nearby.
    for (int n = 0; n < kNotes; ++n) {
        const auto ni = static_cast<std::size_t>(n);
        for (std::size_t f = 0; f < count; ++f) {
            float& a = activations[f * kNotes + ni];
            if (a <= 0) continue;
            const std::size_t from = f >= kLoudnessBack ? f - kLoudnessBack : 0;
            const std::size_t to = std::min(count - 1, f + kLoudnessAhead);
            int most = 0;
            for (std::size_t g = from; g <= to; ++g) most = std::max<int>(most, s.loudness[g * kNotes + ni]);
            const double below = (most - s.loudness[f * kNotes + ni]) / 2.0;  // dB
            a *= static_cast<float>(std::pow(10.0, -below / kLoudnessPower));
        }
    }
    // Each note smoothed over a few frames, so that it does not flicker.
    if (kSmoothing > 0) {
        std::vector<float> line(count);
        for (int n = 0; n < kNotes; ++n) {
            const auto ni = static_cast<std::size_t>(n);
            for (std::size_t f = 0; f < count; ++f) line[f] = activations[f * kNotes + ni];
            for (std::size_t f = 0; f < count; ++f) {
                const std::size_t from = f >= kSmoothing ? f - kSmoothing : 0, to = std::min(count - 1, f + kSmoothing);
                float sum = 0;
                for (std::size_t g = from; g <= to; ++g) sum += line[g];
                activations[f * kNotes + ni] = sum / static_cast<float>(to - from + 1);
            }
        }
    }
    // The levels against the piece's strong notes.
    std::vector<float> sounding;
    for (const float a : activations)
        if (a > 0) sounding.push_back(a);
    float strong = 1.0f;
    if (!sounding.empty()) {
        const auto at =
            sounding.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(sounding.size() - 1) * kStrongShare);
        std::nth_element(sounding.begin(), at, sounding.end());
        strong = std::max(*at, 1e-6f);
    }
    out.levels.assign(frames * kNotes, 0);
    for (std::size_t i = 0; i < activations.size(); ++i)
        out.levels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(255.0 * activations[i] / strong), 0L, 255L));
    return out;
}

std::vector<NoteEvent> NoteEvents(const NoteSalience& salience) {
    constexpr double kMinSeconds = 0.05;
    constexpr std::size_t kBridge = 3;  // frames of a dip bridged
    constexpr std::size_t kRiseFrames = 4;
    constexpr double kRise = 2.0;  // a new start: this much over the level a few frames before
    const std::uint8_t on = NoteSalience::kSounding, hold = NoteSalience::kSounding * 3 / 4;
    std::vector<NoteEvent> events;
    const std::size_t frames = salience.frames();
    for (int note = NoteSalience::kLowest; note < NoteSalience::kLowest + NoteSalience::kNotes; ++note) {
        std::size_t f = 0;
        const auto close = [&](std::size_t from, std::size_t to) {
            const double start = static_cast<double>(from) * NoteSalience::kFrameSeconds;
            const double end = static_cast<double>(to) * NoteSalience::kFrameSeconds;
            if (end - start >= kMinSeconds - 1e-9) events.push_back({start, end, note});
        };
        while (f < frames) {
            if (salience.at(f, note) < on) {
                ++f;
                continue;
            }
            std::size_t start = f;
            std::size_t g = f + 1, last = f;
            while (g < frames) {
                const std::uint8_t v = salience.at(g, note);
                if (v >= hold) {
                    // Struck again: a sharp rise from a few frames before.
                    const std::uint8_t before = salience.at(g >= kRiseFrames ? g - kRiseFrames : 0, note);
                    if (v >= on && v > kRise * std::max<double>(before, 1.0) && g - start > kRiseFrames * 2 &&
                        salience.at(g - 1, note) < v) {
                        close(start, g);
                        start = g;
                    }
                    last = g;
                    ++g;
                    continue;
                }
                if (g - last > kBridge) break;
                ++g;
            }
            close(start, last + 1);
            f = last + 1;
        }
    }
    std::sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.start != b.start ? a.start < b.start : a.note < b.note;
    });
    return events;
}

std::vector<double> PackLevels(const std::vector<std::uint8_t>& levels) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < levels.size();) {
        if (levels[i] != 0) {
            bytes.push_back(levels[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i < levels.size() && levels[i] == 0 && run < 255) {
            ++run;
            ++i;
        }
        bytes.push_back(0);
        bytes.push_back(static_cast<std::uint8_t>(run));
    }
    std::vector<double> packed;
    packed.reserve(bytes.size() / 6 + 1);
    for (std::size_t i = 0; i < bytes.size(); i += 6) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < 6; ++k) v = v << 8 | (i + k < bytes.size() ? bytes[i + k] : 0);
        packed.push_back(static_cast<double>(v));
    }
    return packed;
}

std::optional<std::vector<std::uint8_t>> UnpackLevels(const std::vector<double>& packed, std::size_t count) {
    std::vector<std::uint8_t> levels;
    levels.reserve(count);
    bool zeros = false;  // the next byte counts a run of silence
    for (const double d : packed) {
        if (!(d >= 0 && d < 281474976710656.0) || d != std::floor(d)) return std::nullopt;
        const auto v = static_cast<std::uint64_t>(d);
        for (int k = 5; k >= 0; --k) {
            const auto b = static_cast<std::uint8_t>(v >> (8 * k) & 0xff);
            if (levels.size() == count && !zeros) {
                // What pads the last number out: zeros, as a run of none.
                if (b != 0) return std::nullopt;
                continue;
            }
            if (zeros) {
                if (levels.size() + b > count) return std::nullopt;
                levels.insert(levels.end(), b, 0);
                zeros = false;
            } else if (b == 0) {
                zeros = true;
            } else {
                levels.push_back(b);
            }
        }
    }
    if (levels.size() != count || zeros) return std::nullopt;
    return levels;
}

std::string NoteLabels(const std::vector<NoteEvent>& events) {
    std::vector<practice::Label> labels;
    labels.reserve(events.size());
    for (const NoteEvent& e : events) labels.push_back({e.start, e.end, NoteName(e.note)});
    return practice::FormatLabels(labels);
}

}  // namespace velnoria::analysis
