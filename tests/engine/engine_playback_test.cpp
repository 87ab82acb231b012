// Playing at normal tempo and pitch: bit-exact output, looping, seeking,
// stopping and positions.
#include <cmath>

#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::enginetest {
namespace {

// Source frames of a decoded file as stereo (mono duplicated).
std::vector<float> AsStereo(const ts::DecodedAudio& a) {
    if (a.channels == 2) return a.samples;
    std::vector<float> out;
    out.reserve(a.Frames() * 2);
    for (std::size_t i = 0; i < a.Frames(); ++i) {
        const float x = a.samples[i * static_cast<std::size_t>(a.channels)];
        out.push_back(x);
        out.push_back(x);
    }
    return out;
}

// Index of the first sample where `out` differs from `ref` starting at
// reference frame `from`, wrapping round the reference; -1 when equal.
long FirstDifference(const std::vector<float>& out, const std::vector<float>& ref, std::size_t from = 0) {
    const std::size_t frames = ref.size() / 2;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t frame = (from + i / 2) % frames;
        if (out[i] != ref[frame * 2 + i % 2]) return static_cast<long>(i);
    }
    return -1;
}

class BypassTest : public EngineTest, public ::testing::WithParamInterface<ts::AudioFormat> {};

TEST_P(BypassTest, NormalTempoAndPitchPlayTheDecodedFileBitForBitAndLoopWithoutGap) {
    const std::string path = dir_.File(std::string("tone") + ts::Extension(GetParam()));
    // A short file so that the output runs through the end twice.
    ts::WriteSine(path, GetParam(), 1234.5, 0.6, 0.3, kRate, GetParam() == ts::AudioFormat::Wav16 ? 1 : 2);
    const std::vector<float> ref = AsStereo(ts::ReadAudio(path));
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    // The flat equaliser that every load installs changes nothing.
    ASSERT_TRUE(BASS_FX_DSP_Set(t, 5, 0));
    for (int band = 0; band < 3; ++band) {
        BASS_FX_DSPPEAKEQ p{band, 44100, 2.5f, 0.0f, 125.0f * std::pow(8.0f, static_cast<float>(band)), 0.0f};
        ASSERT_TRUE(BASS_FX_DSP_SetParameters(t, 5, &p));
    }
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = Pull(ref.size() / 2 * 2 + 1000);
    EXPECT_EQ(FirstDifference(out, ref), -1);
}

INSTANTIATE_TEST_SUITE_P(Engine, BypassTest,
                         ::testing::Values(ts::AudioFormat::Wav16, ts::AudioFormat::WavFloat, ts::AudioFormat::Aiff16,
                                           ts::AudioFormat::OggVorbis, ts::AudioFormat::Mp3Cbr),
                         [](const auto& info) { return std::string(ts::FormatName(info.param)); });

class PlaybackTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        path_ = dir_.File("tone.wav");
        // A ramp is never the same at two places, so any misplaced frame shows.
        std::vector<float> s(static_cast<std::size_t>(kRate) * 2 * 2);
        for (std::size_t i = 0; i < s.size() / 2; ++i) s[i * 2] = s[i * 2 + 1] = static_cast<float>(i) / kRate / 4;
        ts::WriteFrames(path_, ts::AudioFormat::WavFloat, kRate, 2, s);
        ref_ = s;
        t_ = OpenTempo(path_);
        ASSERT_NE(t_, 0u);
    }
    std::string path_;
    std::vector<float> ref_;
    HSTREAM t_ = 0;
};

TEST_F(PlaybackTest, PositionAdvancesExactlyWithTheFramesPulled) {
    EXPECT_EQ(PositionFrames(t_), 0);
    EXPECT_EQ(BASS_ChannelIsActive(t_), BASS_ACTIVE_STOPPED);
    Pull(1000);  // nothing plays before BASS_ChannelPlay
    EXPECT_EQ(PositionFrames(t_), 0);
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    EXPECT_EQ(BASS_ChannelIsActive(t_), BASS_ACTIVE_PLAYING);
    for (std::int64_t pulled : {1, 511, 512, 10000}) {
        const std::int64_t before = PositionFrames(t_);
        Pull(static_cast<std::size_t>(pulled));
        EXPECT_EQ(PositionFrames(t_), before + pulled);
    }
}

TEST_F(PlaybackTest, SeekIsFrameAccurateAndFadesIn) {
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    Pull(5000);
    const std::int64_t target = 54321;
    ASSERT_TRUE(BASS_ChannelSetPosition(t_, static_cast<QWORD>(target) * 4));
    EXPECT_EQ(PositionFrames(t_), target);  // at once, before anything is heard
    std::vector<float> out = Pull(4000);
    // A short fade out of the old place, then the new place fading in: once
    // the new place starts, every frame is from it.
    const auto first = ts::FindSnippet(out, ts::FrameSlice(ref_, 2, target + 1000, 500), 2);
    ASSERT_GT(first.correlation, 0.999);
    const std::size_t startOut = first.frame - 1000;
    EXPECT_LE(startOut, 600u) << "the new place starts late";
    for (std::size_t i = startOut + 300; i < 4000; ++i) ASSERT_EQ(out[i * 2], ref_[(target + i - startOut) * 2]) << i;
    EXPECT_LT(std::abs(out[startOut * 2]), ref_[target * 2] * 0.05f) << "no fade in at " << startOut;
    EXPECT_EQ(PositionFrames(t_), target + static_cast<std::int64_t>(4000 - startOut));
}

TEST_F(PlaybackTest, StopKeepsThePositionHeardAndPlayResumesThere) {
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    Pull(20000);
    ASSERT_TRUE(BASS_ChannelStop(t_));
    EXPECT_EQ(BASS_ChannelIsActive(t_), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(PositionFrames(t_), 20000);
    std::vector<float> tail = Pull(2000);
    // A few milliseconds of fade out, then silence.
    EXPECT_EQ(ts::Peak(ts::FrameSlice(tail, 2, 300, 1700)), 0.0f);
    EXPECT_EQ(PositionFrames(t_), 20000);
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    std::vector<float> out = Pull(2000);
    for (std::size_t i = 300; i < 2000; ++i) ASSERT_EQ(out[i * 2], ref_[(20000 + i) * 2]) << i;
}

TEST_F(PlaybackTest, SeekWhileStoppedIsWherePlayStarts) {
    ASSERT_TRUE(BASS_ChannelSetPosition(t_, 44100 * 4));
    EXPECT_EQ(PositionFrames(t_), 44100);
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    std::vector<float> out = Pull(1000);
    for (std::size_t i = 300; i < 1000; ++i) ASSERT_EQ(out[i * 2], ref_[(44100 + i) * 2]) << i;
    EXPECT_EQ(BASS_ChannelSetPosition(t_, 3 * 44100 * 4), 0) << "beyond the end";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
}

TEST_F(PlaybackTest, PositionWrapsToTheStartAtTheEnd) {
    ASSERT_TRUE(BASS_ChannelSetPosition(t_, (2 * 44100 - 1000) * 4));
    ASSERT_TRUE(BASS_ChannelPlay(t_, 0));
    Pull(1500);
    EXPECT_EQ(PositionFrames(t_), 500);
}

}  // namespace
}  // namespace velnoria::enginetest
