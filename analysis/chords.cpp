#include "analysis/chords.h"

#include <dsp/transforms/FFT.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <numbers>

#include "practice/LabelFile.h"

namespace velnoria::analysis {

namespace {

// The notes read: A0 (MIDI 21) up seven octaves, three bins a semitone, the
// note itself in the middle one.
constexpr int kLowestNote = 21;
constexpr int kNotes = 84;
constexpr int kPerNote = 3;
constexpr int kBins = kNotes * kPerNote;
// A frame's length in seconds (its power of two at or above), and frames a
// window: a hop of 46 ms at 44.1 kHz.
constexpr double kFrameSeconds = 0.37;
constexpr int kHopsPerFrame = 8;
// Each note's profile: harmonics up to the 20th, the h-th at 0.7^(h-1).
constexpr int kHarmonics = 20;
constexpr double kHarmonicFall = 0.7;
// Whitening: the running level over an octave of bins either side's half.
constexpr int kWhiteningHalf = kPerNote * 6;
// Below this, a frame's notes all together are silence.
constexpr double kQuietNotes = 1e-3;
// Sound this far under the piece's median level (-40 dB) has no chord.
constexpr double kFadedOut = 0.01;
// Where no beats are given, a chord may change every half second.
constexpr double kUnitSeconds = 0.5;
// The chord scores: how much the bass counts beside the treble; the score
// "no chord" has against a unit that sounds; how sharply scores turn into
// likelihoods; and how likely a chord is to stay from one unit to the next.
constexpr double kBassWeight = 0.5;
constexpr double kNoChordScore = 0.5;
// The four loudest of the treble's pitch classes holding this share of its
// energy or less is as flat as noise (white noise's notes stay under it);
// this share or more, harmony, where "no chord" scores this much less.
constexpr double kFlatFour = 0.8, kTonalFour = 0.97, kTonalDrop = 0.15;
// And its second loudest this share of the loudest's energy at least.
constexpr double kSecondTone = 0.25;
constexpr double kSharpness = 12.0;
constexpr double kStay = 0.85;
// The diminished, augmented and sus4 chords against a triad, whose tones
// they mostly share: a little down, so that a triad with a passing note is
// not read as one. The sevenths count as the triads do, less what four tones
// take of any chroma beside three (ChordScores).
constexpr double kSeventhWeight = 1.0;
constexpr double kRareWeight = 0.9;
// A chord's bass is another of its tones when that is this much louder in the
// bass over the chord's time than the root.
constexpr double kBassOverRoot = 1.5;
// How many chords a change may go to, for its cost: as among the 24 triads,
// however many there are.
constexpr double kChangeTo = 24;

constexpr const char* kRootNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

double NoteHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// A raised cosine over [low, high], 1 in its middle.
double Bell(double midi, double low, double high) {
    if (midi <= low || midi >= high) return 0;
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (midi - low) / (high - low));
}

// Solves the symmetric positive definite k x k system `a` z = b (a is
// overwritten) by Cholesky; false when it is not positive definite.
bool SolveSpd(std::vector<double>& a, std::vector<double>& b, int k) {
    for (int j = 0; j < k; ++j) {
        double d = a[j * k + j];
        for (int p = 0; p < j; ++p) d -= a[j * k + p] * a[j * k + p];
        if (!(d > 1e-12)) return false;
        d = std::sqrt(d);
        a[j * k + j] = d;
        for (int i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (int p = 0; p < j; ++p) s -= a[i * k + p] * a[j * k + p];
            a[i * k + j] = s / d;
        }
    }
    for (int i = 0; i < k; ++i) {
        double s = b[i];
        for (int p = 0; p < i; ++p) s -= a[i * k + p] * b[p];
        b[i] = s / a[i * k + i];
    }
    for (int i = k - 1; i >= 0; --i) {
        double s = b[i];
        for (int p = i + 1; p < k; ++p) s -= a[p * k + i] * b[p];
        b[i] = s / a[i * k + i];
    }
    return true;
}

// The notes' dictionary: each note's profile on the bins, of unit length.
std::vector<double> NoteProfiles() {
    std::vector<double> e(static_cast<std::size_t>(kBins) * kNotes, 0.0);
    for (int n = 0; n < kNotes; ++n) {
        double norm = 0;
        for (int h = 1; h <= kHarmonics; ++h) {
            const double at = n * kPerNote + 1 + kPerNote * 12 * std::log2(static_cast<double>(h));
            const int lo = static_cast<int>(std::floor(at));
            const double frac = at - lo;
            const double amp = std::pow(kHarmonicFall, h - 1);
            for (const auto& [bin, w] : {std::pair{lo, 1 - frac}, std::pair{lo + 1, frac}}) {
                if (bin < 0 || bin >= kBins) continue;
                e[static_cast<std::size_t>(bin) * kNotes + n] += amp * w;
            }
        }
        for (int b = 0; b < kBins; ++b)
            norm += e[static_cast<std::size_t>(b) * kNotes + n] * e[static_cast<std::size_t>(b) * kNotes + n];
        norm = std::sqrt(norm);
        for (int b = 0; b < kBins; ++b) e[static_cast<std::size_t>(b) * kNotes + n] /= norm;
    }
    return e;
}

// The length of the twelve values of a chroma from `from` (the bass at 0,
// the treble at 12).
double Norm(const std::array<double, 24>& chroma, int from) {
    double n = 0;
    for (int i = from; i < from + 12; ++i)
        n += chroma[static_cast<std::size_t>(i)] * chroma[static_cast<std::size_t>(i)];
    return std::sqrt(n);
}

// A chroma's scores (bass 0-11, treble 12-23) for the 24 triads (0-11 major
// from C, 12-23 minor) and "no chord" (24): the triad's notes' share of the
// treble, and of the bass its root with its third and fifth at half weight.
constexpr int kStates = 25;
std::array<double, kStates> TriadScores(const std::array<double, 24>& chroma, bool sounding) {
    std::array<double, kStates> score{};
    const double bassNorm = Norm(chroma, 0), trebleNorm = Norm(chroma, 12);
    const bool sounds = sounding && trebleNorm + bassNorm > 0;
    for (int c = 0; c < 24; ++c) {
        const int root = c % 12;
        const int third = root + (c < 12 ? 4 : 3);
        const int tones[3] = {root, third % 12, (root + 7) % 12};
        double treble = 0;
        for (const int t : tones) treble += chroma[static_cast<std::size_t>(12 + t)];
        treble = trebleNorm > 0 ? treble / (trebleNorm * std::sqrt(3.0)) : 0;
        double bass = 0;
        if (bassNorm > 0) {
            bass = (chroma[static_cast<std::size_t>(root)] + 0.5 * chroma[static_cast<std::size_t>(tones[1])] +
                    0.5 * chroma[static_cast<std::size_t>(tones[2])]) /
                   (bassNorm * std::sqrt(1.5));
        }
        const double total = (treble + kBassWeight * bass) / (1 + (bassNorm > 0 ? kBassWeight : 0));
        score[static_cast<std::size_t>(c)] = sounds ? total : 0.0;
    }
    score[24] = sounds ? kNoChordScore : 1.0;
    return score;
}

// "No chord" against a unit that sounds: kNoChordScore where the treble's
// chroma is as flat as noise's, less where a few tones stand out of it (its
// four loudest holding most of its energy), which is harmony however weakly
// any one chord fits it (a walking bass's passing notes and a tune over the
// comping).
double NoChordScore(const std::array<double, 24>& chroma) {
    std::array<double, 12> energy{};
    double total = 0;
    for (int pc = 0; pc < 12; ++pc) {
        energy[static_cast<std::size_t>(pc)] =
            chroma[static_cast<std::size_t>(12 + pc)] * chroma[static_cast<std::size_t>(12 + pc)];
        total += energy[static_cast<std::size_t>(pc)];
    }
    if (!(total > 0)) return kNoChordScore;
    std::sort(energy.begin(), energy.end(), std::greater<>());
    const double four = (energy[0] + energy[1] + energy[2] + energy[3]) / total;
    // Harmony is more than one tone: a lone tone or a glide is none.
    const double second = std::clamp(energy[1] / energy[0] / kSecondTone, 0.0, 1.0);
    const double tonal = std::clamp((four - kFlatFour) / (kTonalFour - kFlatFour), 0.0, 1.0) * second;
    return kNoChordScore - kTonalDrop * tonal;
}

// The chords the path goes through: 12 roots in each of these kinds (its
// tones over the root, and how much it is weighed against a triad, the
// rarer kinds a little down, so that a triad's sound is not read as one),
// and no chord.
struct Kind {
    ChordKind kind;
    bool minor;
    std::array<int, 4> tones;  // over the root; -1: none
    double weight;
    const char* name;
};
constexpr Kind kKinds[] = {
    {ChordKind::Triad, false, {0, 4, 7, -1}, 1.0, "maj"},
    {ChordKind::Triad, true, {0, 3, 7, -1}, 1.0, "min"},
    {ChordKind::Seventh, false, {0, 4, 7, 10}, kSeventhWeight, "7"},
    {ChordKind::MajorSeventh, false, {0, 4, 7, 11}, kSeventhWeight, "maj7"},
    {ChordKind::Seventh, true, {0, 3, 7, 10}, kSeventhWeight, "min7"},
    {ChordKind::Diminished, true, {0, 3, 6, -1}, kRareWeight, "dim"},
    {ChordKind::Augmented, false, {0, 4, 8, -1}, kRareWeight, "aug"},
    {ChordKind::SusFour, false, {0, 5, 7, -1}, kRareWeight, "sus4"},
};
constexpr int kKindCount = static_cast<int>(std::size(kKinds));
constexpr int kChords = kKindCount * 12;
constexpr int kChordStates = kChords + 1;

int KindOf(const Chord& chord) {
    for (int k = 0; k < kKindCount; ++k)
        if (kKinds[k].kind == chord.kind && kKinds[k].minor == chord.minor) return k;
    return chord.minor ? 1 : 0;
}

// A unit's scores for every chord (kind * 12 + root) and no chord (last): the
// share of the treble the chord's tones hold (the cosine of the chroma with
// the chord's tones), and of the bass its root with its other tones at half
// weight.
std::array<double, kChordStates> ChordScores(const std::array<double, 24>& chroma, bool sounding) {
    std::array<double, kChordStates> score{};
    const double bassNorm = Norm(chroma, 0), trebleNorm = Norm(chroma, 12);
    const bool sounds = sounding && trebleNorm + bassNorm > 0;
    score[kChords] = sounds ? NoChordScore(chroma) : 1.0;
    if (!sounds) return score;
    const auto bassAt = [&](int pc) { return chroma[static_cast<std::size_t>(pc % 12)]; };
    for (int k = 0; k < kKindCount; ++k)
        for (int root = 0; root < 12; ++root) {
            double treble = 0, others = 0;
            int count = 0;
            for (const int t : kKinds[k].tones) {
                if (t < 0) continue;
                treble += chroma[static_cast<std::size_t>(12 + (root + t) % 12)];
                if (t != 0) others += bassAt(root + t);
                ++count;
            }
            // Less what a chord of as many tones has on a chroma as flat as
            // noise's over what a triad has there: four tones take a larger
            // share of any chroma.
            treble = trebleNorm > 0 ? treble / (trebleNorm * std::sqrt(static_cast<double>(count))) -
                                          (std::sqrt(count / 12.0) - 0.5)
                                    : 0;
            const double bass =
                bassNorm > 0 ? (bassAt(root) + 0.5 * others) / (bassNorm * std::sqrt(1 + 0.25 * (count - 1))) : 0;
            const double total = (treble + kBassWeight * bass) / (1 + (bassNorm > 0 ? kBassWeight : 0));
            score[static_cast<std::size_t>(k * 12 + root)] = total * kKinds[k].weight;
        }
    return score;
}

}  // namespace

std::string ChordLabel(const Chord& chord) {
    if (chord.none()) return "N";
    const char* name = chord.kind == ChordKind::HalfDiminished ? "hdim7" : kKinds[KindOf(chord)].name;
    std::string label = std::string(kRootNames[chord.root % 12]) + ":" + name;
    if (chord.bass >= 0 && chord.bass != chord.root) {
        const int interval = (chord.bass - chord.root + 12) % 12;
        static constexpr const char* kDegrees[12] = {"1", "b2", "2", "b3", "3", "4", "b5", "5", "#5", "6", "b7", "7"};
        label += std::string("/") + kDegrees[interval];
    }
    return label;
}

struct ChordFinder::State {
    explicit State(double r) : rate(r) {
        size = 1;
        while (size < rate * kFrameSeconds) size *= 2;
        hop = size / kHopsPerFrame;
        fft = std::make_unique<FFTReal>(static_cast<int>(size));
        window.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size));
        frame.resize(size);
        magnitude.resize(size);
        // Each bin's frequency range (a third of a semitone wide) in the
        // spectrum's bins.
        for (int b = 0; b < kBins; ++b) {
            const double midi = kLowestNote + (b - 1) / static_cast<double>(kPerNote);
            const double hzPerBin = rate / static_cast<double>(size);
            centre[b] = NoteHz(midi) / hzPerBin;
            low[b] = NoteHz(midi - 0.5 / kPerNote) / hzPerBin;
            high[b] = NoteHz(midi + 0.5 / kPerNote) / hzPerBin;
        }
        profiles = NoteProfiles();
        // The profiles' Gram matrix, for the least squares.
        gram.assign(static_cast<std::size_t>(kNotes) * kNotes, 0.0);
        for (int i = 0; i < kNotes; ++i)
            for (int j = 0; j < kNotes; ++j) {
                double s = 0;
                for (int b = 0; b < kBins; ++b)
                    s += profiles[static_cast<std::size_t>(b) * kNotes + i] *
                         profiles[static_cast<std::size_t>(b) * kNotes + j];
                gram[static_cast<std::size_t>(i) * kNotes + j] = s;
            }
    }

    void analyse(const float* samples);
    void notes(const std::array<double, kBins>& y, std::array<double, kNotes>& x);

    const double rate;
    std::size_t size = 0, hop = 0;
    std::unique_ptr<FFTReal> fft;
    std::vector<double> window, frame, magnitude;
    std::array<double, kBins> centre{}, low{}, high{};
    std::vector<double> profiles, gram;
    std::vector<float> pending;
    std::size_t head = 0;
    std::size_t pushed = 0;
    // For each frame: the bass and treble chromas, and how much it sounds.
    std::vector<std::array<float, 24>> chromas;
    std::vector<float> loudness;
};

void ChordFinder::State::analyse(const float* samples) {
    for (std::size_t i = 0; i < size; ++i) frame[i] = samples[i] * window[i];
    fft->forwardMagnitude(frame.data(), magnitude.data());
    // The spectrum on the note scale: the mean of the spectrum's bins within
    // a bin's range, or, below where they are that fine, the spectrum read
    // between its bins.
    std::array<double, kBins> logSpectrum{};
    const std::size_t half = size / 2;
    for (int b = 0; b < kBins; ++b) {
        const auto first = static_cast<std::size_t>(std::ceil(low[b]));
        const auto last = static_cast<std::size_t>(std::floor(high[b]));
        double v = 0;
        if (last >= first && last < half) {
            for (std::size_t k = first; k <= last; ++k) v += magnitude[k];
            v /= static_cast<double>(last - first + 1);
        } else if (centre[b] + 1 < static_cast<double>(half)) {
            const auto k = static_cast<std::size_t>(centre[b]);
            const double f = centre[b] - static_cast<double>(k);
            v = magnitude[k] * (1 - f) + magnitude[k + 1] * f;
        }
        logSpectrum[static_cast<std::size_t>(b)] = v;
    }
    // Whitened: less its running mean, over its running deviation; what
    // falls below the mean is nothing.
    std::array<double, kBins> y{};
    for (int b = 0; b < kBins; ++b) {
        const int from = std::max(0, b - kWhiteningHalf), to = std::min(kBins - 1, b + kWhiteningHalf);
        double mean = 0, square = 0;
        for (int c = from; c <= to; ++c) {
            mean += logSpectrum[static_cast<std::size_t>(c)];
            square += logSpectrum[static_cast<std::size_t>(c)] * logSpectrum[static_cast<std::size_t>(c)];
        }
        const double count = to - from + 1;
        mean /= count;
        const double deviation = std::sqrt(std::max(square / count - mean * mean, 0.0));
        const double v = logSpectrum[static_cast<std::size_t>(b)] - mean;
        y[static_cast<std::size_t>(b)] = v > 0 && deviation > 1e-9 ? v / deviation : 0.0;
    }
    std::array<double, kNotes> x{};
    notes(y, x);
    // The chromas: the notes' weights folded onto the twelve pitch classes,
    // the bass from the low notes and the treble from the rest.
    std::array<float, 24> chroma{};
    double total = 0;
    for (int n = 0; n < kNotes; ++n) {
        const int midi = kLowestNote + n;
        const double v = x[static_cast<std::size_t>(n)];
        total += v;
        const int pc = midi % 12;
        chroma[static_cast<std::size_t>(pc)] += static_cast<float>(v * Bell(midi, 21, 61));
        chroma[static_cast<std::size_t>(12 + pc)] += static_cast<float>(v * Bell(midi, 45, 100));
    }
    // How much the frame sounds at all, against its whitening.
    double level = 0;
    for (std::size_t k = 1; k < half; ++k) level += magnitude[k] * magnitude[k];
    chromas.push_back(chroma);
    loudness.push_back(static_cast<float>(total > kQuietNotes ? std::sqrt(level / static_cast<double>(size)) : 0.0));
}

// Non-negative least squares (Lawson and Hanson's active set): the notes x,
// none negative, whose profiles come closest to the bins y.
void ChordFinder::State::notes(const std::array<double, kBins>& y, std::array<double, kNotes>& x) {
    std::array<double, kNotes> c{};
    for (int n = 0; n < kNotes; ++n) {
        double s = 0;
        for (int b = 0; b < kBins; ++b)
            s += profiles[static_cast<std::size_t>(b) * kNotes + n] * y[static_cast<std::size_t>(b)];
        c[static_cast<std::size_t>(n)] = s;
    }
    x.fill(0.0);
    std::array<bool, kNotes> passive{};
    std::vector<int> set;
    std::vector<double> a, z;
    auto gradient = [&](int n) {
        double s = c[static_cast<std::size_t>(n)];
        for (int m = 0; m < kNotes; ++m)
            if (x[static_cast<std::size_t>(m)] != 0.0)
                s -= gram[static_cast<std::size_t>(n) * kNotes + m] * x[static_cast<std::size_t>(m)];
        return s;
    };
    // Solves for the passive set alone into z; false when it cannot.
    auto solve = [&]() {
        const int k = static_cast<int>(set.size());
        a.assign(static_cast<std::size_t>(k) * k, 0.0);
        z.assign(static_cast<std::size_t>(k), 0.0);
        for (int i = 0; i < k; ++i) {
            z[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])];
            for (int j = 0; j < k; ++j)
                a[static_cast<std::size_t>(i) * k + j] =
                    gram[static_cast<std::size_t>(set[static_cast<std::size_t>(i)]) * kNotes +
                         set[static_cast<std::size_t>(j)]] +
                    (i == j ? 1e-9 : 0.0);
        }
        return SolveSpd(a, z, k);
    };
    for (int outer = 0; outer < 3 * kNotes; ++outer) {
        int best = -1;
        double most = 1e-10;
        for (int n = 0; n < kNotes; ++n) {
            if (passive[static_cast<std::size_t>(n)]) continue;
            const double g = gradient(n);
            if (g > most) {
                most = g;
                best = n;
            }
        }
        if (best < 0) break;
        passive[static_cast<std::size_t>(best)] = true;
        set.push_back(best);
        for (int inner = 0; inner < 3 * kNotes; ++inner) {
            if (!solve()) {
                // Dependent on what is in already: leave it out.
                passive[static_cast<std::size_t>(set.back())] = false;
                set.pop_back();
                return;
            }
            bool allPositive = true;
            double alpha = 1.0;
            for (std::size_t i = 0; i < set.size(); ++i) {
                if (z[i] > 0) continue;
                allPositive = false;
                const double xi = x[static_cast<std::size_t>(set[i])];
                alpha = std::min(alpha, xi / std::max(xi - z[i], 1e-300));
            }
            if (allPositive) {
                for (std::size_t i = 0; i < set.size(); ++i) x[static_cast<std::size_t>(set[i])] = z[i];
                break;
            }
            // Step towards z as far as stays non-negative; drop what reached 0.
            std::vector<int> kept;
            for (std::size_t i = 0; i < set.size(); ++i) {
                double& xi = x[static_cast<std::size_t>(set[i])];
                xi += alpha * (z[i] - xi);
                if (xi > 1e-12) {
                    kept.push_back(set[i]);
                } else {
                    xi = 0;
                    passive[static_cast<std::size_t>(set[i])] = false;
                }
            }
            set = kept;
            if (set.empty()) break;
        }
    }
}

ChordFinder::ChordFinder(double rate) : state_(rate >= 8000 && rate < 1e6 ? std::make_unique<State>(rate) : nullptr) {}

ChordFinder::~ChordFinder() = default;

void ChordFinder::push(const float* mono, std::size_t frames) {
    if (!state_ || mono == nullptr) return;
    State& s = *state_;
    s.pushed += frames;
    s.pending.insert(s.pending.end(), mono, mono + frames);
    while (s.pending.size() - s.head >= s.size) {
        s.analyse(s.pending.data() + s.head);
        s.head += s.hop;
    }
    if (s.head > s.size * 4) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.head));
        s.head = 0;
    }
}

std::vector<ChordSegment> ChordFinder::finish(const std::vector<double>& beats) {
    std::vector<ChordSegment> out;
    if (!state_) return out;
    State& s = *state_;
    const double length = static_cast<double>(s.pushed) / s.rate;
    if (length <= 0) return out;
    // The units a chord holds for: from 0 to the first beat, beat to beat,
    // the last beat to the end; or half seconds.
    // Before the first beat and after the last (the music starting, a last
    // chord fading), units as long as the beats' median spacing.
    std::vector<double> edges = {0.0};
    if (beats.size() >= 2) {
        std::vector<double> spacing;
        for (std::size_t i = 1; i < beats.size(); ++i) spacing.push_back(beats[i] - beats[i - 1]);
        std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2),
                         spacing.end());
        const double unit = std::max(spacing[spacing.size() / 2], 0.1);
        std::vector<double> before;
        for (double t = beats.front() - unit; t > 1e-3; t -= unit) before.push_back(t);
        edges.insert(edges.end(), before.rbegin(), before.rend());
        for (const double b : beats)
            if (b > edges.back() + 1e-3 && b < length) edges.push_back(b);
        for (double t = edges.back() + unit; t < length - 1e-3; t += unit) edges.push_back(t);
    } else {
        for (double t = kUnitSeconds; t < length; t += kUnitSeconds) edges.push_back(t);
    }
    edges.push_back(length);
    const std::size_t units = edges.size() - 1;
    // A frame stands for the moment at its middle.
    const double hopSeconds = static_cast<double>(s.hop) / s.rate;
    const double middle = static_cast<double>(s.size) / 2 / s.rate;
    // Each unit's scores for the 24 triads (0-11 major from C, 12-23 minor)
    // and "no chord" (24).
    std::vector<std::array<double, 24>> chromas(units);
    std::vector<double> levels(units, 0.0);
    for (std::size_t f = 0; f < s.chromas.size(); ++f) {
        const double t = static_cast<double>(f) * hopSeconds + middle;
        const auto next = std::upper_bound(edges.begin(), edges.end(), t);
        if (next == edges.begin() || next == edges.end()) continue;
        const auto u = static_cast<std::size_t>(next - edges.begin()) - 1;
        for (std::size_t i = 0; i < 24; ++i) chromas[u][i] += s.chromas[f][i];
        levels[u] = std::max(levels[u], static_cast<double>(s.loudness[f]));
    }
    // A unit sounds when its loudest frame is within 40 dB of the piece's
    // median level: a last chord fading out, a reverberation's tail, is no
    // chord once it is that far down.
    std::vector<double> sounding;
    for (const double l : levels)
        if (l > 0) sounding.push_back(l);
    double quiet = 0;
    if (!sounding.empty()) {
        std::nth_element(sounding.begin(), sounding.begin() + static_cast<std::ptrdiff_t>(sounding.size() / 2),
                         sounding.end());
        quiet = sounding[sounding.size() / 2] * kFadedOut;
    }
    std::vector<std::array<double, kChordStates>> score(units);
    for (std::size_t u = 0; u < units; ++u) score[u] = ChordScores(chromas[u], levels[u] > 0 && levels[u] >= quiet);
    // The most likely path: scores as log-likelihoods, a chord rather staying.
    const double stay = std::log(kStay), change = std::log((1 - kStay) / kChangeTo);
    std::vector<std::array<double, kChordStates>> best(units);
    std::vector<std::array<int, kChordStates>> from(units);
    for (int c = 0; c < kChordStates; ++c)
        best[0][static_cast<std::size_t>(c)] = kSharpness * score[0][static_cast<std::size_t>(c)];
    for (std::size_t u = 1; u < units; ++u) {
        int top = 0;
        for (int c = 1; c < kChordStates; ++c)
            if (best[u - 1][static_cast<std::size_t>(c)] > best[u - 1][static_cast<std::size_t>(top)]) top = c;
        for (int c = 0; c < kChordStates; ++c) {
            const double kept = best[u - 1][static_cast<std::size_t>(c)] + stay;
            const double moved = best[u - 1][static_cast<std::size_t>(top)] + change;
            const bool keep = kept >= moved;
            best[u][static_cast<std::size_t>(c)] =
                (keep ? kept : moved) + kSharpness * score[u][static_cast<std::size_t>(c)];
            from[u][static_cast<std::size_t>(c)] = keep ? c : top;
        }
    }
    std::vector<int> path(units);
    int last = 0;
    for (int c = 1; c < kChordStates; ++c)
        if (best[units - 1][static_cast<std::size_t>(c)] > best[units - 1][static_cast<std::size_t>(last)]) last = c;
    for (std::size_t u = units; u-- > 0;) {
        path[u] = last;
        last = from[u][static_cast<std::size_t>(last)];
    }
    // The chords held, each with the bass over its units.
    std::vector<std::array<double, 12>> basses;
    for (std::size_t u = 0; u < units; ++u) {
        Chord chord;
        if (path[u] < kChords) {
            const Kind& kind = kKinds[path[u] / 12];
            chord = Chord{path[u] % 12, kind.minor, kind.kind};
        }
        if (!out.empty() && out.back().chord == chord) {
            out.back().end = edges[u + 1];
        } else {
            out.push_back({edges[u], edges[u + 1], chord});
            basses.emplace_back();
        }
        for (std::size_t i = 0; i < 12; ++i) basses.back()[i] += chromas[u][i];
    }
    // The bass: the chord's tone loudest in the bass, when it is not the root
    // and clearly louder there than the root.
    for (std::size_t i = 0; i < out.size(); ++i) {
        Chord& chord = out[i].chord;
        if (chord.none()) continue;
        const Kind& kind = kKinds[KindOf(chord)];
        const double root = basses[i][static_cast<std::size_t>(chord.root)];
        int loudest = -1;
        double level = 0;
        for (const int t : kind.tones)
            if (t > 0) {
                const int pc = (chord.root + t) % 12;
                if (basses[i][static_cast<std::size_t>(pc)] > level) {
                    level = basses[i][static_cast<std::size_t>(pc)];
                    loudest = pc;
                }
            }
        if (loudest >= 0 && level > kBassOverRoot * root) chord.bass = loudest;
    }
    return out;
}

std::vector<ChordSegment> ChordFinder::finishWithAlternatives(const std::vector<double>& beats) {
    std::vector<ChordSegment> out = finish(beats);
    if (!state_) return out;
    const State& s = *state_;
    const double hopSeconds = static_cast<double>(s.hop) / s.rate;
    const double middle = static_cast<double>(s.size) / 2 / s.rate;
    // Each segment's chroma over its frames, scored as one unit: the chords
    // that come next to the one held, no chord among them.
    std::vector<std::array<double, 24>> chromas(out.size());
    for (std::size_t f = 0; f < s.chromas.size(); ++f) {
        const double t = static_cast<double>(f) * hopSeconds + middle;
        const auto after =
            std::upper_bound(out.begin(), out.end(), t, [](double at, const ChordSegment& c) { return at < c.start; });
        if (after == out.begin()) continue;
        const auto i = static_cast<std::size_t>(after - out.begin()) - 1;
        if (t >= out[i].end) continue;
        for (std::size_t k = 0; k < 24; ++k) chromas[i][k] += s.chromas[f][k];
    }
    constexpr std::size_t kAlternatives = 3;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::array<double, kChordStates> score = ChordScores(chromas[i], true);
        std::array<int, kChordStates> order{};
        for (int c = 0; c < kChordStates; ++c) order[static_cast<std::size_t>(c)] = c;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return score[static_cast<std::size_t>(a)] > score[static_cast<std::size_t>(b)];
        });
        Chord held = out[i].chord;
        held.bass = -1;
        for (const int c : order) {
            Chord chord;
            if (c < kChords) chord = Chord{c % 12, kKinds[c / 12].minor, kKinds[c / 12].kind};
            if (chord == held) continue;
            out[i].alternatives.push_back(chord);
            if (out[i].alternatives.size() == kAlternatives) break;
        }
    }
    return out;
}

std::vector<double> ChordFinder::changeAtBeats(const std::vector<double>& beats) const {
    std::vector<double> change(beats.size(), 0.0);
    if (!state_ || beats.size() < 2) return change;
    const State& s = *state_;
    const double hopSeconds = static_cast<double>(s.hop) / s.rate;
    const double middle = static_cast<double>(s.size) / 2 / s.rate;
    // Each beat's chroma, from it to the next (the last as long as the one before).
    std::vector<std::array<double, 24>> chroma(beats.size());
    for (std::size_t f = 0; f < s.chromas.size(); ++f) {
        const double t = static_cast<double>(f) * hopSeconds + middle;
        const auto next = std::upper_bound(beats.begin(), beats.end(), t);
        if (next == beats.begin()) continue;
        const auto b = static_cast<std::size_t>(next - beats.begin()) - 1;
        if (next == beats.end() && t >= beats.back() + (beats.back() - beats[beats.size() - 2])) continue;
        for (int i = 0; i < 24; ++i)
            chroma[b][static_cast<std::size_t>(i)] += s.chromas[f][static_cast<std::size_t>(i)];
    }
    // The chords each beat sounds like, as likelihoods (as the path through
    // the chords weighs them), and how far apart two beats' are: a bass line
    // moving from a chord's root to its fifth changes little, a new chord much.
    std::vector<std::array<double, kStates>> likely(beats.size());
    for (std::size_t b = 0; b < beats.size(); ++b) {
        const std::array<double, kStates> score = TriadScores(chroma[b], true);
        double top = *std::max_element(score.begin(), score.end()), sum = 0;
        for (int c = 0; c < kStates; ++c) {
            likely[b][static_cast<std::size_t>(c)] = std::exp(kSharpness * (score[static_cast<std::size_t>(c)] - top));
            sum += likely[b][static_cast<std::size_t>(c)];
        }
        for (double& p : likely[b]) p /= sum;
    }
    for (std::size_t b = 1; b < beats.size(); ++b) {
        double same = 0;
        for (int c = 0; c < kStates; ++c)
            same += std::sqrt(likely[b - 1][static_cast<std::size_t>(c)] * likely[b][static_cast<std::size_t>(c)]);
        change[b] = 1 - same;
    }
    return change;
}

std::string ChordLabels(const std::vector<ChordSegment>& segments) {
    std::vector<practice::Label> labels;
    for (const ChordSegment& s : segments) labels.push_back({s.start, s.end, ChordLabel(s.chord)});
    return practice::FormatLabels(labels);
}

}  // namespace velnoria::analysis
