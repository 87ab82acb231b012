// Tempo and pitch measured on the output: speed, pitch, rate conversion,
// position accuracy while stretching, and seamless changes.
#include <cmath>

#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::enginetest {
namespace {

struct PitchCase {
    const char* name;
    int sourceRate;
    float tempo;
    float pitch;
    double expectedHz;
};

class PitchTest : public EngineTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchTest, ToneComesOutAtTheExpectedPitch) {
    const PitchCase& c = GetParam();
    const std::string path = dir_.File("tone.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440.0, 0.5, 3.0, c.sourceRate, 2);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, c.pitch));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(1.5);
    const double hz = ts::DominantFrequency(ts::FrameSlice(out, 2, kRate / 2, kRate / 2), 2, kRate);
    EXPECT_NEAR(ts::Cents(hz, c.expectedHz), 0.0, 5.0) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, PitchTest,
    ::testing::Values(PitchCase{"up3", 44100, 0, 3, 523.2511}, PitchCase{"down7", 44100, 0, -7, 293.6648},
                      PitchCase{"slow30", 44100, -30, 0, 440.0}, PitchCase{"slow60_up7", 44100, -60, 7, 659.2551},
                      PitchCase{"source48k", 48000, 0, 0, 440.0}, PitchCase{"source22k_up3", 22050, 0, 3, 523.2511}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
    const char* name;
    int sourceRate;
    float tempo;
};

class SpeedTest : public EngineTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTest, ClicksComeAtTheScaledIntervalAndPositionFollowsWhatIsHeard) {
    const SpeedCase& c = GetParam();
    ts::ClickTrack track;
    track.interval = 0.25;
    track.seconds = 3.0;
    track.firstClick = 0.1;
    track.sampleRate = c.sourceRate;
    const HSTREAM t = OpenClicks(track);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, c.tempo, 0, -100));
    const double speed = 1.0 + c.tempo / 100.0;
    EXPECT_FLOAT_EQ(BASS_FX_TempoGetRateRatio(t), static_cast<float>(speed));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));

    // Pull in small steps, noting the position reported after each.
    const std::size_t step = 64;
    const std::size_t total = static_cast<std::size_t>(2.5 / speed * kRate);
    std::vector<float> out;
    std::vector<double> positionAt;  // seconds, after each step
    while (out.size() / 2 < total) {
        const std::vector<float> block = Pull(step);
        out.insert(out.end(), block.begin(), block.end());
        positionAt.push_back(static_cast<double>(PositionFrames(t)) / c.sourceRate);
    }
    const std::vector<std::size_t> onsets = ts::ClickOnsets(out, 2, 0.2f, 2000);
    ASSERT_GE(onsets.size(), 6u);
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double gap = static_cast<double>(onsets[i] - onsets[i - 1]) / kRate;
        EXPECT_NEAR(gap, track.interval / speed, 0.005) << "click " << i;
    }
    // When click k is heard, the position is click k's place in the source.
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const std::size_t stepIndex = onsets[k] / step;  // position after the step holding the onset
        const double reported = positionAt[stepIndex];
        const double clickAt = track.firstClick + k * track.interval;
        EXPECT_NEAR(reported, clickAt, 0.020 + static_cast<double>(step) / kRate) << "click " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, SpeedTest,
                         ::testing::Values(SpeedCase{"normal", 44100, 0}, SpeedCase{"slow30", 44100, -30},
                                           SpeedCase{"half", 44100, -50}, SpeedCase{"slow60", 44100, -60},
                                           SpeedCase{"source48k_slow30", 48000, -30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ChangesInAndOutOfTheStretcherAreSeamless) {
    const std::string path = dir_.File("tone.wav");
    ts::WriteSine(path, ts::AudioFormat::WavFloat, 330.0, 0.5, 10.0, kRate, 2);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    std::vector<float> out;
    std::vector<std::int64_t> positions;
    auto run = [&](double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * kRate / 256); ++i) {
            const auto block = Pull(256);
            out.insert(out.end(), block.begin(), block.end());
            positions.push_back(PositionFrames(t));
        }
    };
    run(0.5);
    BASS_FX_TempoSet(t, -30, 0, -100);  // into the stretcher
    run(0.5);
    BASS_FX_TempoSet(t, -100, 0, 2);  // pitch too, tempo kept
    run(0.5);
    BASS_FX_TempoSet(t, 0, 0, 0);  // back to the bypass
    run(0.5);
    const ts::Discontinuity worst = ts::WorstDiscontinuity(out, 2);
    EXPECT_LT(worst.Ratio(), 3.0) << "click at frame " << worst.frame;
    // The sound never drops out.
    for (std::size_t f = 0; f + 441 < out.size() / 2; f += 441)
        ASSERT_GT(ts::Rms(ts::FrameSlice(out, 2, f, 441)), 0.2) << "drop at frame " << f;
    // The position only moves forward, never faster than the tempo allows
    // (but for the few milliseconds a crossfade may skip in the new rendering
    // to match the waveforms).
    for (std::size_t i = 1; i < positions.size(); ++i) {
        const std::int64_t step = positions[i] - positions[i - 1];
        ASSERT_GE(step, 0) << i;
        ASSERT_LE(step, 256 + 16 + 256) << i;
    }
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(t), 1.0f);
}

TEST_F(EngineTest, TempoChangeIsHeardPromptly) {
    ts::ClickTrack track;
    track.interval = 0.1;
    track.seconds = 6.0;
    const HSTREAM t = OpenClicks(track);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -20, 0, -100));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> before = PullSeconds(1.0);
    ASSERT_TRUE(BASS_FX_TempoSet(t, -50, 0, -100));
    const std::vector<float> after = PullSeconds(1.0);
    std::vector<float> all = before;
    all.insert(all.end(), after.begin(), after.end());
    const std::vector<std::size_t> onsets = ts::ClickOnsets(all, 2, 0.2f, 1000);
    // Click gaps are 125 ms at tempo -20 and 200 ms at -50; the first gap
    // that ends more than 100 ms after the change must be the slow one.
    const std::size_t change = before.size() / 2;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        if (onsets[i - 1] < change + kRate / 10) continue;
        EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]) / kRate, 0.2, 0.005);
    }
}

}  // namespace
}  // namespace velnoria::enginetest
