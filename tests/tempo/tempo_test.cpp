// Tempo and pitch: the labels and tip text, the values heard on the stream
// (measured on what the output plays), the label clicks, and changes while
// stopped or counting in reaching the stream at its start.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/signals.h"

namespace velnoria::testing {
namespace {

constexpr double kBeepHz = 440.0;
constexpr double kBeepEvery = 0.25;  // seconds of the song between beeps

class TempoPitch : public PlayerTest {
protected:
    // 8 s of 0.1 s beeps of kBeepHz, one every kBeepEvery seconds.
    std::string WriteBeeps() const {
        const std::vector<float> beep = ts::MakeSine(kBeepHz, 0.5, 0.1, kOutputRate, 2);
        const std::size_t every = ts::FramesIn(kBeepEvery, kOutputRate);
        std::vector<float> song(every * 32 * 2, 0.0f);
        for (std::size_t k = 0; k < 32; ++k) std::copy(beep.begin(), beep.end(), song.begin() + k * every * 2);
        const std::string path = PathOf("beeps.wav");
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, kOutputRate, 2, song);
        return path;
    }

    // What the output plays from now: the speed relative to the song (from
    // the spacing of the beeps) and the pitch shift in semitones.
    struct Heard {
        double speed;
        double semitones;
    };
    Heard Measure() {
        Listen(0.5);  // the change settles
        const std::vector<float> out = Listen(4.0);
        const std::vector<std::size_t> onsets = ts::ClickOnsets(out, 2, 0.2f, 2000);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < onsets.size(); ++i)
            gaps.push_back(static_cast<double>(onsets[i] - onsets[i - 1]) / kOutputRate);
        if (gaps.size() < 4) {
            ADD_FAILURE() << "only " << onsets.size() << " beeps heard";
            return {0, 0};
        }
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        const double gap = gaps[gaps.size() / 2];
        return {kBeepEvery / gap, ts::Cents(Pitch(out), kBeepHz) / 100.0};
    }

    void Move(std::int16_t index, std::int32_t value) {
        F().sldTempo(index).SetValue(value);
        F().sldTempo_Scroll(index);
    }
};

// ---- Labels and stream ---------------------------------------------------------------

struct SliderCase {
    const char* name;
    std::int16_t index;
    std::int32_t value;
    const char* tempoCaption;  // of lblTempo afterwards
    const char* tempoTip;      // of sldTempo(0) afterwards
    const char* pitchCaption;  // of lblPitch afterwards
    double speed;
    double semitones;
};
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

class Sliders : public TempoPitch, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(Sliders, ShowTheValueAndAreHeardAtOnce) {
    const SliderCase& c = GetParam();
    ChooseAndPlay(WriteBeeps());
    // Where the start left them: tempo 0 and pitch 0, shown.
    ASSERT_EQ(F().lblTempo.Caption(), "速度 =  100%");
    ASSERT_EQ(F().lblPitch.Caption(), "カポ = 0");
    // From elsewhere first, so that the move is a change.
    Move(c.index, c.index == 0 ? -20 : 3);
    Listen(0.5);

    Move(c.index, c.value);

    EXPECT_EQ(F().lblTempo.Caption(), c.tempoCaption);
    EXPECT_EQ(F().sldTempo(0).Text(), c.tempoTip);
    EXPECT_EQ(F().lblPitch.Caption(), c.pitchCaption);
    EXPECT_EQ(F().sldTempo(2).Text(), "") << "the pitch slider has no tip";
    const Heard heard = Measure();
    EXPECT_NEAR(heard.speed, c.speed, 0.01 * c.speed);
    EXPECT_NEAR(heard.semitones, c.semitones, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Sliders,
    ::testing::Values(SliderCase{"TempoMinus60", 0, -60, "速度 =  40%", " 40%", "カポ = 0", 0.4, 0},
                      SliderCase{"TempoMinus30", 0, -30, "速度 =  70%", " 70%", "カポ = 0", 0.7, 0},
                      SliderCase{"Tempo0", 0, 0, "速度 =  100%", " 100%", "カポ = 0", 1.0, 0},
                      SliderCase{"PitchMinus7", 2, -7, "速度 =  100%", " 100%", "カポ = -7", 1.0, -7},
                      SliderCase{"Pitch0", 2, 0, "速度 =  100%", " 100%", "カポ = 0", 1.0, 0},
                      SliderCase{"Pitch7", 2, 7, "速度 =  100%", " 100%", "カポ = 7", 1.0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempoPitch, EachSliderLeavesTheOtherSettingAsItIs) {
    ChooseAndPlay(WriteBeeps());
    Move(2, 5);
    Move(0, -40);
    Heard heard = Measure();
    EXPECT_NEAR(heard.speed, 0.6, 0.006);
    EXPECT_NEAR(heard.semitones, 5.0, 0.1);
    Move(2, -3);
    heard = Measure();
    EXPECT_NEAR(heard.speed, 0.6, 0.006);
    EXPECT_NEAR(heard.semitones, -3.0, 0.1);
}

// ---- No track -------------------------------------------------------------------------

TEST_F(TempoPitch, WithoutATrackNothingChangesButTheSliderAndItsValueIsHeardAfterALoad) {
    Move(0, -50);
    Move(2, 4);
    F().lblTempo_Click();
    F().lblPitch_Click();
    EXPECT_EQ(F().sldTempo(0).Value(), -50);
    EXPECT_EQ(F().sldTempo(2).Value(), 4);
    EXPECT_EQ(F().lblTempo.Caption(), "速度\u3000= 0%");
    EXPECT_EQ(F().lblPitch.Caption(), "カポ");
    EXPECT_EQ(F().sldTempo(0).Text(), "");
    EXPECT_EQ(F().sldPosition.Text(), "");

    ChooseAndPlay(WriteBeeps());
    EXPECT_EQ(F().lblTempo.Caption(), "速度 =  50%");
    EXPECT_EQ(F().sldTempo(0).Text(), " 50%");
    EXPECT_EQ(F().lblPitch.Caption(), "カポ = 4");
    const Heard heard = Measure();
    EXPECT_NEAR(heard.speed, 0.5, 0.005);
    EXPECT_NEAR(heard.semitones, 4.0, 0.1);
}

// ---- While stopped and while counting in -----------------------------------------------------

TEST_F(TempoPitch, AChangeDuringACountInReachesTheStreamOnlyAtItsEnd) {
    F().Check1.SetValue(1);
    Choose(WriteBeeps());
    Intervals(10);
    Move(0, -50);
    Move(2, 7);
    // The texts change at once; the stream, not yet playing, keeps its settings.
    EXPECT_EQ(F().lblTempo.Caption(), "速度 =  50%");
    EXPECT_EQ(F().sldTempo(0).Text(), " 50%");
    EXPECT_EQ(F().lblPitch.Caption(), "カポ = 7");
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 1.0f);
    Intervals(29);
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 1.0f);
    EXPECT_EQ(Loudness(heard), 0.0);

    Interval();  // the count-in ends
    ASSERT_EQ(F().Play.Caption(), "再生中");
    const Heard h = Measure();
    EXPECT_NEAR(h.speed, 0.5, 0.005);
    EXPECT_NEAR(h.semitones, 7.0, 0.1);
}

TEST_F(TempoPitch, LabelClicksWhileStoppedTakeEffectAtTheNextStart) {
    ChooseAndPlay(WriteBeeps());
    Move(0, -40);
    Move(2, -5);
    F().Play_Click();  // stopped

    F().lblTempo_Click();
    F().lblPitch_Click();
    EXPECT_EQ(F().sldTempo(0).Value(), 0);
    EXPECT_EQ(F().sldTempo(2).Value(), 0);
    EXPECT_EQ(F().lblTempo.Caption(), "速度 =  100%");
    EXPECT_EQ(F().sldTempo(0).Text(), " 100%");
    EXPECT_EQ(F().lblPitch.Caption(), "カポ = 0");
    EXPECT_FLOAT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 0.6f) << "the stopped stream keeps its tempo";

    F().Play_Click();
    EXPECT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 1.0f);
    const Heard heard = Measure();
    EXPECT_NEAR(heard.speed, 1.0, 0.01);
    EXPECT_NEAR(heard.semitones, 0.0, 0.1);
}

TEST_F(TempoPitch, LabelClicksWhilePlayingAreHeardAtOnce) {
    ChooseAndPlay(WriteBeeps());
    Move(0, -60);
    Move(2, 6);
    Listen(0.5);
    F().lblTempo_Click();
    Heard heard = Measure();
    EXPECT_NEAR(heard.speed, 1.0, 0.01);
    EXPECT_NEAR(heard.semitones, 6.0, 0.1);
    F().lblPitch_Click();
    heard = Measure();
    EXPECT_NEAR(heard.speed, 1.0, 0.01);
    EXPECT_NEAR(heard.semitones, 0.0, 0.1);
}

// ---- The read-out --------------------------------------------------------------------

TEST_F(TempoPitch, ReadoutUsesTheRatioFromBeforeTheChange) {
    ChooseAndPlay(WriteBeeps());
    ASSERT_EQ(F().sldPosition.Text(), "00:00 / 00:08");
    Move(0, -50);
    EXPECT_EQ(F().sldPosition.Text(), "00:00 / 00:08") << "computed before the stream changed";
    Move(2, 1);
    EXPECT_EQ(F().sldPosition.Text(), "00:00 / 00:16") << "the next refresh follows the new tempo";
}

}  // namespace
}  // namespace velnoria::testing

namespace velnoria::testing {
namespace {

// The tempo label's tip keeps its own text and names the sound of the
// stretcher in use; on a machine that cannot keep up it says so.
TEST_F(TempoPitch, TheTempoTipNamesTheStretcherInUse) {
    const std::string base = "click to set Tempo to 0%";
    F().Timer2_Timer();
    EXPECT_EQ(F().lblTempo.ToolTipText(), base) << "nothing loaded";
    ChooseAndPlay(WriteBeeps());
    Interval();
    EXPECT_EQ(F().lblTempo.ToolTipText(), base + "\nsound: unchanged (normal tempo and pitch)");
    Move(0, -30);
    Interval();
    EXPECT_EQ(F().lblTempo.ToolTipText(), base + "\nsound: Rubber Band, finer");
    // Render work that stalls for longer than the stream's lead.
    engine::testing::StallRender(true);
    Intervals(4);
    engine::testing::StallRender(false);
    Intervals(2);
    EXPECT_EQ(F().lblTempo.ToolTipText(), base + "\nsound: Rubber Band, finer, short window (this machine is busy)");
}

}  // namespace
}  // namespace velnoria::testing
