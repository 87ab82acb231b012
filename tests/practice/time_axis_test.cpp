// The views' time axis: the frames it spans, whole song or window; frames to
// pixels and back; the window around the selected point or the position heard,
// and held while a point is dragged.
#include <gtest/gtest.h>

#include <cstdint>

#include "practice/TimeAxis.h"

namespace velnoria::practice {
namespace {

constexpr std::int64_t kRate = 44100;

TimeAxis WholeSong(std::int64_t length, double width) {
    TimeAxis axis = TimeAxis::Whole();
    axis.setSong(length, kRate);
    axis.setWidth(width);
    return axis;
}

TimeAxis ThreeSeconds(std::int64_t length, double width) {
    TimeAxis axis = TimeAxis::Window(3.0);
    axis.setSong(length, kRate);
    axis.setWidth(width);
    return axis;
}

struct RangeCase {
    const char* name;
    bool whole;
    bool follow;
    std::int64_t point, heard;
    std::int64_t from, to;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class AxisRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AxisRange, SpansTheSongOrAWindowAroundThePointOrThePositionHeard) {
    const RangeCase& c = GetParam();
    TimeAxis axis = c.whole ? WholeSong(10 * kRate, 400) : ThreeSeconds(10 * kRate, 400);
    axis.setFollow(c.follow);
    axis.centreOn(c.point, c.heard);
    EXPECT_EQ(axis.from(), c.from);
    EXPECT_EQ(axis.to(), c.to);
    EXPECT_EQ(axis.movesWithHeard(), !c.whole && c.follow);
}

constexpr std::int64_t kHalf = 3 * kRate / 2;
INSTANTIATE_TEST_SUITE_P(Cases, AxisRange,
                         ::testing::Values(RangeCase{"whole_song", true, false, 4 * kRate, 2 * kRate, 0, 10 * kRate},
                                           RangeCase{"whole_song_following", true, true, 4 * kRate, 2 * kRate, 0,
                                                     10 * kRate},
                                           RangeCase{"window_on_the_point", false, false, 4 * kRate, 2 * kRate,
                                                     4 * kRate - kHalf, 4 * kRate + kHalf},
                                           RangeCase{"window_following_the_position_heard", false, true, 4 * kRate,
                                                     2 * kRate, 2 * kRate - kHalf, 2 * kRate + kHalf},
                                           RangeCase{"following_with_nothing_heard_stays_on_the_point", false, true,
                                                     4 * kRate, -1, 4 * kRate - kHalf, 4 * kRate + kHalf},
                                           RangeCase{"window_before_the_start", false, false, 0, -1, -kHalf, kHalf}));

TEST(TimeAxis, WithoutASongSpansItsFirstFrame) {
    for (TimeAxis axis : {TimeAxis::Whole(), TimeAxis::Window(3.0)}) {
        axis.setSong(10 * kRate, 0);
        axis.setWidth(300);
        axis.centreOn(4 * kRate, 2 * kRate);
        EXPECT_EQ(axis.from(), 0) << axis.whole();
        EXPECT_LE(axis.to(), 1) << axis.whole();
    }
    // An empty song too: never a span of nothing.
    const TimeAxis empty = WholeSong(0, 300);
    EXPECT_EQ(empty.to(), 1);
    EXPECT_DOUBLE_EQ(empty.toPixel(1), 300.0);
}

TEST(TimeAxis, FramesToPixelsAndBack) {
    // Ten seconds over 400 pixels: 1102.5 frames a pixel.
    const TimeAxis axis = WholeSong(10 * kRate, 400);
    EXPECT_DOUBLE_EQ(axis.toPixel(0), 0.0);
    EXPECT_DOUBLE_EQ(axis.toPixel(10 * kRate), 400.0);
    EXPECT_DOUBLE_EQ(axis.toPixel(5 * kRate), 200.0);
    EXPECT_DOUBLE_EQ(axis.toPixel(-static_cast<std::int64_t>(kRate)), -40.0);
    EXPECT_EQ(axis.toFrame(0), 0);
    EXPECT_EQ(axis.toFrame(200), 5 * kRate);
    EXPECT_EQ(axis.toFrame(1), 1103) << "the nearest frame";
    EXPECT_EQ(axis.toFrame(400), 10 * kRate);
    for (std::int64_t frame : {0LL, 1234LL, 3LL * kRate + 17, 10LL * kRate}) {
        // Back and forth within half a pixel's frames.
        EXPECT_NEAR(static_cast<double>(axis.toFrame(axis.toPixel(frame))), static_cast<double>(frame), 0.5) << frame;
    }

    // A window: its first frame at the left edge, wherever it sits.
    TimeAxis window = ThreeSeconds(10 * kRate, 300);
    window.centreOn(4 * kRate, -1);
    EXPECT_DOUBLE_EQ(window.toPixel(window.from()), 0.0);
    EXPECT_DOUBLE_EQ(window.toPixel(4 * kRate), 150.0);
    EXPECT_EQ(window.toFrame(150), 4 * kRate);
    EXPECT_EQ(window.toFrame(300), window.to());
    // A view not a pixel wide still converts.
    window.setWidth(0);
    EXPECT_EQ(window.toFrame(1), window.to());
}

TEST(TimeAxis, ShowsWhatFallsWithinItsWidthOrBesideIt) {
    const TimeAxis axis = WholeSong(10 * kRate, 400);
    EXPECT_TRUE(axis.shows(0));
    EXPECT_TRUE(axis.shows(10 * kRate));
    EXPECT_FALSE(axis.shows(-1102));
    EXPECT_TRUE(axis.shows(-1102, 1.0));
    EXPECT_FALSE(axis.shows(-1103, 1.0));
    EXPECT_FALSE(axis.shows(10 * kRate + 2300, 2.0));
    EXPECT_TRUE(axis.shows(10 * kRate + 2200, 2.0));
}

TEST(TimeAxis, AHeldWindowStaysWhereItWasUntilLetGo) {
    TimeAxis axis = ThreeSeconds(10 * kRate, 300);
    axis.centreOn(4 * kRate, -1);
    axis.hold();
    EXPECT_TRUE(axis.held());
    // The point dragged: the window stays, and the point moves across it.
    axis.centreOn(4 * kRate + kRate / 2, -1);
    EXPECT_EQ(axis.from(), 4 * kRate - kHalf);
    EXPECT_EQ(axis.to(), 4 * kRate + kHalf);
    EXPECT_DOUBLE_EQ(axis.toPixel(4 * kRate + kRate / 2), 200.0);
    // Following while held: still where it was.
    axis.setFollow(true);
    axis.centreOn(4 * kRate, 8 * kRate);
    EXPECT_EQ(axis.from(), 4 * kRate - kHalf);
    axis.letGo();
    EXPECT_FALSE(axis.held());
    EXPECT_EQ(axis.from(), 8 * kRate - kHalf) << "around the position heard again";

    // The whole song has nowhere to move: held, it spans the song still.
    TimeAxis whole = WholeSong(10 * kRate, 300);
    whole.hold();
    whole.setSong(12 * kRate, kRate);
    EXPECT_EQ(whole.from(), 0);
    EXPECT_EQ(whole.to(), 12 * kRate);
}

TEST(AxisZoom, KeepsTheFrameUnderTheMouseFromTheFinestToTheWholeSong) {
    TimeAxis axis = ThreeSeconds(10 * kRate, 400);
    axis.centreOn(5 * kRate, -1);
    // Around a pixel off the middle: its frame stays under it.
    for (const double x : {100.0, 200.0, 390.0}) {
        for (const double factor : {0.5, 2.0}) {
            TimeAxis a = axis;
            const std::int64_t under = a.toFrame(x);
            a.zoom(factor, x);
            EXPECT_DOUBLE_EQ(a.windowSeconds(), 3.0 * factor) << x;
            EXPECT_NEAR(static_cast<double>(a.toFrame(x)), static_cast<double>(under), 1.0) << x << " " << factor;
            EXPECT_EQ(a.to() - a.from(), static_cast<std::int64_t>(3.0 * factor * kRate));
        }
    }
    // In as far as the finest a pixel, out as far as the whole song.
    TimeAxis in = axis;
    for (int i = 0; i < 40; ++i) in.zoom(0.5, 200);
    EXPECT_DOUBLE_EQ(in.windowSeconds(), TimeAxis::kFinestSecondsPerPixel * 400);
    TimeAxis out = axis;
    for (int i = 0; i < 40; ++i) out.zoom(2.0, 200);
    EXPECT_DOUBLE_EQ(out.windowSeconds(), 10.0);
    // The whole song does not zoom; nor a window with no song.
    TimeAxis whole = WholeSong(10 * kRate, 400);
    whole.zoom(0.5, 100);
    EXPECT_EQ(whole.from(), 0);
    EXPECT_EQ(whole.to(), 10 * kRate);
    TimeAxis none = ThreeSeconds(0, 400);
    none.setSong(0, 0);
    none.zoom(0.5, 100);
    EXPECT_DOUBLE_EQ(none.windowSeconds(), 3.0);
}

TEST(AxisZoom, APannedWindowKeepsItsPlaceBesideThePointOrThePositionHeardUntilRecentred) {
    TimeAxis axis = ThreeSeconds(10 * kRate, 300);  // 441 frames a pixel
    axis.centreOn(5 * kRate, 2 * kRate);
    axis.pan(100);
    EXPECT_EQ(axis.from(), 5 * kRate - kHalf + kRate);
    EXPECT_EQ(axis.offset(), kRate);
    // The point moved (nudged): the window goes with it, still a second later.
    axis.centreOn(6 * kRate, 2 * kRate);
    EXPECT_EQ(axis.from(), 6 * kRate - kHalf + kRate);
    axis.pan(-300);
    EXPECT_EQ(axis.from(), 6 * kRate - kHalf - 2 * kRate);
    axis.recentre();
    EXPECT_EQ(axis.from(), 6 * kRate - kHalf);

    // Following, zoomed in and panned: it still moves with the position heard.
    axis.setFollow(true);
    axis.zoom(0.5, 150);
    axis.pan(30);
    const std::int64_t beside = axis.from() - 2 * kRate;
    for (const std::int64_t heard : {2 * kRate + 1000, 4 * kRate}) {
        axis.centreOn(6 * kRate, heard);
        EXPECT_EQ(axis.from() - heard, beside) << heard;
    }
    // Following turned off, or a point let go after a drag: back on the point.
    axis.setFollow(false);
    EXPECT_EQ(axis.from(), 6 * kRate - static_cast<std::int64_t>(1.5 * kRate / 2));
    axis.pan(50);
    axis.hold();
    axis.letGo();
    EXPECT_EQ(axis.offset(), 0);
}

}  // namespace
}  // namespace velnoria::practice
