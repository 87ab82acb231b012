// The equaliser that every load installs: three bands in place, flat, and
// EqParam holding band 2 afterwards.
#include <cmath>
#include <string>
#include <vector>

#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

TEST_F(PlayerTest, LoadInstallsThreeFlatBandsAndLeavesBandTwoInEqParam) {
    // The bands are given the source's own rate.
    ChooseAndPlay(WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 2.0, 22050));

    EXPECT_EQ(F().EqParam.lBand, 2);
    EXPECT_EQ(F().EqParam.lFreq, 22050u);
    EXPECT_EQ(F().EqParam.fBandwidth, 2.5f);
    EXPECT_EQ(F().EqParam.fQ, 0.0f);
    EXPECT_EQ(F().EqParam.fCenter, 8000.0f);
    EXPECT_EQ(F().EqParam.fGain, 0.0f);

    const float centres[] = {125.0f, 1000.0f, 8000.0f};
    for (std::int32_t band = 0; band < 3; ++band) {
        BASS_FX_DSPPEAKEQ p{};
        p.lBand = band;
        ASSERT_TRUE(BASS_FX_DSP_GetParameters(F().chan, BASS_FX_DSPFX_PEAKEQ, &p)) << "band " << band;
        EXPECT_EQ(p.fCenter, centres[band]) << "band " << band;
        EXPECT_EQ(p.fBandwidth, 2.5f) << "band " << band;
        EXPECT_EQ(p.fGain, 0.0f) << "band " << band;
    }
    BASS_FX_DSPPEAKEQ none{};
    none.lBand = 3;
    EXPECT_FALSE(BASS_FX_DSP_GetParameters(F().chan, BASS_FX_DSPFX_PEAKEQ, &none)) << "three bands, no more";
}

TEST_F(PlayerTest, FlatEqualiserLeavesTheSoundAsItIs) {
    const std::string path = WriteTone("tone.wav", ts::AudioFormat::Wav16, 1000.0, 2.0);
    ChooseAndPlay(path);
    const std::vector<float> out = Listen(1.0);
    const std::vector<float> source = ts::ReadFrames(path);
    ASSERT_GE(source.size(), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin())) << "played bit for bit";
}

struct BoostCase {
    const char* name;
    double hz;  // the tone, at one of the centres
};
void PrintTo(const BoostCase& c, std::ostream* os) { *os << c.name; }

class EqualiserBands : public PlayerTest, public ::testing::WithParamInterface<BoostCase> {};

TEST_P(EqualiserBands, EachBandActsAroundItsCentre) {
    // The same procedure with a gain: the bands are where the load puts them.
    const std::string path = WriteTone("tone.wav", ts::AudioFormat::WavFloat, GetParam().hz, 3.0);
    ChooseAndPlay(path);
    const double flat = Loudness(Listen(0.5));
    F().SetDSP_EQ(12.0f, 2.5f, 0.0f, 125.0f, 1000.0f, 8000.0f);
    Listen(0.2);
    const double boosted = Loudness(Listen(0.5));
    // Its own band gives the full 12 dB; the neighbours, three octaves away
    // or more, add little.
    const double db = 20.0 * std::log10(boosted / flat);
    EXPECT_GE(db, 11.5);
    EXPECT_LE(db, 14.5);
    EXPECT_EQ(F().EqParam.lBand, 2);
    EXPECT_EQ(F().EqParam.fGain, 12.0f);
}

INSTANTIATE_TEST_SUITE_P(Bands, EqualiserBands,
                         ::testing::Values(BoostCase{"Bass125", 125.0}, BoostCase{"Mid1000", 1000.0},
                                           BoostCase{"Treble8000", 8000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::testing
