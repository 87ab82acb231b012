/*
 * Lays a musician's own beats and chords over what was found in a song, and makes those
 * corrections from edits, taps, typed chord names and label files. Corrected does the merging: a
 * corrected beat grid replaces the found one whole, while chords are laid in one span at a time.
 * The grid edits copy the grid they are given and recount its bars through CountBarsFrom, except
 * MoveBeat, which only shifts times. WithChordAt yields the chord list that Corrected later
 * applies. The readers of names and label files hand back either a result or a reason in `why`.
 * Beat times are taken to be ascending throughout.
 */
#include "practice/MusicCorrections.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

namespace velnoria::practice {

using analysis::BeatGrid;
using analysis::Chord;
using analysis::ChordKind;
using analysis::ChordSegment;
using analysis::SongMusic;

// Times and tempo are compared exactly, with no tolerance, so a grid worked out again with
// different rounding counts as another grid.
bool SameGrid(const BeatGrid& a, const BeatGrid& b) {
    return a.times == b.times && a.beatInBar == b.beatInBar && a.beatsPerBar == b.beatsPerBar &&
           a.division == b.division && a.bpm == b.bpm;
}

// Whether both have beats is compared first, so b.beats is only dereferenced when a.beats is there
// too. The chords' alternatives are not compared: two corrections that differ in those alone are
// equal.
bool operator==(const MusicCorrections& a, const MusicCorrections& b) {
    if (a.beats.has_value() != b.beats.has_value() || (a.beats && !SameGrid(*a.beats, *b.beats))) return false;
    if (a.chords.size() != b.chords.size()) return false;
    for (std::size_t i = 0; i < a.chords.size(); ++i)
        if (a.chords[i].start != b.chords[i].start || a.chords[i].end != b.chords[i].end ||
            a.chords[i].chord != b.chords[i].chord)
            return false;
    return true;
}

// Each correction is laid over the result of the one before, so where two overlap the later in the
// list wins. Found C 0-4 and G 4-8 with Am 3-5 laid over them become C 0-3, Am 3-5, G 5-8.
SongMusic Corrected(const SongMusic& found, const MusicCorrections& corrections) {
    SongMusic out = found;
    if (corrections.beats) out.beats = *corrections.beats;
    for (const ChordSegment& mine : corrections.chords) {
        std::vector<ChordSegment> chords;
        bool placed = false;
        for (const ChordSegment& c : out.chords) {
            if (c.end <= mine.start || c.start >= mine.end) {
                // A correction that falls in a gap between chords goes in just before the first
                // chord that starts at or after its end, which keeps the list in time order.
                if (!placed && c.start >= mine.end) {
                    chords.push_back(mine);
                    placed = true;
                }
                chords.push_back(c);
                continue;
            }
            // The finder's chord cut where the musician's begins and ends.
            if (c.start < mine.start) {
                chords.push_back(c);
                chords.back().end = mine.start;
            }
            // One correction may cover several found chords but is put in once, at the first it
            // overlaps. Only that first chord passes on its alternatives, with its own name put in
            // front unless it equals the correction.
            if (!placed) {
                chords.push_back(mine);
                // What the finder heard there stays on offer.
                if (chords.back().alternatives.empty()) {
                    chords.back().alternatives = c.alternatives;
                    if (!(c.chord == mine.chord))
                        chords.back().alternatives.insert(chords.back().alternatives.begin(), c.chord);
                }
                placed = true;
            }
            if (c.end > mine.end) {
                chords.push_back(c);
                chords.back().start = mine.end;
            }
        }
        // Reached when the correction lies after the last chord, or when there are no chords at
        // all.
        if (!placed) chords.push_back(mine);
        out.chords = std::move(chords);
    }
    return out;
}

// ---- the beats ----

void CountBarsFrom(BeatGrid& grid, std::size_t downbeat) {
    // At least 1, since the remainder below would otherwise divide by zero.
    const auto per = static_cast<std::int64_t>(std::max(grid.beatsPerBar, 1));
    grid.beatInBar.resize(grid.times.size());
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        // Signed, because beats before the downbeat count backwards. With 4 to a bar and the
        // downbeat at index 2, beat 0 gives -2, which the double remainder turns into 2, so its
        // place is 3; beat 1 gets 4 and beat 2 gets 1.
        const std::int64_t from = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(downbeat);
        grid.beatInBar[i] = static_cast<int>(((from % per) + per) % per) + 1;
    }
}

// Gives 0 when no beat is marked as a bar's first, so callers then count bars from the first beat.
// Both sizes bound the loop, as beatInBar may differ in length from times.
std::size_t FirstDownbeat(const BeatGrid& grid) {
    for (std::size_t i = 0; i < grid.beatInBar.size() && i < grid.times.size(); ++i)
        if (grid.beatInBar[i] == 1) return i;
    return 0;
}

// Binary search, so the times must be ascending. A point midway between two beats goes to the
// earlier one. An empty grid also gives 0, which is then no valid index.
std::size_t NearestBeat(const BeatGrid& grid, double seconds) {
    if (grid.times.empty()) return 0;
    const auto after = std::lower_bound(grid.times.begin(), grid.times.end(), seconds);
    if (after == grid.times.begin()) return 0;
    if (after == grid.times.end()) return grid.times.size() - 1;
    const auto i = static_cast<std::size_t>(after - grid.times.begin());
    return seconds - grid.times[i - 1] <= grid.times[i] - seconds ? i - 1 : i;
}

// The median gap sets the tempo, so a few missed or extra beats don't sway it: beats at 0, 0.5, 1
// and 2 have gaps 0.5, 0.5 and 1, the middle one 0.5, hence 120. Fewer than two beats give 0.
double MeasuredBpm(const BeatGrid& grid) {
    if (grid.times.size() < 2) return 0;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < grid.times.size(); ++i) gaps.push_back(grid.times[i] - grid.times[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    const double gap = gaps[gaps.size() / 2];
    return gap > 0 ? 60.0 / gap : 0;
}

namespace {

// The grid with `times`, the bars counted from `downbeat`, the rest as `like`.
BeatGrid GridLike(const BeatGrid& like, std::vector<double> times, std::size_t downbeat) {
    BeatGrid out;
    out.times = std::move(times);
    out.beatsPerBar = like.beatsPerBar > 0 ? like.beatsPerBar : 4;
    out.division = like.division;
    // The downbeat is held to the last beat there is, or to 0 with no beats.
    CountBarsFrom(out, std::min(downbeat, out.times.empty() ? 0 : out.times.size() - 1));
    out.bpm = MeasuredBpm(out);
    return out;
}

}  // namespace

// Every second beat is kept, starting on the side, even or odd, that holds the first downbeat, so
// that beat survives. With the downbeat at index 3, beats 1, 3, 5 stay and it is now at index 1,
// which is 3 / 2. The beats in a bar stay as they were, so a bar lasts twice as long.
BeatGrid HalfTempo(const BeatGrid& grid) {
    if (grid.times.size() < 2) return grid;
    const std::size_t first = FirstDownbeat(grid);
    std::vector<double> times;
    for (std::size_t i = first % 2; i < grid.times.size(); i += 2) times.push_back(grid.times[i]);
    return GridLike(grid, std::move(times), first / 2);
}

// A beat is added midway to the next one. The last beat has no next, so one is assumed a gap as
// long as the one before it: 0, 0.5, 1 becomes 0, 0.25, 0.5, 0.75, 1, 1.25. The early return for
// fewer than two beats is what makes reading times[i - 1] valid there.
BeatGrid DoubleTempo(const BeatGrid& grid) {
    if (grid.times.size() < 2) return grid;
    std::vector<double> times;
    for (std::size_t i = 0; i < grid.times.size(); ++i) {
        times.push_back(grid.times[i]);
        const double next = i + 1 < grid.times.size() ? grid.times[i + 1] : 2 * grid.times[i] - grid.times[i - 1];
        times.push_back((grid.times[i] + next) / 2);
    }
    // Old beat i now stands at index 2 * i, and the downbeat with it.
    return GridLike(grid, std::move(times), FirstDownbeat(grid) * 2);
}

// Only the places in the bar change; the times and the tempo stay. The whole grid is recounted
// from the beat nearest to `seconds`, the beats before it included.
BeatGrid DownbeatAt(const BeatGrid& grid, double seconds) {
    if (grid.empty()) return grid;
    BeatGrid out = grid;
    if (out.beatsPerBar <= 0) out.beatsPerBar = 4;
    CountBarsFrom(out, NearestBeat(grid, seconds));
    return out;
}

// The first downbeat of the old grid stays one and the rest are recounted from it. A metre outside
// 1 to 12 is clamped, and a division other than 3 becomes 2.
BeatGrid WithMetre(const BeatGrid& grid, int beatsPerBar, int division) {
    BeatGrid out = grid;
    out.beatsPerBar = std::clamp(beatsPerBar, 1, 12);
    out.division = division == 3 ? 3 : 2;
    if (!out.empty()) CountBarsFrom(out, FirstDownbeat(grid));
    return out;
}

BeatGrid MoveBeat(const BeatGrid& grid, std::size_t beat, double seconds) {
    if (beat >= grid.times.size()) return grid;
    constexpr int kReach = 5;  // the beat itself and four on each side follow
    const auto n = static_cast<std::ptrdiff_t>(grid.times.size());
    const auto at = static_cast<std::ptrdiff_t>(beat);
    double by = seconds - grid.times[beat];
    // Neighbours follow by a fifth less each, so two beats close in by a
    // fifth of the move at most: held within half of four fifths of the
    // narrowest gap the move touches, no beat passes another.
    double narrowest = 0;
    // Takes in the gaps just outside the moved beats as well, since the outermost of them also
    // closes in on a beat that stays put.
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(at - kReach, 0); i < std::min(at + kReach, n - 1); ++i) {
        const double gap = grid.times[static_cast<std::size_t>(i + 1)] - grid.times[static_cast<std::size_t>(i)];
        if (narrowest == 0 || gap < narrowest) narrowest = gap;
    }
    // The limit is two and a half times the narrowest gap. With beats 0.5 s apart the move is held
    // to 1.25 s, and neighbours, whose shifts differ by a fifth of that, close in by at most 0.25
    // s. A lone beat has no gap, so its move is not limited here.
    if (narrowest > 0) by = std::clamp(by, -narrowest * kReach / 2, narrowest * kReach / 2);
    BeatGrid out = grid;
    // The weights fall from 1 at the beat itself through 0.8, 0.6 and 0.4 to 0.2 at the fourth on
    // either side: a move of 0.2 s shifts the next beat by 0.16 s.
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(at - kReach + 1, 0); i < std::min(at + kReach, n); ++i) {
        const double weight = 1.0 - static_cast<double>(std::abs(i - at)) / kReach;
        out.times[static_cast<std::size_t>(i)] += by * weight;
    }
    // The first beat never goes before the song's start.
    if (!out.times.empty() && out.times.front() < 0) out.times.front() = 0;
    out.bpm = MeasuredBpm(out);
    return out;
}

// Gives nothing for fewer than four taps, for a length that is not above zero (NaN included), or
// for taps too uneven to fit a line.
std::optional<BeatGrid> TappedGrid(const std::vector<double>& taps, double length, int beatsPerBar, int division) {
    if (taps.size() < 4 || !(length > 0)) return std::nullopt;
    // The taps' line: tap k at phase + k * period, by least squares.
    const auto n = static_cast<double>(taps.size());
    double sk = 0, st = 0, skk = 0, skt = 0;
    for (std::size_t k = 0; k < taps.size(); ++k) {
        const auto kk = static_cast<double>(k);
        sk += kk;
        st += taps[k];
        skk += kk * kk;
        skt += kk * taps[k];
    }
    // Taps at 1, 1.5, 2 and 2.5 give sums 6, 7, 14 and 13, so the period is (52 - 42) / (56 - 36)
    // = 0.5 and the phase (7 - 3) / 4 = 1. The divisor is never zero with two taps or more.
    const double period = (n * skt - sk * st) / (n * skk - sk * sk);
    const double phase = (st - period * sk) / n;
    // Between 20 and 400 beats a minute, and no tap off the line by more than
    // a third of a beat.
    if (!(period >= 0.15 && period <= 3.0)) return std::nullopt;
    for (std::size_t k = 0; k < taps.size(); ++k)
        if (std::abs(taps[k] - (phase + period * static_cast<double>(k))) > period / 3) return std::nullopt;
    BeatGrid grid;
    grid.beatsPerBar = std::clamp(beatsPerBar > 0 ? beatsPerBar : 4, 1, 12);
    grid.division = division == 3 ? 3 : 2;
    // The line is run back to the song's start and on to its end. With phase 1 and period 0.5, k
    // starts at -2, which is time 0. The test for t >= 0 drops a beat that rounding puts just
    // below zero.
    const auto before = static_cast<std::int64_t>(std::floor(phase / period));
    for (std::int64_t k = -before; phase + period * static_cast<double>(k) < length; ++k) {
        const double t = phase + period * static_cast<double>(k);
        if (t >= 0) grid.times.push_back(t);
    }
    // The first tap a bar's first.
    const auto firstTap = static_cast<std::size_t>(NearestBeat(grid, taps.front()));
    CountBarsFrom(grid, firstTap);
    // Taken from the fitted period, so no median is needed: 0.5 s gives 120.
    grid.bpm = 60.0 / period;
    return grid;
}

// ---- the chords ----

namespace {

// A note's name at `text[at]`: its letter and a sharp or a flat; its pitch
// class, and `at` past it; -1 for none.
int ReadNote(const std::string& text, std::size_t& at) {
    // Semitones above C, so A is 9. The letter may be in either case, but a 'b' after it is read
    // as a flat: "bb" is B flat. On failure `at` is left where it was.
    static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A .. G
    if (at >= text.size()) return -1;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    if (letter < 'A' || letter > 'G') return -1;
    int pc = kLetters[letter - 'A'];
    ++at;
    static const std::string kSharp = "♯", kFlat = "♭";
    for (;;) {
        if (at < text.size() && text[at] == '#') {
            ++pc, ++at;
        } else if (at < text.size() && text[at] == 'b') {
            --pc, ++at;
        } else if (text.compare(at, kSharp.size(), kSharp) == 0) {
            ++pc, at += kSharp.size();
        } else if (text.compare(at, kFlat.size(), kFlat) == 0) {
            --pc, at += kFlat.size();
        } else {
            break;
        }
    }
    // Accidentals may pile up and cross the octave either way, so the result is wrapped into 0 to
    // 11: Cb goes from -1 to 11.
    return (pc % 12 + 12) % 12;
}

// Names are matched whole and by case, which is what keeps "M7" apart from "m7". `minor` and
// `kind` together make the quality: "7" and "m7" share a kind and differ in `minor`.
struct Quality {
    const char* name;
    bool minor;
    ChordKind kind;
};
// As chord charts write them, and as label files (Harte's names after the colon).
constexpr Quality kQualities[] = {
    {"", false, ChordKind::Triad},
    {"maj", false, ChordKind::Triad},
    {"M", false, ChordKind::Triad},
    {"m", true, ChordKind::Triad},
    {"min", true, ChordKind::Triad},
    {"-", true, ChordKind::Triad},
    {"7", false, ChordKind::Seventh},
    {"dom7", false, ChordKind::Seventh},
    {"maj7", false, ChordKind::MajorSeventh},
    {"M7", false, ChordKind::MajorSeventh},
    {"Δ7", false, ChordKind::MajorSeventh},
    {"Δ", false, ChordKind::MajorSeventh},
    {"m7", true, ChordKind::Seventh},
    {"min7", true, ChordKind::Seventh},
    {"-7", true, ChordKind::Seventh},
    {"dim", true, ChordKind::Diminished},
    {"°", true, ChordKind::Diminished},
    {"aug", false, ChordKind::Augmented},
    {"+", false, ChordKind::Augmented},
    {"sus4", false, ChordKind::SusFour},
    {"sus", false, ChordKind::SusFour},
    {"m7b5", true, ChordKind::HalfDiminished},
    {"m7♭5", true, ChordKind::HalfDiminished},
    {"min7b5", true, ChordKind::HalfDiminished},
    {"hdim7", true, ChordKind::HalfDiminished},
    {"ø", true, ChordKind::HalfDiminished},
    {"ø7", true, ChordKind::HalfDiminished},
};

// Harte's degrees over the root for a bass: "3", "b3", "5", "b7", ...
int ReadDegree(const std::string& text) {
    // A degree's index is its distance from the root in semitones, so "b7" gives 10. Spellings not
    // listed, such as "b6", give -1.
    static constexpr const char* kDegrees[12] = {"1", "b2", "2", "b3", "3", "4", "b5", "5", "#5", "6", "b7", "7"};
    for (int i = 0; i < 12; ++i)
        if (text == kDegrees[i]) return i;
    return -1;
}

std::string Trimmed(const std::string& s) {
    const std::size_t from = s.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    const std::size_t to = s.find_last_not_of(" \t");
    return s.substr(from, to - from + 1);
}

}  // namespace

// Exactly one of `chord` and `why` is set on return. "Am7/G" and "A:min7/b7" both come out as root
// 9, minor seventh, bass 7.
ChordName ParseChordName(const std::string& raw) {
    const std::string name = Trimmed(raw);
    ChordName out;
    if (name.empty()) {
        out.why = "コード名がありません";
        return out;
    }
    // Tested before the root is read, since none of these begins with a note letter and they would
    // be refused there. They give a default Chord, which is still a value, unlike a failed parse.
    if (name == "N" || name == "N.C." || name == "NC" || name == "X") {
        out.chord = Chord{};
        return out;
    }
    std::size_t at = 0;
    const int root = ReadNote(name, at);
    if (root < 0) {
        out.why = "「" + name + "」: 根音は A から G の音名 (# か b を付けて)";
        return out;
    }
    // A colon right after the root marks the label file style, which also decides how the bass is
    // read: as a degree over the root, not as a note name.
    const bool harte = at < name.size() && name[at] == ':';
    if (harte) ++at;
    const std::size_t slash = name.find('/', at);
    const std::string quality = name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    const auto q =
        std::find_if(std::begin(kQualities), std::end(kQualities), [&](const Quality& k) { return quality == k.name; });
    // An empty quality means a major triad in "C" or "C/G", but "C:" with nothing after the colon
    // is refused.
    if (q == std::end(kQualities) || (harte && quality.empty())) {
        out.why = "「" + name + "」: 「" + quality +
                  "」は分からないコードの種類 (m, 7, maj7, m7, dim, aug, sus4, m7b5 が使えます)";
        return out;
    }
    Chord chord{root, q->minor, q->kind, -1};
    if (slash != std::string::npos) {
        const std::string below = name.substr(slash + 1);
        std::size_t b = 0;
        int bass = harte ? -1 : ReadNote(below, b);
        if (harte) {
            // The bass of "C:maj/3" is 4 semitones over root 0, so 4, an E. The remainder wraps a
            // sum past 11.
            const int degree = ReadDegree(below);
            if (degree >= 0) bass = (root + degree) % 12;
        } else if (b != below.size()) {
            bass = -1;
        }
        if (bass < 0) {
            out.why = "「" + name + "」: / の後はベースの音名";
            return out;
        }
        // A bass equal to the root is left at -1, so "C/C" compares equal to "C".
        if (bass != root) chord.bass = bass;
    }
    out.chord = chord;
    return out;
}

// The chord holding `seconds` in `music` sets the span; a segment's end belongs to the next one.
// With no chord there the corrections come back unchanged.
MusicCorrections WithChordAt(const MusicCorrections& corrections, const SongMusic& music, double seconds,
                             const Chord& chord) {
    const auto at = std::find_if(music.chords.begin(), music.chords.end(),
                                 [&](const ChordSegment& c) { return seconds >= c.start && seconds < c.end; });
    if (at == music.chords.end()) return corrections;
    MusicCorrections out = corrections;
    // The musician's chords over that span give way to this one.
    std::vector<ChordSegment> kept;
    for (const ChordSegment& c : out.chords) {
        if (c.end <= at->start || c.start >= at->end) {
            kept.push_back(c);
            continue;
        }
        // An older correction that reaches past the span keeps its outer parts: one over 0-8 with
        // a new chord at 2-4 leaves 0-2 and 4-8. The pieces carry no alternatives, so Corrected
        // fills them in from the found chords.
        if (c.start < at->start) kept.push_back({c.start, at->start, c.chord});
        if (c.end > at->end) kept.push_back({at->end, c.end, c.chord});
    }
    kept.push_back({at->start, at->end, chord});
    std::sort(kept.begin(), kept.end(), [](const ChordSegment& a, const ChordSegment& b) { return a.start < b.start; });
    out.chords = std::move(kept);
    return out;
}

// Offers the finder's chord first, then its alternatives, leaving out repeats and the chord now in
// place. Where C was found with Am and Em on offer and Am has been chosen, the list is C, Em.
// Empty when nothing was found at that time.
std::vector<Chord> ChordAlternatives(const SongMusic& found, const SongMusic& corrected, double seconds) {
    const auto holding = [&](const std::vector<ChordSegment>& chords) {
        return std::find_if(chords.begin(), chords.end(),
                            [&](const ChordSegment& c) { return seconds >= c.start && seconds < c.end; });
    };
    std::vector<Chord> out;
    const auto now = holding(corrected.chords);
    const auto finder = holding(found.chords);
    if (finder == found.chords.end()) return out;
    const auto add = [&](const Chord& c) {
        if (now != corrected.chords.end() && c == now->chord) return;
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    };
    add(finder->chord);
    for (const Chord& c : finder->alternatives) add(c);
    return out;
}

// ---- label files ----

namespace {

// A line's fields, split at tabs (or at commas, with no tab in it).
std::vector<std::string> Fields(const std::string& line) {
    // Tabs win over commas so that a comma inside a tabbed label doesn't split it. Empty fields
    // are kept, and there is always at least one, which is why callers may read f[0] unchecked.
    const char at = line.find('\t') != std::string::npos ? '\t' : ',';
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = line.find(at, from);
        out.push_back(Trimmed(line.substr(from, to == std::string::npos ? std::string::npos : to - from)));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return out;
}

// The whole field must be a finite number not below zero: "1.5s" and "-1" are refused. `out` may
// have been written even when this returns false.
bool Seconds(const std::string& field, double& out) {
    const char* first = field.data();
    const char* last = first + field.size();
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    return !field.empty() && ec == std::errc() && end == last && std::isfinite(out) && out >= 0;
}

// The lines of a label file worth reading: no blank ones, no editors'
// frequency lines, the byte-order mark and the CRs gone.
std::vector<std::pair<int, std::string>> Lines(const std::string& text) {
    // Line numbers count the skipped lines too, so an error names the line as a text editor shows
    // it.
    std::vector<std::pair<int, std::string>> out;
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (int line = 1; at < text.size(); ++line) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        // With no newline at the end this lands one past the text's size, and the loop's test then
        // ends it.
        at = end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.find_first_not_of(" \t,") == std::string::npos || row[0] == '\\') continue;
        out.emplace_back(line, std::move(row));
    }
    return out;
}

// A beat label's place in its bar: "3.1" gives 1, "2" gives 2; 0 for none.
int BeatOfLabel(const std::string& label) {
    // Only the part after the first dot counts, and it must be a number through to its end, from 1
    // to 12.
    const std::size_t dot = label.find('.');
    const std::string beat = dot == std::string::npos ? label : label.substr(dot + 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(beat.data(), beat.data() + beat.size(), n);
    return !beat.empty() && ec == std::errc() && end == beat.data() + beat.size() && n > 0 && n <= 12 ? n : 0;
}

}  // namespace

// One unreadable line refuses the whole file. With three fields or more the second must be a valid
// time, but its value is not used; a bare time is a beat with no known place.
ReadGrid BeatsFromLabels(const std::string& text) {
    ReadGrid out;
    BeatGrid grid;
    std::vector<int> places;
    for (const auto& [line, row] : Lines(text)) {
        const std::vector<std::string> f = Fields(row);
        double t = 0, end = 0;
        if (!Seconds(f[0], t) || (f.size() >= 3 && !Seconds(f[1], end))) {
            out.why = "line " + std::to_string(line) + " is not a beat (a time in seconds, then its label)";
            return out;
        }
        // Beats not later than the one before are skipped, which keeps the times strictly
        // ascending for NearestBeat and the gaps above zero for MeasuredBpm.
        if (!grid.times.empty() && t <= grid.times.back()) continue;
        grid.times.push_back(t);
        places.push_back(f.size() >= 3 ? BeatOfLabel(f[2]) : f.size() == 2 ? BeatOfLabel(f[1]) : 0);
    }
    if (grid.times.empty()) {
        out.why = "there are no beats in it";
        return out;
    }
    // The labels give only the metre and the first downbeat; the bars are then counted evenly.
    // Labels 3, 4, 1, 2, 3, 4 give 4 to a bar from index 2, so beat 0 is a 3 again. Without a
    // place above 1 the metre is 4.
    const int most = *std::max_element(places.begin(), places.end());
    const auto first = std::find(places.begin(), places.end(), 1);
    grid.beatsPerBar = most >= 2 ? most : 4;
    grid.division = 2;
    CountBarsFrom(grid, first == places.end() ? 0 : static_cast<std::size_t>(first - places.begin()));
    grid.bpm = MeasuredBpm(grid);
    out.grid = std::move(grid);
    return out;
}

ReadChords ChordsFromLabels(const std::string& text, double length) {
    ReadChords out;
    std::vector<ChordSegment> chords;
    std::vector<bool> points;
    for (const auto& [line, row] : Lines(text)) {
        const std::vector<std::string> f = Fields(row);
        double start = 0, end = 0;
        // A segment must not end before it starts. A two-field line is a point, whose end is only
        // known once the next line has been read.
        const bool segment = f.size() >= 3 && Seconds(f[0], start) && Seconds(f[1], end) && end >= start;
        const bool point = !segment && f.size() == 2 && Seconds(f[0], start);
        if (!segment && !point) {
            out.why = "line " + std::to_string(line) + " is not a chord (start, end and name, or a time and name)";
            return out;
        }
        const ChordName name = ParseChordName(f[segment ? 2 : 1]);
        if (!name.chord) {
            out.why = "line " + std::to_string(line) + ": the chord '" + f[segment ? 2 : 1] + "' is not a chord name";
            return out;
        }
        chords.push_back({start, segment ? end : start, *name.chord});
        points.push_back(point);
    }
    // Points held to the next chord, the last to the song's end.
    for (std::size_t i = 0; i < chords.size(); ++i)
        if (points[i]) chords[i].end = i + 1 < chords.size() ? chords[i + 1].start : std::max(length, chords[i].start);
    // Stable, so of two chords with the same start the one later in the file stays later, and wins
    // below.
    std::stable_sort(chords.begin(), chords.end(),
                     [](const ChordSegment& a, const ChordSegment& b) { return a.start < b.start; });
    std::vector<ChordSegment> apart;
    for (const ChordSegment& c : chords) {
        if (c.end <= c.start) continue;
        // An overlapped chord is cut where the next begins: C 0-4 and G 2-6 become C 0-2 and G
        // 2-6. When both start together the earlier is cut to nothing and removed, so the list
        // never holds an empty span.
        if (!apart.empty() && c.start < apart.back().end) apart.back().end = c.start;
        if (!apart.empty() && apart.back().end <= apart.back().start) apart.pop_back();
        apart.push_back(c);
    }
    if (apart.empty()) {
        out.why = "there are no chords in it";
        return out;
    }
    out.chords = std::move(apart);
    return out;
}

}  // namespace velnoria::practice
