// When an idle output may rest: after three seconds of silence, never while a
// play said to be coming (a count-in) is still ahead, and never again before
// something plays. After the listener is lost, the clock stands at the frame
// heard, and what was handed on after it can be handed on again.
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/output_clock.h"

namespace velnoria::engine {
namespace {

constexpr std::uint64_t kRest = 3000;  // frames, for the test
constexpr std::uint64_t kBlock = 100;

// Silent blocks until a rest is due; the frames that took (0 if none in `most`).
std::uint64_t SilenceUntilRest(IdleCount& idle, std::uint64_t most) {
    for (std::uint64_t done = kBlock; done <= most; done += kBlock)
        if (idle.restDue(false, kBlock)) return done;
    return 0;
}

TEST(IdleCount, RestsAfterSilenceButNotWhileAPlayIsComing) {
    IdleCount idle(kRest);
    EXPECT_EQ(SilenceUntilRest(idle, 10 * kRest), kRest);
    EXPECT_EQ(SilenceUntilRest(idle, 10 * kRest), 0u) << "one rest, asked once";

    // Sound, then silence: the rest comes three seconds after the last sound.
    idle.play();
    EXPECT_FALSE(idle.restDue(true, kBlock));
    EXPECT_FALSE(idle.restDue(true, kBlock));
    EXPECT_EQ(SilenceUntilRest(idle, 10 * kRest), kRest);

    // A count-in: the play comes after 4000 frames; nothing rests before,
    // even with silence all the way.
    idle.play(4000);
    EXPECT_EQ(SilenceUntilRest(idle, 4000 - kBlock), 0u);
    idle.play();
    EXPECT_FALSE(idle.restDue(true, kBlock));
    EXPECT_EQ(SilenceUntilRest(idle, 10 * kRest), kRest);

    // Sound during a hold does not cut it short.
    idle.play(8000);
    EXPECT_FALSE(idle.restDue(true, kBlock));
    EXPECT_EQ(SilenceUntilRest(idle, 10 * kRest), 8000u - kBlock);
    EXPECT_EQ(idle.seenPlays(), idle.plays());
}

// Frames [from, from + n) whose samples say which frame they are.
std::vector<float> Numbered(std::int64_t from, std::size_t n) {
    std::vector<float> v(n * 2);
    for (std::size_t i = 0; i < n; ++i)
        v[i * 2] = v[i * 2 + 1] = static_cast<float>(from + static_cast<std::int64_t>(i));
    return v;
}

TEST(Rewind, HandsOnAgainExactlyTheFramesNeverHeard) {
    Rewind rewind(1000);
    for (std::int64_t at = 0; at < 3000; at += 300) rewind.keep(at, Numbered(at, 300).data(), 300);

    // Heard up to 2850 of the 3000 handed on: 150 frames again, in pieces.
    ASSERT_TRUE(rewind.arm(2850, 3000));
    std::vector<float> out(100 * 2);
    std::vector<float> got;
    while (rewind.armed()) {
        const std::size_t n = rewind.take(out.data(), 100);
        ASSERT_GT(n, 0u);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n * 2));
    }
    EXPECT_EQ(got, Numbered(2850, 150));
    EXPECT_EQ(rewind.take(out.data(), 100), 0u) << "handed on once";

    // What can no longer be handed on whole is not handed on at all.
    struct Case {
        std::int64_t from, to;
        const char* what;
    };
    for (const Case& c : {Case{1999, 3000, "longer than kept"}, Case{2900, 2950, "not up to the last kept"},
                          Case{3000, 3000, "nothing unheard"}}) {
        EXPECT_FALSE(rewind.arm(c.from, c.to)) << c.what;
        EXPECT_FALSE(rewind.armed()) << c.what;
        EXPECT_EQ(rewind.take(out.data(), 100), 0u) << c.what;
    }
    EXPECT_TRUE(rewind.arm(2000, 3000)) << "exactly as long as kept";
    EXPECT_EQ(rewind.next(), 2000);
}

TEST(HeardClock, StandsStillAtTheFrameHeardOnceTheListenerIsGone) {
    HeardClock clock(48000);
    clock.stamp(0, 4800, 0.0);  // heard from now on, at 48 frames a millisecond
    clock.standAt(2400);
    const std::int64_t since = SteadyNowNs();
    while (SteadyNowNs() - since < 5'000'000) {
    }
    EXPECT_EQ(clock.heard(), 2400) << "the clock ran on without a listener";
    // The next block runs on from there.
    clock.stamp(2400, 480, 0.0);
    const std::int64_t again = SteadyNowNs();
    while (SteadyNowNs() - again < 2'000'000) {
    }
    EXPECT_GT(clock.heard(), 2400);
    EXPECT_LE(clock.heard(), 2880);
}

}  // namespace
}  // namespace velnoria::engine
