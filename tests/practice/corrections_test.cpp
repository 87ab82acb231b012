// The musician's corrections of a song's music on the model: the grid of
// beats halved, doubled, counted from another beat, in another metre, a beat
// dragged, the beats tapped; chord names read and refused; a chord put right
// over the finder's, and its alternatives; beats and chords read from the
// label files editors write.
#include "practice/MusicCorrections.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velnoria::practice {
namespace {

using analysis::BeatGrid;
using analysis::Chord;
using analysis::ChordKind;
using analysis::ChordSegment;
using analysis::SongMusic;

// `n` beats `gap` seconds apart from `first`, in bars of `perBar` from beat
// `downbeat`.
BeatGrid Even(int n, double first, double gap, int perBar, int downbeat) {
    BeatGrid grid;
    for (int i = 0; i < n; ++i) grid.times.push_back(first + gap * i);
    grid.beatsPerBar = perBar;
    CountBarsFrom(grid, static_cast<std::size_t>(downbeat));
    grid.bpm = 60.0 / gap;
    return grid;
}

std::vector<double> Times(const BeatGrid& g) { return g.times; }

TEST(BeatCorrections, EachGivesTheGridAnewWithItsTempoAndBars) {
    // Sixteen beats half a second apart from 1 s, in four, a beat of pickup.
    const BeatGrid found = Even(16, 1.0, 0.5, 4, 1);
    struct Case {
        const char* what;
        BeatGrid grid;
        std::size_t beats;
        double firstBeat;
        double bpm;
        int perBar;
        int division;
        double firstDownbeat;  // seconds
    };
    const Case cases[] = {
        {"half tempo keeps the bar starts' beats", HalfTempo(found), 8, 1.5, 60, 4, 2, 1.5},
        {"double tempo puts a beat between every two", DoubleTempo(found), 32, 1.0, 240, 4, 2, 1.5},
        {"beat 1 at the beat nearest 2.3 s", DownbeatAt(found, 2.3), 16, 1.0, 120, 4, 2, 2.5},
        {"beat 1 at a beat late in the song", DownbeatAt(found, 6.4), 16, 1.0, 120, 4, 2, 2.5},
        {"in three", WithMetre(found, 3, 2), 16, 1.0, 120, 3, 2, 1.5},
        {"6/8: two beats of three", WithMetre(found, 2, 3), 16, 1.0, 120, 2, 3, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.grid.times.size(), c.beats);
        ASSERT_EQ(c.grid.beatInBar.size(), c.beats);
        EXPECT_DOUBLE_EQ(c.grid.times.front(), c.firstBeat);
        EXPECT_NEAR(c.grid.bpm, c.bpm, 1e-9);
        EXPECT_EQ(c.grid.beatsPerBar, c.perBar);
        EXPECT_EQ(c.grid.division, c.division);
        EXPECT_DOUBLE_EQ(c.grid.times[FirstDownbeat(c.grid)], c.firstDownbeat);
        // The bars run on at the metre from their first.
        for (std::size_t i = 0; i < c.beats; ++i)
            EXPECT_EQ(
                c.grid.beatInBar[i],
                ((static_cast<int>(i) - static_cast<int>(FirstDownbeat(c.grid))) % c.perBar + c.perBar) % c.perBar + 1)
                << i;
        EXPECT_TRUE(std::is_sorted(c.grid.times.begin(), c.grid.times.end()));
    }
    // Halved and doubled again: the beats and bars found.
    EXPECT_EQ(Times(HalfTempo(DoubleTempo(found))), Times(found));
    EXPECT_EQ(HalfTempo(DoubleTempo(found)).beatInBar, found.beatInBar);
    // The beat nearest 6.4 s (6.5 s) is beat 1: so are those a bar from it.
    const BeatGrid late = DownbeatAt(found, 6.4);
    EXPECT_EQ(late.beatInBar[11], 1);
    EXPECT_EQ(late.beatInBar[7], 1);
    EXPECT_EQ(late.beatInBar[12], 2);
}

// A beat dragged: it goes where it is let go, its neighbours follow by less
// the further they are, those beyond stay, and the bars keep their numbers;
// dragged far, no beat passes another.
TEST(BeatCorrections, ADraggedBeatTakesItsNeighboursAlongSmoothly) {
    const BeatGrid found = Even(20, 0.0, 0.5, 4, 0);
    const BeatGrid moved = MoveBeat(found, 10, 5.1);  // beat 10 from 5.0 s, 0.1 s later
    EXPECT_DOUBLE_EQ(moved.times[10], 5.1);
    EXPECT_EQ(moved.beatInBar, found.beatInBar);
    for (int d = 1; d <= 5; ++d) {
        const double before = moved.times[10 - d] - found.times[10 - d];
        const double after = moved.times[10 + d] - found.times[10 + d];
        EXPECT_NEAR(before, 0.1 * (1.0 - d / 5.0), 1e-12) << d;
        EXPECT_NEAR(after, 0.1 * (1.0 - d / 5.0), 1e-12) << d;
    }
    EXPECT_EQ(moved.times[0], found.times[0]);
    EXPECT_EQ(moved.times[19], found.times[19]);
    for (const double to : {-30.0, 30.0, 4.0, 6.2}) {
        const BeatGrid far = MoveBeat(found, 10, to);
        for (std::size_t i = 1; i < far.times.size(); ++i)
            EXPECT_GT(far.times[i], far.times[i - 1]) << "to " << to << ", beat " << i;
        EXPECT_GE(far.times.front(), 0.0);
    }
    // The first beat dragged before the song's start stays at its start.
    EXPECT_GE(MoveBeat(found, 0, -0.2).times.front(), 0.0);
}

TEST(BeatCorrections, TapsGiveTheTempoAndPhaseTheFirstTapABarsFirst) {
    struct Case {
        const char* what;
        std::vector<double> taps;
        bool placed;
        double bpm;
        double aBeatAt;  // a beat on the taps' line
    };
    const Case cases[] = {
        {"four even taps at 100 BPM", {3.0, 3.6, 4.2, 4.8}, true, 100, 3.0},
        {"taps a little off the beat", {2.02, 2.49, 3.01, 3.48, 4.0}, true, 60.0 / 0.495, 2.0},
        {"three taps are not yet a tempo", {1.0, 1.5, 2.0}, false, 0, 0},
        {"taps too uneven", {1.0, 1.5, 1.6, 2.9}, false, 0, 0},
        {"taps too far apart to be beats", {1.0, 5.0, 9.0, 13.0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<BeatGrid> grid = TappedGrid(c.taps, 20.0, 3, 2);
        ASSERT_EQ(grid.has_value(), c.placed);
        if (!grid) continue;
        EXPECT_NEAR(grid->bpm, c.bpm, 0.5);
        EXPECT_EQ(grid->beatsPerBar, 3);
        // From the song's start to its end, on the taps' line.
        EXPECT_GE(grid->times.front(), 0.0);
        EXPECT_LT(grid->times.front(), 60.0 / grid->bpm);
        EXPECT_LT(grid->times.back(), 20.0);
        EXPECT_GT(grid->times.back(), 20.0 - 60.0 / grid->bpm);
        const std::size_t at = NearestBeat(*grid, c.aBeatAt);
        EXPECT_NEAR(grid->times[at], c.aBeatAt, 0.02);
        EXPECT_EQ(grid->beatInBar[NearestBeat(*grid, c.taps.front())], 1);
    }
}

TEST(ChordNames, AreReadAsMusiciansAndLabelFilesWriteThem) {
    struct Case {
        const char* name;
        Chord chord;
    };
    const Case cases[] = {
        {"C", {0, false, ChordKind::Triad, -1}},
        {"Am", {9, true, ChordKind::Triad, -1}},
        {"G7", {7, false, ChordKind::Seventh, -1}},
        {"C/E", {0, false, ChordKind::Triad, 4}},
        {"F#m7b5", {6, true, ChordKind::HalfDiminished, -1}},
        {"B♭maj7", {10, false, ChordKind::MajorSeventh, -1}},
        {"Ebm7", {3, true, ChordKind::Seventh, -1}},
        {"Bdim", {11, true, ChordKind::Diminished, -1}},
        {"Caug", {0, false, ChordKind::Augmented, -1}},
        {"Dsus4", {2, false, ChordKind::SusFour, -1}},
        {" D/F# ", {2, false, ChordKind::Triad, 6}},
        {"G/G", {7, false, ChordKind::Triad, -1}},
        {"N", {}},
        {"C:maj", {0, false, ChordKind::Triad, -1}},
        {"A:min/b3", {9, true, ChordKind::Triad, 0}},
        {"G:7", {7, false, ChordKind::Seventh, -1}},
        {"F#:hdim7", {6, true, ChordKind::HalfDiminished, -1}},
    };
    for (const Case& c : cases) {
        const ChordName read = ParseChordName(c.name);
        ASSERT_TRUE(read.chord) << c.name << ": " << read.why;
        EXPECT_EQ(*read.chord, c.chord) << c.name;
        EXPECT_EQ(read.why, "") << c.name;
    }
    // Refused with a word that says what is wrong.
    struct Bad {
        const char* name;
        const char* says;
    };
    for (const Bad& b : {Bad{"", "ありません"}, Bad{"H7", "根音"}, Bad{"Cmaj9", "maj9"}, Bad{"G/", "ベース"},
                         Bad{"C/X", "ベース"}, Bad{"C:", "種類"}, Bad{"7", "根音"}, Bad{"Am/b3", "ベース"}}) {
        const ChordName read = ParseChordName(b.name);
        EXPECT_FALSE(read.chord) << b.name;
        EXPECT_NE(read.why.find(b.says), std::string::npos) << b.name << ": " << read.why;
    }
}

// The finder's chords: C from 0 to 4 s (G next likeliest), Am 4 to 8, F 8 to 12.
SongMusic Found() {
    SongMusic m;
    m.beats = Even(24, 0.0, 0.5, 4, 0);
    m.chords = {{0, 4, {0, false}, {{7, false}, {9, true}}}, {4, 8, {9, true}, {{0, false}}}, {8, 12, {5, false}, {}}};
    return m;
}

TEST(ChordCorrections, LieOverTheFindersAndOfferItsAlternatives) {
    const SongMusic found = Found();
    const Chord g7{7, false, ChordKind::Seventh}, e{4, false}, none{};
    MusicCorrections c = WithChordAt({}, Corrected(found, {}), 5.0, g7);
    ASSERT_EQ(c.chords.size(), 1u);
    EXPECT_EQ(c.chords[0].start, 4);
    EXPECT_EQ(c.chords[0].end, 8);
    // Over a corrected chord again: the one correction, made anew.
    c = WithChordAt(c, Corrected(found, c), 7.9, e);
    ASSERT_EQ(c.chords.size(), 1u);
    EXPECT_EQ(c.chords[0].chord, e);
    c = WithChordAt(c, Corrected(found, c), 0.0, none);
    ASSERT_EQ(c.chords.size(), 2u);
    // Nothing there: as it was.
    EXPECT_EQ(WithChordAt(c, Corrected(found, c), 30.0, g7), c);

    // Laid over the finder's, its own kept where the musician's are not.
    const SongMusic heard = Corrected(found, c);
    ASSERT_EQ(heard.chords.size(), 3u);
    EXPECT_EQ(heard.chords[0].chord, none);
    EXPECT_EQ(heard.chords[1].chord, e);
    EXPECT_EQ(heard.chords[2].chord, found.chords[2].chord);
    // A correction over part of a chord of the finder's cuts it there.
    MusicCorrections part;
    part.chords = {{9, 10, g7}};
    const SongMusic cut = Corrected(found, part);
    ASSERT_EQ(cut.chords.size(), 5u);
    EXPECT_EQ(cut.chords[2].end, 9);
    EXPECT_EQ(cut.chords[3].chord, g7);
    EXPECT_EQ(cut.chords[4].start, 10);
    EXPECT_EQ(cut.chords[4].chord, found.chords[2].chord);

    // The alternatives: the finder's own first where it was corrected, then
    // those it found next likeliest, never the chord now there.
    struct Alt {
        double at;
        std::vector<Chord> offered;
    };
    for (const Alt& a : {Alt{1.0, {{0, false}, {7, false}, {9, true}}}, Alt{5.0, {{9, true}, {0, false}}},
                         Alt{11.0, {}}, Alt{20.0, {}}}) {
        EXPECT_EQ(ChordAlternatives(found, heard, a.at), a.offered) << a.at;
    }
    EXPECT_EQ(ChordAlternatives(found, found, 1.0), (std::vector<Chord>{{7, false}, {9, true}}));
}

TEST(CorrectedMusic, BeatsReplaceTheFindersAndNoBeatIsFreeMusic) {
    const SongMusic found = Found();
    MusicCorrections c;
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(Times(Corrected(found, c).beats), Times(found.beats));
    c.beats = HalfTempo(found.beats);
    EXPECT_FALSE(c.empty());
    EXPECT_EQ(Times(Corrected(found, c).beats), Times(*c.beats));
    c.beats = BeatGrid{};
    EXPECT_TRUE(c.freeMusic());
    EXPECT_TRUE(Corrected(found, c).beats.empty());
    EXPECT_EQ(Corrected(found, c).chords.size(), found.chords.size()) << "the chords stay";
}

TEST(MusicLabels, BeatsAreReadAsEditorsWriteThem) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<double> times;
        int perBar;
        double firstDownbeat;
    };
    const Case cases[] = {
        {"as --beats writes them, a beat of pickup",
         "0.500000\t0.500000\t0.3\n1.0\t1.0\t1.1\n1.5\t1.5\t1.2\n"
         "2.0\t2.0\t1.3\n2.5\t2.5\t2.1\n",
         {0.5, 1.0, 1.5, 2.0, 2.5},
         3,
         1.0},
        {"Sonic Visualiser's instants, a tab between",
         "\xEF\xBB\xBF"
         "0.25\t1\r\n0.75\t2\r\n1.25\t1\r\n",
         {0.25, 0.75, 1.25},
         2,
         0.25},
        {"Sonic Visualiser's CSV, times and numbers", "1.0,3\n2.0,4\n3.0,1\n4.0,2\n", {1.0, 2.0, 3.0, 4.0}, 4, 3.0},
        {"times alone: bars of four from the first", "3\n\n4\n5\n", {3, 4, 5}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadGrid read = BeatsFromLabels(c.text);
        ASSERT_TRUE(read.grid) << read.why;
        EXPECT_EQ(read.grid->times, c.times);
        EXPECT_EQ(read.grid->beatsPerBar, c.perBar);
        EXPECT_DOUBLE_EQ(read.grid->times[FirstDownbeat(*read.grid)], c.firstDownbeat);
    }
    for (const char* bad : {"", "one\ttwo\n", "1.0\t1.0\tx\nsoon\n", "-1\n"}) {
        const ReadGrid read = BeatsFromLabels(bad);
        EXPECT_FALSE(read.grid) << bad;
        EXPECT_FALSE(read.why.empty()) << bad;
    }
}

TEST(MusicLabels, ChordsAreReadAsSegmentsOrAsPointsHeldToTheNext) {
    const Chord c{0, false}, am{9, true}, g7{7, false, ChordKind::Seventh};
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::pair<double, double>> spans;
        std::vector<Chord> chords;
    };
    const Case cases[] = {
        {"Audacity's, as --chords writes them",
         "0.000000\t2.000000\tC:maj\n2.0\t4.0\tA:min\n4\t9\tN\n",
         {{0, 2}, {2, 4}, {4, 9}},
         {c, am, Chord{}}},
        {"chord charts' names", "0\t1\tC\n1\t3\tG7\n", {{0, 1}, {1, 3}}, {c, g7}},
        {"Sonic Visualiser's points", "0.5\tC\n2.5\tG7\n", {{0.5, 2.5}, {2.5, 10}}, {c, g7}},
        {"overlapping: the later from where it starts", "0\t3\tC\n2\t4\tAm\n", {{0, 2}, {2, 4}}, {c, am}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ReadChords read = ChordsFromLabels(k.text, 10.0);
        ASSERT_TRUE(read.chords) << read.why;
        ASSERT_EQ(read.chords->size(), k.spans.size());
        for (std::size_t i = 0; i < k.spans.size(); ++i) {
            EXPECT_EQ((*read.chords)[i].start, k.spans[i].first) << i;
            EXPECT_EQ((*read.chords)[i].end, k.spans[i].second) << i;
            EXPECT_EQ((*read.chords)[i].chord, k.chords[i]) << i;
        }
    }
    for (const char* bad : {"", "0\t1\tH\n", "0\t1\n", "zero\tC\n"}) {
        const ReadChords read = ChordsFromLabels(bad, 10.0);
        EXPECT_FALSE(read.chords) << bad;
        EXPECT_FALSE(read.why.empty()) << bad;
    }
}

}  // namespace
}  // namespace velnoria::practice
