/*
 * Runs a song's finders over one reading of the sound, and turns their results into plain numbers
 * for the library and back. FinderRun's constructor first reads back what was kept under matching
 * versions; the finders left to run then get the sound through start and push, and finish lets
 * them store and keep their results in list order. They share one Findings: a finder reads its
 * inputs' results there and writes its own, whether the inputs were restored or freshly found.
 * That is why an input has to stand before its taker in the list, and why start comes before push
 * and finish when a running finder listens.
 */
#include "analysis/finders.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace velnoria::analysis {

namespace {

// NaN and infinity fail, an empty list passes. The restores below rely on this before casting
// doubles to int, which is undefined for NaN or a value out of range.
bool Finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// The beats as pairs of numbers: the time, the beat's place in its bar.
std::vector<double> BeatPairs(const BeatGrid& grid) {
    std::vector<double> pairs;
    pairs.reserve(grid.times.size() * 2);
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        pairs.push_back(grid.times[i]);
        // A beat with no place in its bar is written as 0, so the list stays at two numbers a beat
        // and ReadBeats can step through it in twos.
        pairs.push_back(i < grid.beatInBar.size() ? grid.beatInBar[i] : 0);
    }
    return pairs;
}

// The beats back from BeatPairs, with the bar length and the tempo.
bool ReadBeats(const KeptResult& kept, BeatGrid& grid) {
    // The grid is not touched until these checks pass. An odd count would leave the last beat
    // without its place; an empty list is accepted and gives a grid without beats.
    if (!kept.whole || !kept.real || kept.numbers.size() % 2 != 0 || !Finite(kept.numbers)) return false;
    // Starting from a fresh grid also drops any earlier change values, which the pairs do not
    // carry.
    grid = BeatGrid{};
    for (std::size_t i = 0; i < kept.numbers.size(); i += 2) {
        grid.times.push_back(kept.numbers[i]);
        grid.beatInBar.push_back(static_cast<int>(kept.numbers[i + 1]));
    }
    // The beats a bar and, in the tens, the beat's division.
    grid.beatsPerBar = static_cast<int>(*kept.whole % 10);
    // 34 gives division 3 with 4 beats a bar; 24 and a bare 4 both give division 2, since whatever
    // is not 3 in the tens reads as 2. The packing needs beatsPerBar to stay below ten.
    grid.division = *kept.whole / 10 == 3 ? 3 : 2;
    grid.bpm = *kept.real;
    return true;
}

class BeatsFinder : public Finder {
public:
    explicit BeatsFinder(int version) : version_(version) {}
    std::string name() const override { return "beats"; }
    int version() const override { return version_; }
    void initialize(double rate) override { finder_ = std::make_unique<BeatFinder>(rate); }
    void processSamples(const float* mono, std::size_t frames) override { finder_->push(mono, frames); }
    void storeResults(Findings& found) override { found.grid = finder_->finish(); }
    KeptResult keep(const Findings& found) const override {
        KeptResult k;
        k.whole = found.grid.division * 10 + found.grid.beatsPerBar;
        k.real = found.grid.bpm;
        k.numbers = BeatPairs(found.grid);
        // Set even when the list is empty, so FinderRun counts the measures as kept.
        k.measures = found.grid.change;
        return k;
    }
    bool restore(const KeptResult& kept, Findings& found) const override {
        if (!ReadBeats(kept, found.grid)) return false;
        // A result without measures is still good for its beats. FinderRun notes that they are
        // absent and runs this finder again if one that runs asks for them.
        if (kept.measures) {
            // There must be one change value a beat. On false the grid has already been replaced,
            // but this finder then stays set to run and storeResults overwrites it.
            if (kept.measures->size() != found.grid.times.size() || !Finite(*kept.measures)) return false;
            found.grid.change = *kept.measures;
        }
        return true;
    }

private:
    const int version_;
    std::unique_ptr<BeatFinder> finder_;
};

// The numbers of each chord kept: its own six, and three for each of its
// alternatives.
constexpr std::size_t kChordNumbers = 6;
// Three alternatives of three numbers after the chord's own six make 6 + 3 * 3 = 15. A change here
// changes the layout that ChordsFinder::restore recognises by this very number.
constexpr std::size_t kAlternativesKept = 3;
constexpr std::size_t kChordWithAlternatives = kChordNumbers + 3 * kAlternativesKept;

// A chord's alternatives as numbers (root, minor, kind; a root of -2 for
// none), and back.
void KeepAlternatives(const std::vector<Chord>& alternatives, std::vector<double>& numbers) {
    // Nine numbers are written however many alternatives there are, so a chord's place in the list
    // is a plain multiple of fifteen. Alternatives past the third are dropped, and an
    // alternative's bass is not kept.
    for (std::size_t a = 0; a < kAlternativesKept; ++a) {
        if (a < alternatives.size()) {
            const Chord& c = alternatives[a];
            numbers.insert(numbers.end(), {static_cast<double>(c.root), c.minor ? 1.0 : 0.0,
                                           static_cast<double>(static_cast<int>(c.kind))});
        } else {
            // -1 would not do as the filler, because it is a valid root meaning "no chord".
            numbers.insert(numbers.end(), {-2.0, 0.0, 0.0});
        }
    }
}

// Appends to the list it is given, so the caller passes an empty one; on false it may already hold
// some entries. An empty slot is skipped and does not end the reading.
bool ReadAlternatives(const double* numbers, std::vector<Chord>& alternatives) {
    for (std::size_t a = 0; a < kAlternativesKept; ++a) {
        const int root = static_cast<int>(numbers[a * 3]);
        const int kind = static_cast<int>(numbers[a * 3 + 2]);
        if (root == -2) continue;
        // The range stops at SusFour, so HalfDiminished, which the chord finder does not give, is
        // refused here as in ChordsFinder::restore.
        if (root < -1 || root > 11 || kind < 0 || kind > static_cast<int>(ChordKind::SusFour)) return false;
        alternatives.push_back({root, numbers[a * 3 + 1] != 0, static_cast<ChordKind>(kind)});
    }
    return true;
}

class ChordsFinder : public Finder {
public:
    explicit ChordsFinder(int version) : version_(version) {}
    std::string name() const override { return "chords"; }
    int version() const override { return version_; }
    // The beat times are needed but not the beats' change values, so beats kept without measures
    // need not run again for this finder.
    std::vector<Input> inputs() const override { return {{"beats", false}}; }
    void initialize(double rate) override { finder_ = std::make_unique<ChordFinder>(rate); }
    void processSamples(const float* mono, std::size_t frames) override { finder_->push(mono, frames); }
    void storeResults(Findings& found) override {
        // Both calls take the times in found.grid, so the beats must be stored or restored by now.
        // The harmony then lines up with the beats by index, as PlaceBars receives them.
        found.harmony = finder_->changeAtBeats(found.grid.times);
        found.music.chords = finder_->finishWithAlternatives(found.grid.times);
    }
    // Each chord as fifteen numbers (the whole number): start, end, root (-1
    // for none), minor, its kind (ChordKind), its bass (-1 for the root) and
    // its alternatives; kept before the alternatives, six, and before the
    // kinds, four: start, end, root, minor.
    KeptResult keep(const Findings& found) const override {
        KeptResult k;
        // The count of numbers a chord doubles as the mark of the layout, which restore reads to
        // tell the three layouts apart.
        k.whole = kChordWithAlternatives;
        for (const ChordSegment& c : found.music.chords) {
            k.numbers.insert(k.numbers.end(),
                             {c.start, c.end, static_cast<double>(c.chord.root), c.chord.minor ? 1.0 : 0.0,
                              static_cast<double>(static_cast<int>(c.chord.kind)), static_cast<double>(c.chord.bass)});
            KeepAlternatives(c.alternatives, k.numbers);
        }
        k.measures = found.harmony;
        return k;
    }
    bool restore(const KeptResult& kept, Findings& found) const override {
        // An absent whole number equals neither constant, so it falls through to the four-number
        // layout.
        const std::size_t each = kept.whole == kChordWithAlternatives ? kChordWithAlternatives
                                 : kept.whole == kChordNumbers        ? kChordNumbers
                                                                      : 4;
        // Whole groups only, which keeps the fixed offsets below inside the list: 30 numbers at
        // fifteen each are two chords, 31 are refused.
        if (kept.numbers.size() % each != 0 || !Finite(kept.numbers)) return false;
        if (kept.measures && !Finite(*kept.measures)) return false;
        // Filled apart from found, so a bad chord halfway through leaves the earlier findings as
        // they were.
        std::vector<ChordSegment> chords;
        for (std::size_t i = 0; i < kept.numbers.size(); i += each) {
            const int root = static_cast<int>(kept.numbers[i + 2]);
            // The four-number layout has no kind or bass, so its chords read as plain triads on
            // their root.
            const int kind = each == 4 ? 0 : static_cast<int>(kept.numbers[i + 4]);
            const int bass = each == 4 ? -1 : static_cast<int>(kept.numbers[i + 5]);
            if (root < -1 || root > 11 || kind < 0 || kind > static_cast<int>(ChordKind::SusFour) || bass < -1 ||
                bass > 11)
                return false;
            chords.push_back({kept.numbers[i],
                              kept.numbers[i + 1],
                              {root, kept.numbers[i + 3] != 0, static_cast<ChordKind>(kind), bass}});
            if (each == kChordWithAlternatives &&
                !ReadAlternatives(kept.numbers.data() + i + kChordNumbers, chords.back().alternatives))
                return false;
        }
        found.music.chords = std::move(chords);
        // Missing harmony is left empty and does not fail the chords; FinderRun runs this finder
        // again when the bars need it.
        found.harmony = kept.measures.value_or(std::vector<double>{});
        return true;
    }

private:
    const int version_;
    std::unique_ptr<ChordFinder> finder_;
};

class BarsFinder : public Finder {
public:
    explicit BarsFinder(int version) : version_(version) {}
    std::string name() const override { return "bars"; }
    int version() const override { return version_; }
    // Both inputs ask for measures: the bars are placed from the spectral change in the grid and
    // from the harmony. If either was not kept, its finder runs again whenever this one runs.
    std::vector<Input> inputs() const override { return {{"beats", true}, {"chords", true}}; }
    bool listens() const override { return false; }
    void storeResults(Findings& found) override {
        // The bars are placed on a copy, so found.grid stays as the beats finder left it.
        found.music.beats = found.grid;
        PlaceBars(found.music.beats, found.harmony);
    }
    KeptResult keep(const Findings& found) const override {
        KeptResult k;
        k.whole = found.music.beats.division * 10 + found.music.beats.beatsPerBar;
        k.real = found.music.beats.bpm;
        k.numbers = BeatPairs(found.music.beats);
        return k;
    }
    bool restore(const KeptResult& kept, Findings& found) const override { return ReadBeats(kept, found.music.beats); }

private:
    const int version_;
};

class KeysFinder : public Finder {
public:
    explicit KeysFinder(int version) : version_(version) {}
    std::string name() const override { return "key"; }
    int version() const override { return version_; }
    std::vector<Input> inputs() const override { return {{"chords", false}}; }
    void initialize(double rate) override { finder_ = std::make_unique<KeyFinder>(rate); }
    void processSamples(const float* mono, std::size_t frames) override { finder_->push(mono, frames); }
    void storeResults(Findings& found) override { found.music.key = finder_->finish(found.music.chords); }
    // The tonic, and 1 for minor; neither for no key.
    KeptResult keep(const Findings& found) const override {
        // Both fields left empty is a result in its own right: restore takes it as "no key" and
        // succeeds, so a song without a key is not searched again. A minor is kept as 9 and 1.
        KeptResult k;
        if (found.music.key) {
            k.whole = found.music.key->tonic;
            k.real = found.music.key->minor ? 1.0 : 0.0;
        }
        return k;
    }
    bool restore(const KeptResult& kept, Findings& found) const override {
        if (!kept.whole) {
            found.music.key.reset();
            return true;
        }
        // A tonic without its mode is refused, since a missing real number cannot tell major from
        // minor.
        if (*kept.whole < 0 || *kept.whole > 11 || !kept.real) return false;
        found.music.key = Key{static_cast<int>(*kept.whole), *kept.real != 0};
        return true;
    }

private:
    const int version_;
    std::unique_ptr<KeyFinder> finder_;
};

// The levels packed (PackLevels), the frames as the whole number and the
// tuning as the real one.
class NotesFinder : public Finder {
public:
    explicit NotesFinder(int version) : version_(version) {}
    std::string name() const override { return "notes"; }
    int version() const override { return version_; }
    void initialize(double rate) override { finder_ = std::make_unique<NoteFinder>(rate); }
    void processSamples(const float* mono, std::size_t frames) override { finder_->push(mono, frames); }
    void storeResults(Findings& found) override { found.music.notes = finder_->finish(); }
    KeptResult keep(const Findings& found) const override {
        KeptResult k;
        k.whole = static_cast<std::int64_t>(found.music.notes.frames());
        k.real = found.music.notes.tuningCents;
        k.numbers = PackLevels(found.music.notes.levels);
        return k;
    }
    bool restore(const KeptResult& kept, Findings& found) const override {
        // The tuning lies within half a semitone either way, 50 cents; further off, the sound
        // would be nearer the next note. The frame count must not be negative, as it is cast to an
        // unsigned size below.
        if (!kept.whole || !kept.real || *kept.whole < 0 || !std::isfinite(*kept.real) || std::abs(*kept.real) > 50)
            return false;
        // The frame count times the notes a frame is the number of levels expected from the
        // unpacking.
        std::optional<std::vector<std::uint8_t>> levels =
            UnpackLevels(kept.numbers, static_cast<std::size_t>(*kept.whole) * NoteSalience::kNotes);
        if (!levels) return false;
        found.music.notes.levels = std::move(*levels);
        found.music.notes.tuningCents = *kept.real;
        return true;
    }

private:
    const int version_;
    std::unique_ptr<NoteFinder> finder_;
};

}  // namespace

// The order is part of the contract: chords take beats, bars take both, and key takes chords. A
// new finder goes after whatever it names in inputs().
FinderList MusicFinders(const FinderVersions& versions) {
    FinderList list;
    list.push_back(std::make_unique<BeatsFinder>(versions.beats));
    list.push_back(std::make_unique<ChordsFinder>(versions.chords));
    list.push_back(std::make_unique<BarsFinder>(versions.bars));
    list.push_back(std::make_unique<KeysFinder>(versions.key));
    list.push_back(std::make_unique<NotesFinder>(versions.notes));
    return list;
}

// Three passes decide what runs: build the versions text of each finder, restore what matches it,
// then switch back on the finders whose missing measures are needed.
FinderRun::FinderRun(FinderList finders, const KeptResults& kept) : finders_(std::move(finders)) {
    const std::size_t n = finders_.size();
    // Gives n for a name not in the list, which the j >= i test below turns away along with inputs
    // that come too late.
    const auto index = [&](const std::string& name) {
        std::size_t i = 0;
        while (i < n && finders_[i]->name() != name) ++i;
        return i;
    };
    // Each finder's versions: its own and those of every finder before it
    // whose results reach it.
    std::vector<std::vector<bool>> reaches(n, std::vector<bool>(n, false));
    for (std::size_t i = 0; i < n; ++i) {
        reaches[i][i] = true;
        for (const Finder::Input& in : finders_[i]->inputs()) {
            const std::size_t j = index(in.finder);
            assert(j < i && "an input comes before the finder that takes it");
            if (j >= i) continue;
            // Row j is already complete because j < i, so copying it brings in indirect inputs
            // too. Key names only the chords, yet its text at the default versions is "beats=4
            // chords=3 key=3"; a new beats version so reruns chords, bars and key, but not notes.
            for (std::size_t k = 0; k < n; ++k)
                if (reaches[j][k]) reaches[i][k] = true;
        }
        std::string text;
        for (std::size_t k = 0; k < n; ++k) {
            if (!reaches[i][k]) continue;
            if (!text.empty()) text += ' ';
            text += finders_[k]->name() + "=" + std::to_string(finders_[k]->version());
        }
        versions_.push_back(std::move(text));
    }
    // What is kept under today's versions is read back.
    std::vector<bool> measured(n, false);
    // Running is the default; a finder is let off only when its result is found, its versions text
    // is equal and restore succeeds.
    runs_.assign(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = kept.find(finders_[i]->name());
        if (it == kept.end() || it->second.versions != versions_[i]) continue;
        if (!finders_[i]->restore(it->second, found_)) continue;
        runs_[i] = false;
        measured[i] = it->second.measures.has_value();
    }
    // A finder that runs and needs what one before it measured, which was
    // not kept, has that one run again too (finding what it found before).
    for (std::size_t i = n; i-- > 0;) {
        if (!runs_[i]) continue;
        for (const Finder::Input& in : finders_[i]->inputs()) {
            const std::size_t j = index(in.finder);
            if (j < i && in.measures && !runs_[j] && !measured[j]) runs_[j] = true;
        }
    }
}

bool FinderRun::runs(const std::string& finder) const {
    for (std::size_t i = 0; i < finders_.size(); ++i)
        if (finders_[i]->name() == finder) return runs_[i];
    return false;
}

bool FinderRun::listens() const {
    for (std::size_t i = 0; i < finders_.size(); ++i)
        if (runs_[i] && finders_[i]->listens()) return true;
    return false;
}

void FinderRun::start(double rate) {
    started_ = true;
    // Finders that do not run are never given their inner finder, so push has to skip them by the
    // same test.
    for (std::size_t i = 0; i < finders_.size(); ++i)
        if (runs_[i] && finders_[i]->listens()) finders_[i]->initialize(rate);
}

void FinderRun::push(const float* mono, std::size_t frames) {
    for (std::size_t i = 0; i < finders_.size(); ++i)
        if (runs_[i] && finders_[i]->listens()) finders_[i]->processSamples(mono, frames);
}

Analysed FinderRun::finish() {
    Analysed out;
    // Without start the listening finders have no inner finder to finish with. The empty result
    // also leaves out what was restored.
    if (listens() && !started_) return out;
    for (std::size_t i = 0; i < finders_.size(); ++i) {
        if (!runs_[i]) continue;
        // By this turn the inputs are in found_, either read back by the constructor or stored
        // earlier in this loop.
        finders_[i]->storeResults(found_);
        KeptResult k = finders_[i]->keep(found_);
        // keep() leaves the versions empty; the text set here is what a later run compares with
        // its own.
        k.versions = versions_[i];
        out.fresh.emplace(finders_[i]->name(), std::move(k));
    }
    // The music holds restored and new parts together, while fresh has just the results of the
    // finders that ran.
    out.music = found_.music;
    return out;
}

}  // namespace velnoria::analysis
