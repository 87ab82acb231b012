// The song's bars in frames, from a grid of beats, where the grid is not
// the song's alone: beats before its start, repeated or after its end; a
// song without a pickup; a beat halfway between two. (The bars of a plain
// grid and the count-in are in controller_test.cpp.)
#include "practice/SongBars.h"

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velnoria::practice {
namespace {

constexpr std::uint32_t kRate = 1000;

using Span = std::optional<std::pair<std::int64_t, std::int64_t>>;

analysis::BeatGrid GridOf(std::vector<double> times, std::vector<int> beatInBar, int beatsPerBar) {
    analysis::BeatGrid grid;
    grid.times = std::move(times);
    grid.beatInBar = std::move(beatInBar);
    grid.beatsPerBar = beatsPerBar;
    grid.bpm = 120;
    return grid;
}

TEST(SongBarsOfAGrid, KeepOnlyTheSongsBeatsEachOnceWithTheirBarStarts) {
    // A 5-second song in four: a beat before it, one repeated (a bar's first
    // both times) and a bar's first after its end.
    const SongBars bars(
        GridOf({-0.2, 0.5, 1.0, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 6.0}, {1, 4, 1, 1, 2, 3, 4, 1, 2, 3, 4, 1}, 4),
        kRate, 5000);
    EXPECT_EQ(bars.beats(), (std::vector<std::int64_t>{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}));
    std::vector<bool> starts;
    for (std::size_t i = 0; i < bars.beats().size(); ++i) starts.push_back(bars.barStart(i));
    EXPECT_EQ(starts, (std::vector<bool>{false, true, false, false, false, true, false, false, false}));
    EXPECT_EQ(bars.bars(), 2);
    EXPECT_EQ(bars.bar(2), (Span{{3000, 5000}})) << "a bar of four beats, to the song's end";
    EXPECT_EQ(bars.bar(3), Span{});
    // Halfway between two beats, the earlier.
    EXPECT_EQ(bars.nearestBeat(750), 500);
    EXPECT_EQ(bars.nearestBeat(751), 1000);
}

TEST(SongBarsOfAGrid, ASongStartingOnABarHasNoBarZeroAndItsLastBarEndsWithIt) {
    const analysis::BeatGrid inThree = GridOf({0.0, 0.5, 1.0}, {1, 2, 3}, 3);
    struct Case {
        const char* what;
        std::int64_t length;
        Span firstBar;
    };
    for (const Case& c : {Case{"a bar of three half seconds", 4000, Span{{0, 1500}}},
                          Case{"cut by the song's end", 1200, Span{{0, 1200}}}}) {
        const SongBars bars(inThree, kRate, c.length);
        EXPECT_EQ(bars.bar(0), Span{}) << c.what;
        EXPECT_EQ(bars.barAt(0), 1) << c.what;
        EXPECT_EQ(bars.bar(1), c.firstBar) << c.what;
    }
}

TEST(SongBarsOfAGrid, NoRateOrNoLengthGiveNoBeats) {
    const analysis::BeatGrid grid = GridOf({1.0, 1.5}, {1, 2}, 4);
    for (const SongBars& none : {SongBars(grid, 0, 5000), SongBars(grid, kRate, 0)}) {
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(none.bars(), 0);
        EXPECT_EQ(none.bar(1), Span{});
        EXPECT_EQ(none.nearestBeat(1000), std::nullopt);
    }
}

}  // namespace
}  // namespace velnoria::practice
