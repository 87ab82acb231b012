// The loop's one owner: the window's whole seconds read back as stored and
// from frames rounded half to even, the song's end as the slider's end, the
// loop that only frames can hold, and the passes whoever ends them.
#include "loop/ABLoop.h"

#include <gtest/gtest.h>

namespace velnoria {
namespace {

constexpr std::uint32_t kRate = 44100;

TEST(ABLoop, WholeSecondsReadBackAsTheWindowStoredThem) {
    ABLoop loop;
    LoopSeconds ABPos(loop);
    // Before any song, and after one that failed, the seconds stay as set.
    ABPos[0] = 3;
    ABPos[1] = 1;
    EXPECT_EQ(ABPos[0], 3);
    EXPECT_EQ(ABPos[1], 1);
    EXPECT_FALSE(loop.loaded());
    EXPECT_EQ(loop.b(), 0) << "no song: no frames";

    // A song of 7.5 s whose slider ends at 8 (7.5 rounded to even).
    const FramePos length = kRate * 15 / 2;
    loop.load(length, kRate, 8);
    EXPECT_EQ(ABPos[0], 0);
    EXPECT_EQ(ABPos[1], 8) << "B at the song's end reads as the slider's end";
    ABPos[1] = 8;
    EXPECT_EQ(loop.b(), length) << "and the slider's end is the song's end";
    ABPos[0] = 9;  // beyond the song: kept as set, read in frames at the end
    EXPECT_EQ(ABPos[0], 9);
    EXPECT_EQ(loop.a(), length);
    ABPos[1] = -2;
    EXPECT_EQ(ABPos[1], -2);
    EXPECT_EQ(loop.b(), 0);
    EXPECT_FALSE(loop.finerThanSeconds());

    loop.unload();
    EXPECT_EQ(ABPos[0], 9) << "a failed load keeps the points shown";
    EXPECT_EQ(ABPos[1], -2);
}

struct FrameCase {
    const char* what;
    FramePos a, b;
    std::int32_t secondsA, secondsB;
    bool finer;
    bool exact;  // the engine keeps it to the frame
};

class ABLoopFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ABLoopFrames, FramesReadAsWholeSecondsAndTellWhenOnlyFramesHoldTheLoop) {
    const FrameCase& c = GetParam();
    ABLoop loop;
    loop.load(10 * kRate + 123, kRate, 10);
    loop.place(LoopPoint::A, c.a);
    loop.place(LoopPoint::B, c.b);
    EXPECT_EQ(loop.seconds(LoopPoint::A), c.secondsA) << c.what;
    EXPECT_EQ(loop.seconds(LoopPoint::B), c.secondsB) << c.what;
    EXPECT_EQ(loop.finerThanSeconds(), c.finer) << c.what;
    EXPECT_EQ(loop.frameExact().has_value(), c.exact) << c.what;
    if (c.exact) {
        EXPECT_EQ(*loop.frameExact(), (FrameRange{c.a, c.b}));
        EXPECT_FALSE(loop.pastB(c.b - 1)) << c.what;
        EXPECT_TRUE(loop.pastB(c.b)) << c.what;
    } else {
        EXPECT_FALSE(loop.pastB(10 * kRate + 123)) << c.what << ": the window's poll returns";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, ABLoopFrames,
    ::testing::Values(FrameCase{"whole seconds", 2 * kRate, 4 * kRate, 2, 4, false, false},
                      FrameCase{"halves to even", kRate * 5 / 2, kRate * 7 / 2, 2, 4, true, true},
                      FrameCase{"a frame off", 2 * kRate + 1, 4 * kRate - 1, 2, 4, true, true},
                      FrameCase{"B at the song's end", kRate, 10 * kRate + 123, 1, 10, false, false},
                      FrameCase{"A fine, B at the end", kRate + 7, 10 * kRate + 123, 1, 10, true, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return "Case" + std::to_string(info.index); });

TEST(ABLoop, KeptToTheFrameEveryLoopBeforeTheEndIsTheEnginesForEverySong) {
    ABLoop loop;
    loop.keepToTheFrame();
    EXPECT_FALSE(loop.frameExact()) << "no song";
    loop.load(10 * kRate, kRate, 10);
    LoopSeconds ABPos(loop);
    ABPos[0] = 2;
    ABPos[1] = 4;
    ASSERT_FALSE(loop.finerThanSeconds());
    ASSERT_TRUE(loop.frameExact());
    EXPECT_EQ(*loop.frameExact(), (FrameRange{2 * kRate, 4 * kRate}));
    EXPECT_TRUE(loop.pastB(4 * kRate));
    ABPos[1] = 10;
    EXPECT_FALSE(loop.frameExact()) << "B at the end: the song goes on from its start";
    loop.load(5 * kRate, kRate, 5);
    ABPos[1] = 3;
    EXPECT_TRUE(loop.keptToTheFrame()) << "for the next song too";
    EXPECT_EQ(*loop.frameExact(), (FrameRange{0, 3 * kRate}));
}

TEST(ABLoop, PassesCountFromEitherReturnUntilAPointMovesOrASongLoads) {
    ABLoop loop;
    loop.load(10 * kRate, kRate, 10);
    int told = 0;
    loop.onPass = [&] { ++told; };
    loop.passDone();
    loop.engineReturns(2);  // two returns of the engine's loop so far
    loop.engineReturns(2);
    EXPECT_EQ(loop.passes(), 3);
    EXPECT_EQ(told, 3);
    loop.place(LoopPoint::B, 5 * kRate);
    EXPECT_EQ(loop.passes(), 0);
    loop.engineReturns(3);
    EXPECT_EQ(loop.passes(), 1);
    // A new song's stream counts from 0 again.
    loop.load(10 * kRate, kRate, 10);
    EXPECT_EQ(loop.passes(), 0);
    loop.engineReturns(1);
    EXPECT_EQ(loop.passes(), 1);
    EXPECT_EQ(told, 5);
}

}  // namespace
}  // namespace velnoria
