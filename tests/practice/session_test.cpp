// The practice session's rules: A before B, points kept within the song,
// nudges stopping at the ends and at the other point, and the whole seconds
// the window keeps.
#include "practice/PracticeSession.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace velnoria::practice {
namespace {

// Drives a PracticeSession directly, with no window or audio, and reads its state back through its
// getters. Each test makes its own session and loads a song length and sample rate first, since
// the points do not move without one. Positions are frames, so an expected value is exact at the
// song's rate. Two tables, one for set and one for nudge, place both points, check that they
// landed as written, then move one and compare. The remaining tests cover reloading, points given
// in reverse order, very short songs, whole seconds and the pass count.
constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kLength = 10 * kRate;  // a 10-second song
// 44100 / 20 gives 2205 frames, the distance the expected values below add or subtract where one
// point stops at the other.
constexpr std::int64_t kGap = kRate / 20;     // the shortest loop: 50 ms

TEST(PracticeSession, LoadingPutsTheLoopOverTheWholeSongAndUnloadingClearsIt) {
    PracticeSession s;
    EXPECT_FALSE(s.loaded());
    s.load(kLength, kRate);
    EXPECT_TRUE(s.loaded());
    EXPECT_EQ(s.a(), 0);
    EXPECT_EQ(s.b(), kLength);
    EXPECT_EQ(s.selected(), Point::A);
    // Selection, B and the pass count are all moved off their defaults here, so the checks after
    // the second load can only pass if load resets them.
    s.select(Point::B);
    s.set(Point::B, 5 * kRate);
    // Comes after the points are set, because moving a point can itself zero the count, as a nudge
    // does.
    s.passDone();
    s.load(kLength / 2, kRate);  // the next song starts afresh
    EXPECT_EQ(s.b(), kLength / 2);
    EXPECT_EQ(s.selected(), Point::A);
    EXPECT_EQ(s.passes(), 0);
    s.unload();
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(s.b(), 0);
    // Without a song nothing moves.
    EXPECT_EQ(s.set(Point::B, 100), 0);
    EXPECT_EQ(s.b(), 0);
}

struct SetCase {
    const char* what;
    std::int64_t a, b;  // before
    Point point;
    std::int64_t to;
    // Both points are given although one moves: in every row the other must keep its starting
    // value, so a move never pushes its neighbour along.
    std::int64_t wantA, wantB;
};

class SessionSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(SessionSet, KeepsAFirstAndBothWithinTheSong) {
    const SetCase& c = GetParam();
    PracticeSession s;
    s.load(kLength, kRate);
    s.takeWholeSeconds(0, 10);
    s.set(Point::B, c.b);
    s.set(Point::A, c.a);
    // The starting points must be in order, inside the song and at least kGap apart, or set would
    // adjust them and the row would test a different start. ASSERT ends the row there.
    ASSERT_EQ(s.a(), c.a) << "fixture";
    ASSERT_EQ(s.b(), c.b) << "fixture";
    s.set(c.point, c.to);
    EXPECT_EQ(s.a(), c.wantA) << c.what;
    EXPECT_EQ(s.b(), c.wantB) << c.what;
    EXPECT_GE(s.b() - s.a(), kGap) << c.what;
}

// Example: with B at 90000, asking for A at 200000 gives 90000 - 2205 = 87795. Tests are named by
// index because GoogleTest names allow no spaces or punctuation, which the descriptions contain;
// those appear in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    Rules, SessionSet,
    ::testing::Values(SetCase{"A inside the loop", 1000, 9000, Point::A, 4321, 4321, 9000},
                      SetCase{"B inside the loop", 1000, 9000, Point::B, 8765, 1000, 8765},
                      SetCase{"A before the song", 1000, 9000, Point::A, -5, 0, 9000},
                      SetCase{"B after the song", 1000, 9000, Point::B, kLength + 7, 1000, kLength},
                      SetCase{"A pushed past B stops 50 ms before it", 10000, 90000, Point::A, 200000, 90000 - kGap,
                              90000},
                      SetCase{"A onto B", 10000, 90000, Point::A, 90000, 90000 - kGap, 90000},
                      SetCase{"B pushed below A stops 50 ms after it", 10000, 90000, Point::B, 10, 10000, 10000 + kGap},
                      SetCase{"B onto A", 10000, 90000, Point::B, 10000, 10000, 10000 + kGap},
                      SetCase{"B at the end, A to the end", 10000, kLength, Point::A, kLength, kLength - kGap, kLength},
                      SetCase{"A at the start, B to the start", 0, 90000, Point::B, 0, 0, kGap}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return "Case" + std::to_string(info.index); });

TEST(PracticeSession, AMovedPastAWindowBBelowItStopsTheShortestLoopBeforeIt) {
    // The window accepts B below A; the panel's own moves set them in order.
    PracticeSession s;
    s.load(kLength, kRate);
    s.takeWholeSeconds(6, 3);
    EXPECT_EQ(s.a(), 6 * kRate);
    EXPECT_EQ(s.b(), 3 * kRate);
    // The moved point gives way, not the one standing still: A asked for 7 s lands at 132300 -
    // 2205 = 130095, and B stays at 3 s.
    s.set(Point::A, 7 * kRate);
    EXPECT_EQ(s.a(), 3 * kRate - kGap);
    EXPECT_EQ(s.b(), 3 * kRate);
    // The reversed pair is put back, since the move above left the points in order.
    s.takeWholeSeconds(6, 3);
    s.set(Point::B, 2 * kRate);
    EXPECT_EQ(s.a(), 6 * kRate);
    EXPECT_EQ(s.b(), 6 * kRate + kGap);
}

TEST(PracticeSession, ASongShorterThanTheShortestLoopLoopsWhole) {
    PracticeSession s;
    // 1102 frames, less than the 2205 the gap needs, so no position could satisfy both the gap and
    // the song's ends. Either move then leaves the loop at 0 to 1102.
    s.load(kGap / 2, kRate);
    s.set(Point::B, 0);
    EXPECT_EQ(s.a(), 0);
    EXPECT_EQ(s.b(), kGap / 2);
    s.set(Point::A, kGap);
    EXPECT_EQ(s.a(), 0);
    EXPECT_EQ(s.b(), kGap / 2);
}

struct NudgeCase {
    const char* what;
    std::uint32_t rate;
    Point point;
    std::int64_t a, b;
    // Signed: negative moves earlier. The step in frames is ms * rate / 1000, so 10 ms at 44100 is
    // 441 frames.
    int ms;
    std::int64_t want;  // where the nudged point ends
};

class SessionNudge : public ::testing::TestWithParam<NudgeCase> {};

TEST_P(SessionNudge, MovesTheSelectedPointToTheFrameAndStopsAtTheEnds) {
    const NudgeCase& c = GetParam();
    PracticeSession s;
    // Ten seconds at the row's own rate, so the song's end is 441000 frames only in the 44.1 kHz
    // rows.
    s.load(10 * static_cast<std::int64_t>(c.rate), c.rate);
    s.set(Point::B, c.b);
    s.set(Point::A, c.a);
    ASSERT_EQ(s.a(), c.a) << "fixture";
    ASSERT_EQ(s.b(), c.b) << "fixture";
    s.select(c.point);
    // The returned value is where the point ended up, after any stop. For A at 88000 and B at
    // 90426, 441 frames later would leave only 1985 between them, so A stops at 90426 - 2205 =
    // 88221.
    EXPECT_EQ(s.nudge(c.ms), c.want) << c.what;
    EXPECT_EQ(s.at(c.point), c.want) << c.what;
    // The other point stays.
    EXPECT_EQ(s.at(c.point == Point::A ? Point::B : Point::A), c.point == Point::A ? c.b : c.a) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Nudges, SessionNudge,
    ::testing::Values(NudgeCase{"10 ms later at 44.1 kHz", 44100, Point::A, 44100, 88200, 10, 44541},
                      NudgeCase{"100 ms earlier at 44.1 kHz", 44100, Point::B, 44100, 88200, -100, 83790},
                      NudgeCase{"10 ms at 48 kHz", 48000, Point::B, 0, 96000, 10, 96480},
                      // 220.5 frames: the half goes to the even neighbour, both ways.
                      NudgeCase{"10 ms at 22.05 kHz", 22050, Point::A, 1000, 20000, 10, 1220},
                      NudgeCase{"-10 ms at 22.05 kHz", 22050, Point::A, 1000, 20000, -10, 780},
                      NudgeCase{"A at the start, earlier", 44100, Point::A, 0, 88200, -10, 0},
                      NudgeCase{"A near the start, 100 ms earlier", 44100, Point::A, 300, 88200, -100, 0},
                      NudgeCase{"B at the end, later", 44100, Point::B, 0, 441000, 100, 441000},
                      NudgeCase{"B near the end, 100 ms later", 44100, Point::B, 0, 440000, 100, 441000},
                      NudgeCase{"A 55 ms before B, 10 ms later", 44100, Point::A, 88000, 90426, 10, 88221},
                      NudgeCase{"B 55 ms after A, 100 ms earlier", 44100, Point::B, 88000, 90426, -100, 90205}),
    [](const ::testing::TestParamInfo<NudgeCase>& info) { return "Case" + std::to_string(info.index); });

TEST(PracticeSession, WindowSecondsComeInAsTheyAreAndGoOutRoundedHalfToEven) {
    PracticeSession s;
    s.load(kLength, kRate);
    s.takeWholeSeconds(-3, 99);  // brought into the song
    EXPECT_EQ(s.a(), 0);
    EXPECT_EQ(s.b(), kLength);
    EXPECT_FALSE(s.finerThanSeconds());

    s.set(Point::A, kRate * 5 / 2);  // 2.5 s
    s.set(Point::B, kRate * 7 / 2);  // 3.5 s
    // Both points sit exactly on a half, 2.5 s and 3.5 s, and go to the even neighbour: one down
    // to 2, the other up to 4.
    EXPECT_EQ(s.wholeSeconds(Point::A), 2);
    EXPECT_EQ(s.wholeSeconds(Point::B), 4);
    EXPECT_TRUE(s.finerThanSeconds());
    // One frame off a whole second must still read as that second, from above here and from below
    // for B.
    s.set(Point::A, kRate * 2 + 1);
    EXPECT_EQ(s.wholeSeconds(Point::A), 2);
    s.set(Point::B, kRate * 4 - 1);
    EXPECT_EQ(s.wholeSeconds(Point::B), 4);

    // Handing back the same seconds just read is not a no-op: it drops the odd frames and puts the
    // points at exactly 88200 and 176400.
    s.takeWholeSeconds(2, 4);
    EXPECT_FALSE(s.finerThanSeconds());
    EXPECT_EQ(s.a(), 2 * kRate);
    EXPECT_EQ(s.b(), 4 * kRate);
}

TEST(PracticeSession, BAtTheEndOfASongOfBrokenSecondsIsNoFinerThanTheWindow) {
    PracticeSession s;
    // The end lies 123 frames past 10 s, yet B resting there does not count as finer. Moved 23
    // frames inside the end, it does.
    s.load(kLength + 123, kRate);
    EXPECT_FALSE(s.finerThanSeconds());
    s.set(Point::B, kLength + 100);
    EXPECT_TRUE(s.finerThanSeconds());
}

TEST(PracticeSession, PassesCountUntilThePointsMove) {
    PracticeSession s;
    s.load(kLength, kRate);
    s.passDone();
    s.passDone();
    EXPECT_EQ(s.passes(), 2);
    // A is selected after load and stands at 0, so a later nudge really moves it, to frame 441.
    s.nudge(10);
    EXPECT_EQ(s.passes(), 0);
}

}  // namespace
}  // namespace velnoria::practice
