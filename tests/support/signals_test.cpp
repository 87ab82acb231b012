/*
 * Checks the signal generators against values worked out by hand or from the sine formula, and
 * checks that bad arguments throw. The click tests use ClickFrames in two ways: its own output is
 * compared with literal frame numbers, and it then serves as the reference for where
 * MakeClickTrack must put sound and silence.
 */
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velnoria::testsupport {
namespace {

TEST(MakeSine, HasTheRequestedLengthChannelsAndValues) {
    const std::vector<float> stereo = MakeSine(1000.0, 0.5, 0.25, 48000, 2);
    ASSERT_EQ(stereo.size(), 12000u * 2);
    // The start, the quarter-period peak at frame 12, a frame far in and the last of the 12000.
    for (std::size_t n : {0u, 1u, 12u, 5000u, 11999u}) {
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0);
        EXPECT_NEAR(stereo[2 * n], expected, 1e-6) << "frame " << n;
        // Exact equality holds because one computed float is written to both channels.
        EXPECT_EQ(stereo[2 * n], stereo[2 * n + 1]) << "frame " << n;
    }
    // 1 kHz at 48 kHz peaks exactly on frame 12.
    EXPECT_FLOAT_EQ(stereo[2 * 12], 0.5f);

    EXPECT_EQ(MakeSine(440.0, 1.0, 0.1, 22050, 1).size(), 2205u);
    // A length of zero is valid and gives an empty buffer, not an exception.
    EXPECT_TRUE(MakeSine(440.0, 1.0, 0.0, 44100, 2).empty());
}

TEST(MakeSine, RejectsImpossibleShapes) {
    // Each call has a single bad argument, so the throw can only come from that one; 0 and 3
    // channels sit just outside the accepted range.
    EXPECT_THROW(MakeSine(440.0, 1.0, 1.0, 44100, 0), std::invalid_argument);
    EXPECT_THROW(MakeSine(440.0, 1.0, 1.0, 44100, 3), std::invalid_argument);
    EXPECT_THROW(MakeSine(440.0, 1.0, 1.0, 0, 2), std::invalid_argument);
    EXPECT_THROW(MakeSine(440.0, 1.0, -1.0, 44100, 2), std::invalid_argument);
}

TEST(ClickTrack, ClicksStartAtTheFramesListed) {
    ClickTrack track;
    track.interval = 0.5;
    track.seconds = 2.0;
    track.firstClick = 0.1;
    track.sampleRate = 44100;
    // (0.1 + k * 0.5) * 44100 for k = 0 to 3; k = 4 would fall at 2.1 s, past the end.
    const std::vector<std::size_t> expected = {4410, 26460, 48510, 70560};
    EXPECT_EQ(ClickFrames(track), expected);

    track.firstClick = 0.0;
    track.interval = 0.75;
    track.sampleRate = 48000;
    // 0.75 * 48000 = 36000 frames apart; the next click, at 2.25 s, is beyond the 2 s track.
    EXPECT_EQ(ClickFrames(track), (std::vector<std::size_t>{0, 36000, 72000}));
}

TEST(ClickTrack, BurstClicksAreShortAndStartAtFullAmplitude) {
    ClickTrack track;
    // Starting at frame 441 leaves silence before the first click for the loop to check too.
    track.firstClick = 0.01;
    track.amplitude = 0.8;
    const std::vector<float> samples = MakeClickTrack(track);
    const std::vector<std::size_t> clicks = ClickFrames(track);
    ASSERT_EQ(samples.size(), FramesIn(track.seconds, track.sampleRate) * 2);
    const std::size_t burst = FramesIn(kClickBurstSeconds, track.sampleRate);

    std::size_t next = 0;
    for (std::size_t n = 0; n < samples.size() / 2; ++n) {
        const float left = samples[2 * n];
        ASSERT_EQ(left, samples[2 * n + 1]) << "frame " << n;
        // Moves on before `inside` is worked out, so the first frame after a burst already counts
        // as silence. One step a frame is enough as the clicks are 22050 frames apart, and after
        // the last one everything must be silent.
        if (next < clicks.size() && n >= clicks[next] + burst) ++next;
        const bool inside = next < clicks.size() && n >= clicks[next];
        if (!inside) {
            // Stops at the first stray sample instead of reporting thousands of frames.
            ASSERT_EQ(left, 0.0f) << "frame " << n << " lies between clicks";
        } else if (n == clicks[next]) {
            EXPECT_FLOAT_EQ(left, 0.8f) << "click start " << n;
        }
    }
    // The burst has decayed by its end.
    EXPECT_LT(std::fabs(samples[2 * (clicks[0] + burst - 1)]), 0.02f);
}

TEST(ClickTrack, ImpulseClicksAreSingleSamples) {
    ClickTrack track;
    track.shape = ClickShape::Impulse;
    // In mono a sample's index is its frame number, which lets `nonZero` be compared with
    // ClickFrames directly.
    track.channels = 1;
    track.interval = 0.3;
    track.amplitude = 1.0;
    const std::vector<float> samples = MakeClickTrack(track);
    std::vector<std::size_t> nonZero;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (samples[n] != 0.0f) {
            nonZero.push_back(n);
            EXPECT_EQ(samples[n], 1.0f);
        }
    }
    // Equal lists rule out missing, extra, shifted and widened clicks at once.
    EXPECT_EQ(nonZero, ClickFrames(track));
}

TEST(ClickTrack, RejectsAnIntervalOfZero) {
    ClickTrack track;
    track.interval = 0.0;
    EXPECT_THROW(ClickFrames(track), std::invalid_argument);
    // Throws through its call to ClickFrames, before any samples are made.
    EXPECT_THROW(MakeClickTrack(track), std::invalid_argument);
}

}  // namespace
}  // namespace velnoria::testsupport
