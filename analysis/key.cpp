#include "analysis/key.h"

#include <dsp/keydetection/GetKeyMode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace velnoria::analysis {

namespace {

constexpr const char* kMajorNames[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
constexpr const char* kMinorNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};
// Seconds the chromagram is averaged over, and the median over the keys found.
constexpr double kAverage = 10, kMedian = 10;
// Below this level a block is silence and says nothing of the key.
constexpr double kQuiet = 1e-4;
// A block tells its key when the best key's correlation with the
// chromagram is at least this: a cadence's blocks come to 0.55 - 0.8, noise's
// to 0.3 - 0.5, and a lone note's (which belongs to many keys) to about 0.4.
constexpr double kClearStrength = 0.55;
// The piece has a key when at least this share of its sounding blocks told one.
constexpr double kClearShare = 0.25;
// Chords over this share of the piece name its key by themselves.
constexpr double kChordsShare = 0.6;

// How much a chord held counts for a key, by its function there: the tonic;
// the subdominant and the dominant; the other chords of the scale (in minor,
// those of the natural minor); the mediant of a major key and the major
// subdominant of a minor one (from the melodic minor); a chord from outside
// the key.
constexpr double kTonic = 1.0, kPrimary = 0.7, kSecondary = 0.5, kMediant = 0.3, kForeign = -0.3;
// The key's tonic with the other third (a power chord on the tonic heard as
// major, a minor piece's major last chord): a little of the key's, not
// foreign; and the first or last chord on the tonic so adds this share.
constexpr double kOtherThird = 0.5;
// What the first and the last chord add, each, when it is the key's tonic.
constexpr double kEndsOnTonic = 0.1;

}  // namespace

std::string KeyName(const Key& key) {
    const int t = ((key.tonic % 12) + 12) % 12;
    return std::string(key.minor ? kMinorNames[t] : kMajorNames[t]) + (key.minor ? " minor" : " major");
}

struct KeyFinder::State {
    explicit State(double rate) : detector(static_cast<int>(std::lround(rate)), 440.0f, kAverage, kMedian) {
        block.resize(detector.getBlockSize());
        hop = detector.getHopSize();
    }
    GetKeyMode detector;
    std::vector<double> block;
    std::size_t hop = 0;
    std::vector<float> pending;
    std::size_t head = 0;
    // How often each key was told clearly (1-12 major from C, 13-24 minor
    // from C), of how many blocks with sound.
    std::array<int, 25> found{};
    int sounding = 0;
};

KeyFinder::KeyFinder(double rate) : state_(rate >= 8000 && rate < 1e6 ? std::make_unique<State>(rate) : nullptr) {}

KeyFinder::~KeyFinder() = default;

void KeyFinder::push(const float* mono, std::size_t frames) {
    if (!state_ || !mono) return;
    State& s = *state_;
    s.pending.insert(s.pending.end(), mono, mono + frames);
    const std::size_t size = s.block.size();
    while (s.pending.size() - s.head >= size) {
        double level = 0;
        for (std::size_t i = 0; i < size; ++i) {
            s.block[i] = s.pending[s.head + i];
            level = std::max(level, std::fabs(s.block[i]));
        }
        const int key = s.detector.process(s.block.data());
        if (level > kQuiet) {
            ++s.sounding;
            const double* strengths = s.detector.getKeyStrengths();
            const bool clear = *std::max_element(strengths, strengths + 24) >= kClearStrength;
            if (clear && key >= 1 && key <= 24) ++s.found[static_cast<std::size_t>(key)];
        }
        s.head += s.hop;
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.head));
    s.head = 0;
}

std::optional<Key> KeyOfChords(const std::vector<ChordSegment>& chords) {
    // How well a chord (semitones from the key's tonic to its root, minor or
    // not) fits a major and a minor key.
    auto fit = [](int degree, bool minor, bool inMinor) {
        struct Function {
            int degree;
            bool minor;
            double weight;
        };
        // The tonic with the other third (a minor piece's major last chord, a
        // power chord on the tonic heard as major) still belongs to the key.
        static constexpr Function kMajor[] = {{0, false, kTonic},    {5, false, kPrimary},  {7, false, kPrimary},
                                              {2, true, kSecondary}, {9, true, kSecondary}, {4, true, kMediant},
                                              {0, true, kOtherThird}};
        static constexpr Function kMinor[] = {{0, true, kTonic},       {5, true, kPrimary},    {7, false, kPrimary},
                                              {7, true, kSecondary},   {8, false, kSecondary}, {3, false, kSecondary},
                                              {10, false, kSecondary}, {5, false, kMediant},   {0, false, kOtherThird}};
        for (const Function& f : inMinor ? std::span<const Function>(kMinor) : std::span<const Function>(kMajor))
            if (f.degree == degree && f.minor == minor) return f.weight;
        return kForeign;
    };
    double total = 0;
    const ChordSegment* first = nullptr;
    const ChordSegment* last = nullptr;
    int sounding = 0;
    for (const ChordSegment& s : chords)
        if (!s.chord.none()) {
            total += s.end - s.start;
            if (!first) first = &s;
            last = &s;
            ++sounding;
        }
    if (sounding < 2 || !(total > 0)) return std::nullopt;
    // A piece that changes key is in the key it starts in: each chord counts
    // less the later it comes, by e every half of the piece.
    const double from = first->start, half = std::max((last->end - first->start) / 2, 1e-3);
    const auto early = [&](const ChordSegment& s) { return std::exp(-(s.start - from) / half); };
    total = 0;
    for (const ChordSegment& s : chords)
        if (!s.chord.none()) total += (s.end - s.start) * early(s);
    std::optional<Key> best;
    double bestScore = 0;
    for (int k = 0; k < 24; ++k) {
        const Key key{k % 12, k >= 12};
        double score = 0;
        for (const ChordSegment& s : chords)
            if (!s.chord.none())
                score +=
                    (s.end - s.start) * early(s) * fit((s.chord.root - key.tonic + 12) % 12, s.chord.minor, key.minor);
        score /= total;
        for (const ChordSegment* end : {first, last})
            if (end->chord.root == key.tonic)
                score += end->chord.minor == key.minor ? kEndsOnTonic : kEndsOnTonic * kOtherThird;
        if (!best || score > bestScore) {
            best = key;
            bestScore = score;
        }
    }
    return best;
}

std::optional<Key> KeyFinder::finish(const std::vector<ChordSegment>& chords) {
    if (!state_) return std::nullopt;
    const std::array<int, 25>& found = state_->found;
    int told = 0;
    for (int n : found) told += n;
    // Chords that name a key over most of a piece that sounds name it,
    // however unclear the detector was (a piece drifting in tempo, a sparse solo part).
    double sounding = 0, length = 0;
    for (const ChordSegment& s : chords) {
        length = std::max(length, s.end);
        if (!s.chord.none()) sounding += s.end - s.start;
    }
    if (state_->sounding > 0 && length > 0 && sounding >= kChordsShare * length)
        if (const std::optional<Key> fitting = KeyOfChords(chords)) return fitting;
    if (told == 0 || told < kClearShare * state_->sounding) return std::nullopt;
    if (const std::optional<Key> fitting = KeyOfChords(chords)) return fitting;
    const auto best = std::max_element(found.begin() + 1, found.end());
    const int index = static_cast<int>(best - found.begin());
    return Key{(index - 1) % 12, index > 12};
}

std::optional<Key> FindKey(const float* mono, std::size_t frames, double rate) {
    KeyFinder finder(rate);
    finder.push(mono, frames);
    return finder.finish();
}

}  // namespace velnoria::analysis
