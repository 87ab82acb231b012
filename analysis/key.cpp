#include "analysis/key.h"

#include <dsp/keydetection/GetKeyMode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// The key regions: a change of key costs as much as this many bars that fit
// the new key wholly better; a key holds at least this many bars; and it fits
// them by at least this much a bar better than the key before it. Where no
// bars are known, a bar is this many seconds.
constexpr double kChangeCost = 2.0;
constexpr int kLeastBars = 8;
constexpr double kClearlyBetter = 0.25;
constexpr double kBarSeconds = 2.0;

// How well a chord (semitones from the key's tonic to its root, minor or
// not) fits a major and a minor key.
double Fit(int degree, bool minor, bool inMinor) {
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
}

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
                    (s.end - s.start) * early(s) * Fit((s.chord.root - key.tonic + 12) % 12, s.chord.minor, key.minor);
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

std::vector<KeyRegion> KeyRegions(const std::vector<ChordSegment>& chords, const std::vector<double>& barStarts,
                                  const std::optional<Key>& songKey) {
    if (!songKey) return {};
    const Key first{((songKey->tonic % 12) + 12) % 12, songKey->minor};
    double end = 0;
    for (const ChordSegment& c : chords) end = std::max(end, c.end);
    // The bars, from 0 (before the first bar, a bar of its own) to the last chord's end.
    std::vector<double> starts;
    if (barStarts.empty()) {
        for (double t = 0; t < end; t += kBarSeconds) starts.push_back(t);
    } else {
        if (barStarts.front() > 0) starts.push_back(0);
        for (double t : barStarts)
            if (starts.empty() || t > starts.back()) starts.push_back(t);
        while (!starts.empty() && starts.back() >= end && starts.size() > 1) starts.pop_back();
    }
    const std::size_t bars = starts.size();
    if (bars == 0) return {KeyRegion{0, first}};
    std::vector<double> ends(starts.begin() + 1, starts.end());
    ends.push_back(std::max(end, starts.back() + kBarSeconds));
    // How well each bar's chords fit each key (0 .. 11 major from C, 12 .. 23 minor).
    std::vector<std::array<double, 24>> fits(bars);
    std::size_t from = 0;
    for (std::size_t b = 0; b < bars; ++b) {
        fits[b].fill(0);
        const double length = ends[b] - starts[b];
        if (!(length > 0)) continue;
        while (from < chords.size() && chords[from].end <= starts[b]) ++from;
        for (std::size_t i = from; i < chords.size() && chords[i].start < ends[b]; ++i) {
            const ChordSegment& c = chords[i];
            const double share = (std::min(c.end, ends[b]) - std::max(c.start, starts[b])) / length;
            if (c.chord.none() || !(share > 0)) continue;
            for (int k = 0; k < 24; ++k)
                fits[b][static_cast<std::size_t>(k)] +=
                    share * Fit((c.chord.root - k % 12 + 12) % 12, c.chord.minor, k >= 12);
        }
    }
    // The path through the bars' keys that fits best, from the song's key on.
    const auto index = [](const Key& k) { return static_cast<std::size_t>(k.tonic + (k.minor ? 12 : 0)); };
    constexpr double kNever = -1e300;
    std::vector<std::array<std::uint8_t, 24>> came(bars);
    std::array<double, 24> score;
    score.fill(kNever);
    score[index(first)] = fits[0][index(first)];
    for (std::size_t b = 1; b < bars; ++b) {
        const std::size_t best = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
        std::array<double, 24> next;
        for (std::size_t k = 0; k < 24; ++k) {
            const bool change = score[best] - kChangeCost > score[k];
            came[b][k] = static_cast<std::uint8_t>(change ? best : k);
            next[k] = (change ? score[best] - kChangeCost : score[k]) + fits[b][k];
        }
        score = next;
    }
    std::vector<std::size_t> path(bars);
    path[bars - 1] = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    for (std::size_t b = bars - 1; b > 0; --b) path[b - 1] = came[b][path[b]];
    // The path's keys, each from its first bar; those too short or not
    // clearly better than the key before them go back to it.
    struct Span {
        std::size_t bar;
        std::size_t key;
    };
    std::vector<Span> spans;
    for (std::size_t b = 0; b < bars; ++b)
        if (spans.empty() || spans.back().key != path[b]) spans.push_back({b, path[b]});
    const auto length = [&](std::size_t i) { return (i + 1 < spans.size() ? spans[i + 1].bar : bars) - spans[i].bar; };
    const auto better = [&](std::size_t i) {
        double sum = 0;
        for (std::size_t b = spans[i].bar; b < spans[i].bar + length(i); ++b)
            sum += fits[b][spans[i].key] - fits[b][spans[i - 1].key];
        return sum / static_cast<double>(length(i));
    };
    for (;;) {
        // The weakest of the changes that do not hold: the shortest first.
        std::size_t weakest = 0;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            const bool holds = length(i) >= kLeastBars && length(i - 1) >= kLeastBars && better(i) >= kClearlyBetter;
            if (!holds && (weakest == 0 || length(i) < length(weakest))) weakest = i;
        }
        if (weakest == 0) break;
        spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(weakest));
        // The key after it may now be the key before it.
        if (weakest < spans.size() && spans[weakest].key == spans[weakest - 1].key)
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
    std::vector<KeyRegion> out;
    for (const Span& s : spans)
        out.push_back({out.empty() ? 0.0 : starts[s.bar], Key{static_cast<int>(s.key % 12), s.key >= 12}});
    return out;
}

std::optional<Key> FindKey(const float* mono, std::size_t frames, double rate) {
    KeyFinder finder(rate);
    finder.push(mono, frames);
    return finder.finish();
}

}  // namespace velnoria::analysis
