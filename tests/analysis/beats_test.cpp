// Beats and bars found from the sound: on the dense test song (120 a minute,
// four to the bar) and on pieces in 3 and in 4 whose harmony changes with the
// bar, at the rates songs come in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/beats.h"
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
            if (t > 3.0) EXPECT_NEAR(OffGrid(t, testsupport::kDenseMusicBeatSeconds, 0.0), 0.0, 0.035) << t;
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
            if (grid.times[i] > 4.0 && grid.beatInBar[i] == 1)
                EXPECT_NEAR(OffGrid(grid.times[i], bar, 0.0), 0.0, 0.035) << "a bar starting at " << grid.times[i];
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
