// The time read-out on the position slider: minutes and seconds of playing
// time at the stream's rate ratio, rounded down.
#include <string>

#include "tests/audio/player_fixture.h"

namespace velnoria::testing {
namespace {

struct ReadoutCase {
    const char* name;
    std::int32_t value;
    std::int32_t max;
    float tempo;  // the stream's tempo; ratio = 1 + tempo / 100
    const char* text;
};
void PrintTo(const ReadoutCase& c, std::ostream* os) { *os << c.name; }

class Readout : public PlayerTest, public ::testing::WithParamInterface<ReadoutCase> {};

TEST_P(Readout, ShowsPositionAndLengthAtTheStreamsRatio) {
    const ReadoutCase& c = GetParam();
    ChooseAndPlay(WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 1.0));
    F().sldPosition.SetMax(c.max);
    F().sldPosition.SetValue(c.value);
    BASS_FX_TempoSet(F().chan, c.tempo, 0, -100);

    F().UpdatePositionLabel();
    EXPECT_EQ(F().sldPosition.Text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Examples, Readout,
                         ::testing::Values(ReadoutCase{"Normal", 95, 230, 0, "01:35 / 03:50"},
                                           ReadoutCase{"Half", 95, 230, -50, "03:10 / 07:40"},
                                           ReadoutCase{"RoundedDownNotNearest", 100, 230, -30, "02:22 / 05:28"},
                                           ReadoutCase{"HundredMinutes", 0, 6000, 0, "00:00 / 100:00"},
                                           ReadoutCase{"EmptyTrack", 0, 0, 0, "00:00 / 00:00"},
                                           ReadoutCase{"SlowestHalfSecondDropped", 1, 61, -60, "00:02 / 02:32"},
                                           // 3600 / 0.4f is 8999.99987 in double precision, 9000 once
                                           // kept in single precision.
                                           ReadoutCase{"LongAndSlow", 3599, 3600, -60, "149:57 / 150:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, ReadoutIsLeftAloneWithoutARatio) {
    // No stream: the library reports a ratio of 0.
    F().sldPosition.SetText("12:34 / 56:07");
    F().UpdatePositionLabel();
    EXPECT_EQ(F().sldPosition.Text(), "12:34 / 56:07");

    // After a failed load there is no stream either.
    ChooseAndPlay(WriteTone("tone.wav", ts::AudioFormat::Wav16, 440.0, 5.0));
    EXPECT_EQ(F().sldPosition.Text(), "00:00 / 00:05");
    const std::string missing = PathOf("gone.wav");
    Choose(missing);
    ASSERT_EQ(F().chan, 0u);
    F().sldPosition.SetValue(3);
    F().UpdatePositionLabel();
    EXPECT_EQ(F().sldPosition.Text(), "00:00 / 00:05");
}

}  // namespace
}  // namespace velnoria::testing
