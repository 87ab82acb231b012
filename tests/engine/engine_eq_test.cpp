// The peaking equaliser: its record, and what a band does to a tone.
#include <cmath>

#include "tests/engine/engine_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::enginetest {
namespace {

// Exercises the peaking equaliser that a tempo stream holds as effect number 5. The first test
// stores a record for each of three bands and reads them back by band number, along with the calls
// that must fail. The parameterised test plays a quiet sine through a single band on the null
// output and compares the level it measures with the level written to the file.
TEST_F(EngineTest, EqualiserRecordsRoundTripByBand) {
    const std::string path = dir_.File("a.wav");
    ts::WriteSine(path, ts::AudioFormat::Wav16, 440, 0.5, 1.0, 48000, 2);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    BASS_FX_DSPPEAKEQ p{0, 48000, 2.5f, 0.0f, 125.0f, 0.0f};
    EXPECT_FALSE(BASS_FX_DSP_SetParameters(t, 5, &p)) << "not installed yet";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOFX);
    ASSERT_TRUE(BASS_FX_DSP_Set(t, 5, 0));
    ASSERT_TRUE(BASS_FX_DSP_Set(t, 5, 0));  // again: no change
    const float centres[3] = {125, 1000, 8000};
    for (int band = 0; band < 3; ++band) {
        p.lBand = band;
        p.fCenter = centres[band];
        // Gains come out as -1, 0 and 1 dB, so together with its centre each band holds a record
        // unlike the others.
        p.fGain = static_cast<float>(band) - 1.0f;
        ASSERT_TRUE(BASS_FX_DSP_SetParameters(t, 5, &p));
    }
    // Read in a different order from the writing: an engine that kept just the last record, band
    // 2, would pass the first read and fail at band 0.
    for (int band : {2, 0, 1}) {
        BASS_FX_DSPPEAKEQ got{};
        got.lBand = band;
        ASSERT_TRUE(BASS_FX_DSP_GetParameters(t, 5, &got));
        EXPECT_EQ(got.lBand, band);
        EXPECT_EQ(got.lFreq, 48000u);
        EXPECT_EQ(got.fBandwidth, 2.5f);
        EXPECT_EQ(got.fQ, 0.0f);
        EXPECT_EQ(got.fCenter, centres[band]);
        EXPECT_EQ(got.fGain, static_cast<float>(band) - 1.0f);
    }
    BASS_FX_DSPPEAKEQ missing{};
    // Bands 0 to 2 were set, so asking for band 3 has to fail rather than hand back an empty
    // record.
    missing.lBand = 3;
    EXPECT_FALSE(BASS_FX_DSP_GetParameters(t, 5, &missing));
    EXPECT_FALSE(BASS_FX_DSP_Set(t, 4, 0));
}

struct BandCase {
    const char* name;
    float gainDb;
    double toneHz;
    double expectedDb;  // change of the tone's level
    double toleranceDb;
};

class BandTest : public EngineTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandTest, ABandChangesToneLevelAsAPeakingFilter) {
    const BandCase& c = GetParam();
    const std::string path = dir_.File("a.wav");
    // Amplitude 0.1 leaves headroom: a 12 dB boost is a factor of about 3.98, which puts the peak
    // near 0.4, below full scale.
    ts::WriteSine(path, ts::AudioFormat::WavFloat, c.toneHz, 0.1, 2.0, kRate, 2);
    const HSTREAM t = OpenTempo(path);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(BASS_FX_DSP_Set(t, 5, 0));
    BASS_FX_DSPPEAKEQ p{1, 44100, 2.5f, 0.0f, 1000.0f, c.gainDb};
    ASSERT_TRUE(BASS_FX_DSP_SetParameters(t, 5, &p));
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    const std::vector<float> out = PullSeconds(1.0);
    // Leaves out the first half second, where the filter is still settling, and measures the 22050
    // frames after it, which hold 500 whole cycles at 1000 Hz.
    const double rms = ts::Rms(ts::FrameSlice(out, 2, kRate / 2, kRate / 2));
    // A sine's RMS is its amplitude over the square root of 2, here about 0.0707, so a measured
    // 0.2815 comes out as 12 dB.
    const double db = 20 * std::log10(rms / (0.1 / std::sqrt(2.0)));
    EXPECT_NEAR(db, c.expectedDb, c.toleranceDb);
}

// The 2.5-octave band is a quarter as loud in dB (about -6 dB) 1.25 octaves
// from its centre, and barely touches a tone 4 octaves away.
INSTANTIATE_TEST_SUITE_P(Engine, BandTest,
                         ::testing::Values(BandCase{"boost_centre", 12, 1000, 12, 0.1},
                                           BandCase{"cut_centre", -12, 1000, -12, 0.1},
                                           BandCase{"boost_far", 12, 16000, 0, 0.5},
                                           BandCase{"flat", 0, 1000, 0, 1e-6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::enginetest
