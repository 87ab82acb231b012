// Beats and bars found from the sound: on the dense test song (120 a minute,
// four to the bar) and on pieces in 3 and in 4 whose harmony changes with the
// bar, at the rates songs come in; bars placed with the harmony where the
// bass moves within the bar; no beats once the music has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/beats.h"
#include "analysis/chords.h"
#include "tests/support/music.h"

namespace velnoria::analysis {
namespace {

std::vector<float> Mono(const std::vector<float>& stereo) {
    std::vector<float> m(stereo.size() / 2);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (stereo[i * 2] + stereo[i * 2 + 1]);
    return m;
}

// Seconds from `t` to the nearest multiple of `period` after `offset`.
double OffGrid(double t, double period, double offset) {
    const double k = std::round((t - offset) / period);
    return t - (offset + k * period);
}

// Bars of `beatsPerBar` at `bpm`: a low note on each bar's first beat and a
// click on the others, over a chord that changes with every bar.
std::vector<float> Bars(int beatsPerBar, double bpm, double seconds, double rate) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0f);
    const double beat = 60.0 / bpm;
    const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<long>(t / beat);
        const double inBeat = t - static_cast<double>(n) * beat;
        const long bar = n / beatsPerBar;
        const bool first = n % beatsPerBar == 0;
        double x = 0;
        for (double f : chords[bar % 4]) x += 0.08 * std::sin(2 * M_PI * f * t);
        const double hit = std::exp(-inBeat * 30.0);
        x += first ? 0.5 * hit * std::sin(2 * M_PI * 80.0 * t) : 0.25 * hit * std::sin(2 * M_PI * 1800.0 * t);
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Beats, TheDenseSongsBeatsAndTempo) {
    for (const int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> mono = Mono(testsupport::MakeDenseMusic(30.0, rate));
        const BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
        ASSERT_GE(grid.times.size(), 50u);
        EXPECT_NEAR(grid.bpm, 60.0 / testsupport::kDenseMusicBeatSeconds, 1.0);
        // Every beat after the first seconds on the song's beat.
        for (double t : grid.times)
            if (t > 3.0) {
                EXPECT_NEAR(OffGrid(t, testsupport::kDenseMusicBeatSeconds, 0.0), 0.0, 0.035) << t;
            }
    }
}

TEST(Beats, BarsOfThreeAndOfFour) {
    struct Case {
        int beatsPerBar;
        double bpm;
    };
    for (const Case c : {Case{4, 120}, Case{3, 90}, Case{4, 96}, Case{3, 150}}) {
        SCOPED_TRACE(std::to_string(c.beatsPerBar) + " at " + std::to_string(c.bpm));
        const double rate = 44100;
        const std::vector<float> mono = Bars(c.beatsPerBar, c.bpm, 40.0, rate);
        const BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
        ASSERT_FALSE(grid.empty());
        EXPECT_NEAR(grid.bpm, c.bpm, 1.0);
        EXPECT_EQ(grid.beatsPerBar, c.beatsPerBar);
        const double bar = 60.0 / c.bpm * c.beatsPerBar;
        for (std::size_t i = 0; i < grid.times.size(); ++i)
            if (grid.times[i] > 4.0 && grid.beatInBar[i] == 1) {
                EXPECT_NEAR(OffGrid(grid.times[i], bar, 0.0), 0.0, 0.035) << "a bar starting at " << grid.times[i];
            }
    }
}

// Bars of `beatsPerBar` at `bpm`, every beat struck alike: a chord a bar (C,
// A minor, F, G), its three notes and a bass note, the bass on the chord's
// root for the first half of the bar and on its fifth for the rest, where the
// chord is played an octave higher too. The spectrum changes as much where
// the bass and the voicing move as where the chord does, or more.
std::vector<float> ChordBars(int beatsPerBar, double bpm, double seconds, double rate) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0f);
    const double beat = 60.0 / bpm;
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<long>(t / beat);
        const double inBeat = t - static_cast<double>(n) * beat;
        const int* chord = chords[(n / beatsPerBar) % 4];
        const bool secondHalf = 2 * (n % beatsPerBar) >= beatsPerBar;
        const int bass = chord[0] - 24 + (secondHalf ? 7 : 0);
        const double strike = std::exp(-inBeat * 6.0);
        double x = 0;
        for (int k = 0; k < 4; ++k) {
            const int note = k < 3 ? chord[k] + (secondHalf ? 12 : 0) : bass;
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (int h = 1; h <= 4; ++h) x += 0.06 / h * std::sin(2 * M_PI * hz * h * t);
        }
        out[i] = static_cast<float>(x * strike);
    }
    return out;
}

// Compound time at `bpm` dotted quarters: an eighth on each third of a beat
// (a high click), a low note on each beat, louder on the bar's first, over a
// chord that changes with every bar of two beats (6/8).
std::vector<float> SixEight(double bpm, double seconds, double rate) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0f);
    const double eighth = 60.0 / bpm / 3;
    const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<long>(t / eighth);
        const double in = t - static_cast<double>(n) * eighth;
        const long bar = n / 6;
        double x = 0;
        for (double f : chords[bar % 4]) x += 0.06 * std::sin(2 * M_PI * f * t);
        const double hit = std::exp(-in * 40.0);
        x += 0.12 * hit * std::sin(2 * M_PI * 2400.0 * t);
        if (n % 3 == 0) x += (n % 6 == 0 ? 0.6 : 0.4) * hit * std::sin(2 * M_PI * 70.0 * t);
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Beats, CompoundTimeIsCountedInDottedQuartersTwoABar) {
    for (const double bpm : {64.0, 72.0}) {
        SCOPED_TRACE(bpm);
        const double rate = 44100;
        const std::vector<float> mono = SixEight(bpm, 40.0, rate);
        BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
        ASSERT_GE(grid.times.size(), 20u);
        EXPECT_EQ(grid.division, 3);
        EXPECT_NEAR(grid.bpm, bpm, bpm * 0.02);
        int off = 0;
        for (double t : grid.times)
            if (std::fabs(OffGrid(t, 60.0 / bpm, 0.0)) > 0.05) ++off;
        EXPECT_LE(off, 2) << "beats off the dotted quarters";
        ChordFinder chords(rate);
        chords.push(mono.data(), mono.size());
        PlaceBars(grid, chords.changeAtBeats(grid.times));
        EXPECT_EQ(MetreName(grid), "6/8");
        int wrong = 0;
        for (std::size_t i = 0; i < grid.times.size(); ++i)
            if (grid.times[i] > 2 && grid.beatInBar[i] == 1 &&
                std::fabs(OffGrid(grid.times[i], 2 * 60.0 / bpm, 0.0)) > 0.05)
                ++wrong;
        EXPECT_LE(wrong, 1) << "bar starts off the bars";
    }
}

// A soft sine kick on every beat at `bpm`, a loud hi-hat (noise) on every
// off-beat, over a held chord.
std::vector<float> KickAndOffBeatHats(double bpm, double seconds, double rate) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0f);
    const double beat = 60.0 / bpm;
    std::uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<long>(t / beat);
        const double in = t - static_cast<double>(n) * beat;
        double x = 0;
        for (double f : {220.0, 277.2, 329.6}) x += 0.04 * std::sin(2 * M_PI * f * t);
        // The kick: a sine falling from about 110 Hz to 50.
        phase += 2 * M_PI * (50.0 + 60.0 * std::exp(-in / 0.03)) / rate;
        if (in < 0.004) phase = 0;
        x += 0.25 * std::min(1.0, in / 0.004) * std::exp(-in / 0.09) * std::sin(phase);
        const double offIn = in - beat / 2;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        if (offIn >= 0) x += 0.5 * std::exp(-offIn / 0.05) * white;
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Beats, BeatsOnTheKickNotOnTheOffBeatHat) {
    for (const double bpm : {118.0, 126.0}) {
        SCOPED_TRACE(bpm);
        const double rate = 44100;
        const std::vector<float> mono = KickAndOffBeatHats(bpm, 30.0, rate);
        const BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
        ASSERT_GE(grid.times.size(), 40u);
        EXPECT_NEAR(grid.bpm, bpm, bpm * 0.02);
        int onKick = 0;
        for (double t : grid.times)
            if (std::fabs(OffGrid(t, 60.0 / bpm, 0.0)) < 0.05) ++onKick;
        EXPECT_GE(onKick, static_cast<int>(grid.times.size()) - 2);
    }
}

TEST(Beats, BarsStartWhereTheChordChangesNotWhereTheBassMoves) {
    struct Case {
        int beatsPerBar;
        double bpm;
    };
    for (const Case c : {Case{4, 100}, Case{3, 120}, Case{4, 132}}) {
        SCOPED_TRACE(std::to_string(c.beatsPerBar) + " at " + std::to_string(c.bpm));
        const double rate = 44100;
        const std::vector<float> mono = ChordBars(c.beatsPerBar, c.bpm, 40.0, rate);
        BeatFinder beats(rate);
        ChordFinder chords(rate);
        beats.push(mono.data(), mono.size());
        chords.push(mono.data(), mono.size());
        BeatGrid grid = beats.finish();
        ASSERT_FALSE(grid.empty());
        EXPECT_NEAR(grid.bpm, c.bpm, 1.0);
        PlaceBars(grid, chords.changeAtBeats(grid.times));
        EXPECT_EQ(grid.beatsPerBar, c.beatsPerBar);
        const double bar = 60.0 / c.bpm * c.beatsPerBar;
        int starts = 0;
        for (std::size_t i = 0; i < grid.times.size(); ++i)
            if (grid.times[i] > 4.0 && grid.beatInBar[i] == 1) {
                EXPECT_NEAR(OffGrid(grid.times[i], bar, 0.0), 0.0, 0.035) << "a bar starting at " << grid.times[i];
                ++starts;
            }
        EXPECT_GE(starts, static_cast<int>(30.0 / bar));
    }
}

// The bars' first beats from the two cues, each over its own mean: where the
// spectrum changes (beat by beat) and where the chord does.
TEST(Beats, PlaceBarsWeighsTheSpectrumAndTheHarmony) {
    struct Case {
        const char* name;
        std::vector<double> spectral;  // a bar's pattern, repeated
        std::vector<double> harmonic;  // a bar's pattern, repeated
        int beatsPerBar;
        int first;  // the first beat that starts a bar
    };
    const Case cases[] = {
        {"the chord changing on 1, a pattern moving on 3", {1, 0.2, 1.4, 0.2}, {1, 0.05, 0.1, 0.05}, 4, 0},
        {"harmony alone", {1, 1, 1, 1}, {0.1, 0.1, 0.8, 0.1}, 4, 2},
        {"spectrum alone", {0.2, 1, 0.2, 0.2}, {0.3, 0.3, 0.3, 0.3}, 4, 1},
        {"in three", {1, 1, 1}, {0.9, 0.1, 0.1}, 3, 0},
        {"in three, the spectrum changing on 2", {0.5, 1.2, 0.5}, {0.9, 0.05, 0.05}, 3, 0},
        {"in four when nothing stands out", {1, 1, 1}, {1, 1, 1}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeatGrid grid;
        std::vector<double> harmony;
        for (int i = 0; i < 48; ++i) {
            grid.times.push_back(0.5 * i);
            grid.change.push_back(c.spectral[static_cast<std::size_t>(i) % c.spectral.size()]);
            harmony.push_back(c.harmonic[static_cast<std::size_t>(i) % c.harmonic.size()]);
        }
        grid.beatInBar.assign(grid.times.size(), 1);
        grid.beatsPerBar = 4;
        PlaceBars(grid, harmony);
        EXPECT_EQ(grid.beatsPerBar, c.beatsPerBar);
        for (std::size_t i = 0; i < grid.times.size(); ++i) {
            const int k = static_cast<int>(i) - c.first;
            EXPECT_EQ(grid.beatInBar[i], ((k % c.beatsPerBar) + c.beatsPerBar) % c.beatsPerBar + 1) << i;
        }
    }
    // Cues that do not match the beats leave the grid as it was.
    BeatGrid grid;
    grid.times = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
    grid.beatInBar = {2, 3, 4, 1, 2, 3, 4, 1, 2};
    grid.change.assign(9, 1.0);
    grid.beatsPerBar = 4;
    const BeatGrid before = grid;
    PlaceBars(grid, {1, 2, 3});
    EXPECT_EQ(grid.beatInBar, before.beatInBar);
}

// Where the beats tracked lost or gained one (a ritardando, a held chord),
// the bars start on another beat from there on, and are numbered so; a beat
// with a cue out of its place alone does not move them.
TEST(Beats, BarsFollowTheirStartWhereItMoves) {
    struct Case {
        const char* name;
        int beatsPerBar;
        int firstBefore, firstAfter;  // a bar's first beat, modulo the bar, before and after beat 60
        bool oneStray;                // a lone strong cue off the bar starts at beat 30
    };
    const Case cases[] = {
        {"in three, a beat lost", 3, 0, 2, false},
        {"in three, a beat gained", 3, 1, 2, false},
        {"in four, a beat lost", 4, 0, 3, false},
        {"in four, a stray cue", 4, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeatGrid grid;
        std::vector<double> harmony;
        for (int i = 0; i < 120; ++i) {
            const int first = i < 60 ? c.firstBefore : c.firstAfter;
            const bool start = (i - first) % c.beatsPerBar == 0;
            grid.times.push_back(0.5 * i);
            grid.change.push_back(start ? 1.2 : 0.8);
            harmony.push_back(start ? 0.8 : 0.1);
        }
        if (c.oneStray) harmony[30 + 1] = 3.0;
        grid.beatInBar.assign(grid.times.size(), 1);
        grid.beatsPerBar = 4;
        PlaceBars(grid, harmony);
        ASSERT_EQ(grid.beatsPerBar, c.beatsPerBar);
        int wrong = 0;
        for (int i = 1; i < 120; ++i) {
            const int first = i < 60 ? c.firstBefore : c.firstAfter;
            const int k = i - first;
            if (grid.beatInBar[static_cast<std::size_t>(i)] !=
                ((k % c.beatsPerBar) + c.beatsPerBar) % c.beatsPerBar + 1)
                ++wrong;
        }
        EXPECT_LE(wrong, 2 * c.beatsPerBar) << "beats numbered wrong";
    }
}

// A slow song's eighths tracked, the chord changing on every eighth beat
// (its bars): every other beat is kept, those the chord changes on, also
// after the eighths tracked lost one (a rubato) and the chord's beats are the
// others from there on.
TEST(Beats, TheBeatsKeptOfEighthsFollowTheChords) {
    struct Case {
        const char* name;
        int lostAt;  // the tracked beat from which the chord changes one beat later; 0: none
    };
    for (const Case& c : {Case{"steady", 0}, Case{"an eighth lost halfway", 61}}) {
        SCOPED_TRACE(c.name);
        BeatGrid grid;
        std::vector<double> harmony;
        for (int i = 0; i < 128; ++i) {
            const int k = c.lostAt > 0 && i >= c.lostAt ? i - 1 : i;
            grid.times.push_back(0.25 * i);
            grid.change.push_back(1.0);
            harmony.push_back(k % 8 == 0 ? 0.9 : 0.05);
        }
        grid.beatInBar.assign(grid.times.size(), 1);
        grid.beatsPerBar = 4;
        grid.bpm = 240;
        PlaceBars(grid, harmony);
        EXPECT_NEAR(grid.bpm, 120, 1);
        // Every chord change (a tracked beat) is among the beats kept.
        int missed = 0;
        for (int i = 1; i < 128; ++i)
            if (harmony[static_cast<std::size_t>(i)] > 0.5 &&
                std::find(grid.times.begin(), grid.times.end(), 0.25 * i) == grid.times.end())
                ++missed;
        EXPECT_LE(missed, 1) << "chord changes between the beats kept";
    }
}

// A piece that stops, its last chord held a bar and fading, then silence:
// the beats go on through the held bar at most, on the piece's grid.
TEST(Beats, NoBeatsOnceTheMusicHasEnded) {
    const double rate = 44100, bpm = 120, beat = 0.5;
    std::vector<float> mono = Bars(4, bpm, 24.0, rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(10 * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0;
        for (double f : {261.6, 329.6, 392.0}) x += 0.08 * std::sin(2 * M_PI * f * (t + 24.0));
        mono.push_back(static_cast<float>(x * std::exp(-t * 1.5) * (i < 2000 ? i / 2000.0 : 1.0)));
    }
    const BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
    ASSERT_FALSE(grid.empty());
    EXPECT_LE(grid.times.back(), 24.0 + 4 * beat) << BeatLabels(grid);
    EXPECT_GE(grid.times.back(), 24.0 - beat) << BeatLabels(grid);
    for (double t : grid.times)
        if (t > 3.0) {
            EXPECT_NEAR(OffGrid(t, beat, 0.0), 0.0, 0.035) << t;
        }
}

TEST(Beats, NothingToFindGivesNoGrid) {
    const double rate = 44100;
    const std::vector<float> silence(static_cast<std::size_t>(20 * rate), 0.0f);
    EXPECT_TRUE(FindBeats(silence.data(), silence.size(), rate).empty());
    const std::vector<float> shortPiece = Bars(4, 120, 2.0, rate);
    EXPECT_TRUE(FindBeats(shortPiece.data(), shortPiece.size(), rate).empty());
    EXPECT_TRUE(FindBeats(nullptr, 0, rate).empty());
}

// A slow song at `bpm`: a piano-like arpeggio on every eighth, as loud as on
// the beats, its notes ringing on, a bass note on every beat, a kick on the bar's first beat and a
// snare on its third (half-time drums), the chord changing with the bar
// (C, A minor, F, G), a held tune over it moving on every other beat.
std::vector<float> SlowArpeggios(double bpm, double seconds, double rate) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0f);
    const double beat = 60.0 / bpm, eighth = beat / 2;
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    const int pattern[8] = {0, 1, 2, 3, 2, 1, 0, 1};  // the chord's tones, the fourth its root an octave up
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto e = static_cast<long>(t / eighth);
        const double inEighth = t - static_cast<double>(e) * eighth;
        const long n = e / 2;  // the beat
        const double inBeat = t - static_cast<double>(n) * beat;
        const int* chord = chords[(n / 4) % 4];
        double x = 0;
        // Each note of the arpeggio rings on to the bar's end (the pedal held).
        for (long k = e - (e % 8); k <= e; ++k) {
            const int step = pattern[k % 8];
            const int note = step < 3 ? chord[step] : chord[0] + 12;
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const double age = inEighth + static_cast<double>(e - k) * eighth;
            for (int h = 1; h <= 4; ++h) x += 0.12 / h * std::exp(-age * 2.0) * std::sin(2 * M_PI * hz * h * t);
        }
        static constexpr int kTune[8] = {76, 74, 72, 74, 77, 76, 74, 79};
        const double lead = 440.0 * std::pow(2.0, (kTune[(n / 2) % 8] - 69) / 12.0);
        const double inNote = t - static_cast<double>(n / 2) * 2 * beat;
        for (int h = 1; h <= 3; ++h) x += 0.1 / h * std::min(1.0, inNote / 0.08) * std::sin(2 * M_PI * lead * h * t);
        const double bass = 440.0 * std::pow(2.0, (chord[0] - 24 - 69) / 12.0);
        x += 0.25 * std::exp(-inBeat * 2.0) * std::sin(2 * M_PI * bass * t);
        if (n % 4 == 0)
            x +=
                0.4 * std::exp(-inBeat * 25.0) * std::sin(2 * M_PI * (50.0 + 60.0 * std::exp(-inBeat / 0.03)) * inBeat);
        noise = noise * 1664525u + 1013904223u;
        if (n % 4 == 2) x += 0.2 * std::exp(-inBeat * 20.0) * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        out[i] = static_cast<float>(x);
    }
    return out;
}

// A slow song whose eighths are as strong as its beats is counted in its
// beats, where the bass and the kick fall and the chords change, not in the
// eighths between.
TEST(Beats, ASlowSongIsCountedAtItsSlowTempo) {
    for (const double bpm : {58.0, 64.0}) {
        SCOPED_TRACE(bpm);
        const double rate = 44100;
        const std::vector<float> mono = SlowArpeggios(bpm, 40.0, rate);
        BeatFinder beats(rate);
        ChordFinder chords(rate);
        beats.push(mono.data(), mono.size());
        chords.push(mono.data(), mono.size());
        BeatGrid grid = beats.finish();
        ASSERT_FALSE(grid.empty());
        PlaceBars(grid, chords.changeAtBeats(grid.times));
        EXPECT_NEAR(grid.bpm, bpm, bpm * 0.02);
        int off = 0;
        for (const double t : grid.times)
            if (std::fabs(OffGrid(t, 60.0 / bpm, 0.0)) > 0.05) ++off;
        EXPECT_LE(off, 2) << "beats between the song's beats";
    }
}

// The same music at 44.1 and at 48 kHz is found at the same tempo.
TEST(Beats, TheSameTempoWhateverTheRate) {
    struct Case {
        const char* name;
        std::vector<float> (*make)(double bpm, double seconds, double rate);
        double bpm;
    };
    const Case cases[] = {
        {"slow arpeggios", SlowArpeggios, 66},
        {"bars of four", [](double bpm, double seconds, double rate) { return Bars(4, bpm, seconds, rate); }, 83},
        {"the bass moving in the bar",
         [](double bpm, double seconds, double rate) { return ChordBars(4, bpm, seconds, rate); }, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> found;
        for (const double rate : {44100.0, 48000.0}) {
            const std::vector<float> mono = c.make(c.bpm, 40.0, rate);
            BeatFinder beats(rate);
            ChordFinder chords(rate);
            beats.push(mono.data(), mono.size());
            chords.push(mono.data(), mono.size());
            BeatGrid grid = beats.finish();
            ASSERT_FALSE(grid.empty());
            PlaceBars(grid, chords.changeAtBeats(grid.times));
            found.push_back(grid.bpm);
        }
        EXPECT_NEAR(found[1], found[0], found[0] * 0.01);
        EXPECT_NEAR(found[0], c.bpm, c.bpm * 0.02);
    }
}

// Sound with no pulse: a sine gliding up and down with a vibrato, a held
// tone swelling and fading in notes of irregular length, chords struck at
// irregular times. None has a beat.
std::vector<float> Glide(double seconds, double rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double sweep = std::log(150.0) + std::log(4.0) * (0.5 - 0.5 * std::cos(2 * M_PI * t / (seconds / 2)));
        phase += 2 * M_PI * std::exp(sweep) * (1 + 0.01 * std::sin(2 * M_PI * 5.5 * t)) / rate;
        const double envelope = std::min({1.0, t / 0.5, (seconds - t) / 0.5});
        out[i] = static_cast<float>(0.3 * envelope * (std::sin(phase) + 0.3 * std::sin(2 * phase)));
    }
    return out;
}

std::vector<float> Drone(double seconds, double rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    const double lengths[] = {7.3, 9.1, 6.2, 10.4, 8.0, 6.8};
    double start = 0;
    for (int k = 0; start < seconds; ++k) {
        const double length = lengths[k % 6];
        const double hz = 73.4 * (k % 2 ? 2 : 1);
        const auto from = static_cast<std::size_t>(start * rate);
        const auto to = std::min(out.size(), static_cast<std::size_t>((start + length + 1.5) * rate));
        for (std::size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i) / rate - start;
            const double swell = std::min(1.0, t / 1.5) * std::min(1.0, std::max(0.0, length + 1.5 - t) / 1.5);
            double x = 0;
            for (int h = 1; h <= 6; ++h) x += 0.1 / h * std::sin(2 * M_PI * hz * h * t);
            out[i] += static_cast<float>(swell * x);
        }
        start += length;
    }
    return out;
}

std::vector<float> FreeChords(double seconds, double rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    const double gaps[] = {1.3, 0.9, 2.4, 1.7, 0.8, 2.1, 1.1, 2.6, 1.5};
    double at = 0.5;
    for (int k = 0; at < seconds; ++k) {
        const auto from = static_cast<std::size_t>(at * rate);
        const auto to = std::min(out.size(), from + static_cast<std::size_t>(2.5 * rate));
        for (std::size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i) / rate - at;
            double x = 0;
            for (const int note : chords[(k / 3) % 4]) {
                const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                for (int h = 1; h <= 4; ++h) x += 0.08 / h * std::sin(2 * M_PI * hz * h * t);
            }
            out[i] += static_cast<float>(x * std::exp(-t * 1.5));
        }
        at += gaps[k % 9];
    }
    return out;
}

// One chord struck and left to ring out (a plucked string's decay), then
// silence: one attack is no pulse.
std::vector<float> RingingChord(double seconds, double rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0;
        for (const int note : {60, 64, 67}) {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (int h = 1; h <= 8; ++h)
                x += 0.1 / h * std::exp(-t * (0.8 + 0.3 * h)) * std::sin(2 * M_PI * hz * h * t);
        }
        out[i] = static_cast<float>(x);
    }
    return out;
}

TEST(Beats, NoBeatWhereThereIsNoPulse) {
    struct Case {
        const char* name;
        std::vector<float> (*make)(double seconds, double rate);
    };
    for (const Case& c : {Case{"a glide", Glide}, Case{"a drone", Drone}, Case{"chords in free time", FreeChords},
                          Case{"one chord left to ring", RingingChord}}) {
        SCOPED_TRACE(c.name);
        for (const double rate : {44100.0, 48000.0}) {
            const std::vector<float> mono = c.make(30.0, rate);
            const BeatGrid grid = FindBeats(mono.data(), mono.size(), rate);
            EXPECT_TRUE(grid.empty()) << rate << ": " << grid.times.size() << " beats at " << grid.bpm;
            EXPECT_EQ(MetreName(grid), "");
        }
    }
}

TEST(Beats, TheMetreAsAMusicianWritesIt) {
    struct Case {
        int beatsPerBar, division;
        const char* name;
    };
    for (const Case& c : {Case{4, 2, "4/4"}, Case{3, 2, "3/4"}, Case{2, 3, "6/8"}, Case{4, 3, "12/8"}}) {
        BeatGrid grid;
        grid.times = {0.5, 1.0};
        grid.beatInBar = {1, 2};
        grid.beatsPerBar = c.beatsPerBar;
        grid.division = c.division;
        EXPECT_EQ(MetreName(grid), c.name);
    }
    EXPECT_EQ(MetreName(BeatGrid{}), "");
}

TEST(Beats, LabelsCountBarsFromTheFirstBarStart) {
    BeatGrid grid;
    grid.times = {0.25, 0.75, 1.25, 1.75, 2.25, 2.75};
    grid.beatInBar = {3, 4, 1, 2, 3, 1};
    grid.beatsPerBar = 4;
    EXPECT_EQ(BeatLabels(grid),
              "0.250000\t0.250000\t0.3\n0.750000\t0.750000\t0.4\n1.250000\t1.250000\t1.1\n"
              "1.750000\t1.750000\t1.2\n2.250000\t2.250000\t1.3\n2.750000\t2.750000\t2.1\n");
}

}  // namespace
}  // namespace velnoria::analysis
