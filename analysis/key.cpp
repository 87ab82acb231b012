#include "analysis/key.h"

#include <dsp/keydetection/GetKeyMode.h>

#include <algorithm>
#include <array>
#include <cmath>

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

std::optional<Key> KeyFinder::finish() {
    if (!state_) return std::nullopt;
    const std::array<int, 25>& found = state_->found;
    int told = 0;
    for (int n : found) told += n;
    if (told == 0 || told < kClearShare * state_->sounding) return std::nullopt;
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
