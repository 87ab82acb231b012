// Faults of the sound engine found while fuzzing and soaking it, kept as
// tests so that they stay fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace velnoria::soaktest {
namespace {

namespace ts = velnoria::testsupport;
namespace et = velnoria::engine::testing;

constexpr int kRate = 44100;

struct BadSampleCase {
    const char* name;
    float sample;
    float tempo;
};
void PrintTo(const BadSampleCase& c, std::ostream* os) { *os << c.name; }

class EngineFaultTest : public ::testing::TestWithParam<BadSampleCase> {
protected:
    void SetUp() override { ASSERT_TRUE(et::InitNullOutput(kRate)); }
    void TearDown() override { BASS_Free(); }
    ts::TempDir dir_;
};

// A 32-bit float file can hold samples that are not numbers. One such sample
// must not reach the output, nor stop the rest of the track from sounding:
// fed to the stretcher, a single NaN or infinity would turn all later output
// into NaN, across the loop back to the start, until the next seek.
TEST_P(EngineFaultTest, ASampleThatIsNotANumberLeavesTheOutputFiniteAndSounding) {
    const BadSampleCase& c = GetParam();
    std::vector<float> samples = ts::MakeSine(440.0, 0.5, 1.0, kRate, 2);
    samples[4410 * 2] = c.sample;  // left channel at 0.1 s
    const std::string path = dir_.File("damaged-float.wav");
    ts::WriteFrames(path, ts::AudioFormat::WavFloat, kRate, 2, samples);

    const HSTREAM stream = audio::OpenTrack(path);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_FX_TempoSet(stream, c.tempo, 0, 0));
    ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
    // Three seconds: past the bad sample and twice round the loop.
    std::vector<float> out(static_cast<std::size_t>(3 * kRate) * 2);
    ASSERT_EQ(et::PullFrames(out.data(), 3 * kRate), static_cast<std::size_t>(3 * kRate));

    std::size_t bad = 0;
    for (float x : out) bad += !std::isfinite(x);
    EXPECT_EQ(bad, 0u) << "samples of " << out.size() << " that are not numbers";
    // The last second, well after the bad sample, is the tone.
    const auto last = ts::FrameSlice(out, 2, 2 * kRate, kRate);
    std::vector<float> tail(last.begin(), last.end());
    for (float& x : tail) {
        if (!std::isfinite(x)) x = 0;
    }
    EXPECT_GT(ts::Rms(tail), 0.2) << "the tone is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineFaultTest,
    ::testing::Values(BadSampleCase{"NaNAtNormalSpeed", std::numeric_limits<float>::quiet_NaN(), 0},
                      BadSampleCase{"NaNAtTempoMinus30", std::numeric_limits<float>::quiet_NaN(), -30},
                      BadSampleCase{"InfinityAtTempoMinus30", std::numeric_limits<float>::infinity(), -30}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::soaktest
