// When an idle output may rest: after three seconds of silence, never while a
// play said to be coming (a count-in) is still ahead, and never again before
// something plays.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velnoria::engine
