// The practice panel's choices for play and stop, on the window: a stop that
// keeps the place heard (Space and the play button), the next play going on
// from there, with or without a loop and after the count-in; and the four
// seconds of the count-in heard as four ticks, the song still coming in at
// the fortieth tick. Both only while the panel is open; otherwise the window
// as ever.
#include <QSpinBox>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/MusicTool.h"
#include "practice/PracticeController.h"
#include "practice/PracticePanel.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

std::int64_t HeardFrame(DWORD chan) {
    return static_cast<std::int64_t>(BASS_ChannelGetPosition(chan) / kBytesPerFrame);
}

// Frames of `seconds` of the songs written here (at the output's rate).
std::int64_t Frames(double seconds) { return std::llround(seconds * kOutputRate); }

// The first frame heard of `samples` (stereo); past the end when all is silent.
std::size_t FirstSound(const std::vector<float>& samples, float threshold) {
    return ts::FirstNonSilentFrame(samples, 2, threshold).value_or(samples.size());
}

// ---- A stop that keeps the place -----------------------------------------------------------

struct PauseCase {
    const char* name;
    bool panel;      // the practice panel open
    bool keepPlace;  // the panel's choice
    bool loop;       // A at 1 s and B at 3 s, marked while playing
    bool button;     // the play button (else the space key)
    bool countIn;    // the count-in box ticked for the next play
    bool resumes;    // the next play goes on from 2.3 s (else from A)
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class StopKeepsPlace : public PlayerTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(StopKeepsPlace, TheNextPlayGoesOnFromThePlaceHeardOnlyWithTheChoiceAndThePanel) {
    const PauseCase& c = GetParam();
    practice::PracticeController& wing = FormAccess::Controller(F());
    wing.musicTool().setKeepPlace(c.keepPlace);
    wing.setPanelOpen(c.panel);
    EXPECT_EQ(wing.keepsPlace(), c.keepPlace && c.panel);
    ChooseAndPlay(WriteSteps("steps.wav", 6));

    if (c.loop) {
        Intervals(10);
        F().Command2_Click(0);
        Intervals(20);
        F().Command2_Click(1);
        ASSERT_NE(F().Command2(1).BackColor(), ui::kButtonFace);
        // The stream turned back from B to A and is heard at 2.3 s again.
        ASSERT_TRUE(IntervalsUntil([&] { return HeardFrame(F().chan) < Frames(3.0); }, 10));
        ASSERT_TRUE(IntervalsUntil([&] { return HeardFrame(F().chan) >= Frames(2.3) - 10; }, 20));
    } else {
        Intervals(23);
    }
    const std::int64_t stoppedAt = HeardFrame(F().chan);
    if (c.resumes) {
        // 2.3 s, within the interval the loop's turn leaves it in.
        ASSERT_GE(stoppedAt, Frames(2.3) - 10);
        ASSERT_LT(stoppedAt, Frames(2.4));
        if (!c.loop) {
            ASSERT_NEAR(static_cast<double>(stoppedAt), static_cast<double>(Frames(2.3)), 10.0);
        }
    }

    if (c.button) {
        F().Play_Click();
    } else {
        ASSERT_EQ(PressSpace(), 0);
    }
    EXPECT_EQ(State().caption, "停止中");
    EXPECT_FALSE(State().streamActive);
    if (c.panel && c.loop) {
        ASSERT_NEAR(static_cast<double>(F().loop.a()), static_cast<double>(Frames(1.0)), 10.0);
    }
    // A to the frame with the panel, else the window's whole second.
    const std::int64_t a = c.loop ? (c.panel ? F().loop.a() : Frames(F().ABPos[0])) : 0;
    const std::int64_t waitsAt = HeardFrame(F().chan);
    if (c.resumes) {
        EXPECT_EQ(waitsAt, stoppedAt) << "the stream waits where it was heard";
        EXPECT_EQ(F().sldPosition.Value(), 2);
    } else {
        EXPECT_NEAR(static_cast<double>(waitsAt), static_cast<double>(a), 1.0) << "back to A";
        EXPECT_EQ(F().sldPosition.Value(), F().ABPos[0]);
    }
    EXPECT_TRUE(SilentAfterFade(Listen(0.3)));
    EXPECT_EQ(HeardFrame(F().chan), waitsAt) << "nothing moves while stopped";

    F().Check1.SetValue(c.countIn ? 1 : 0);
    if (c.button) {
        F().Play_Click();
    } else {
        ASSERT_EQ(PressSpace(), 0);
    }
    if (c.countIn) {
        Intervals(39);
        EXPECT_EQ(State().caption, "カウント中");
        EXPECT_EQ(HeardFrame(F().chan), waitsAt) << "the song waits through the count";
        Interval();
    }
    EXPECT_EQ(State().caption, "再生中");
    heard.clear();
    const std::vector<float> song = Listen(0.4);
    EXPECT_NEAR(static_cast<double>(HeardFrame(F().chan)), static_cast<double>(waitsAt + Frames(0.4)), 1.0);
    EXPECT_NEAR(Pitch(song), StepHz(c.resumes ? 2 : (c.loop ? 1 : 0)), 1.0) << "heard from where it waited";
    EXPECT_LE(FirstSound(song, 0.01f), static_cast<std::size_t>(kOutputRate / 200)) << "at once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopKeepsPlace,
    ::testing::Values(PauseCase{"SpaceNoLoop", true, true, false, false, false, true},
                      PauseCase{"ButtonNoLoop", true, true, false, true, false, true},
                      PauseCase{"SpaceInALoop", true, true, true, false, false, true},
                      PauseCase{"ButtonInALoopAfterTheCountIn", true, true, true, true, true, true},
                      PauseCase{"SpaceAfterTheCountIn", true, true, false, false, true, true},
                      PauseCase{"ChoiceOffBackToTheStart", true, false, false, false, false, false},
                      PauseCase{"ChoiceOffBackToA", true, false, true, false, false, false},
                      PauseCase{"PanelClosedBackToTheStart", false, true, false, false, false, false},
                      PauseCase{"PanelClosedBackToA", false, true, true, true, false, false},
                      PauseCase{"PanelClosedAfterTheCountIn", false, true, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The four seconds heard --------------------------------------------------------------

class CountTicks : public PlayerTest {
protected:
    // A song played and stopped at its start, the box ticked.
    void Ready(bool panel, bool ticks, const std::string& song = "steps.wav") {
        F().Check1.SetValue(0);
        ChooseAndPlay(WriteSteps(song, 6));
        F().Play_Click();
        practice::PracticeController& wing = FormAccess::Controller(F());
        wing.musicTool().setCountTicks(ticks);
        wing.setPanelOpen(panel);
        F().Check1.SetValue(1);
        heard.clear();
    }
};

// Ticks 1-9 show 0, 10-19 show 1, 20-29 show 2, 30-39 the full bar; tick 40
// brings the song.
TEST_F(CountTicks, FourTicksASecondApartTheFirstAccentedAndTheSongAtFourSeconds) {
    Ready(true, true);
    const float level = FormAccess::Controller(F()).musicTool().clickLevel();
    ASSERT_GT(level, 0.0f);
    F().Play_Click();
    for (int tick = 1; tick < 40; ++tick) {
        Interval();
        SCOPED_TRACE("tick " + std::to_string(tick));
        EXPECT_EQ(F().countTicks, tick);
        EXPECT_EQ(F().ProgressBar1.Value(), static_cast<float>(tick / 10));
        EXPECT_EQ(State().caption, "カウント中");
        EXPECT_EQ(HeardFrame(F().chan), 0) << "the song waits";
    }
    Interval();
    EXPECT_EQ(State().caption, "再生中");
    EXPECT_FALSE(F().Timer1.Enabled());
    EXPECT_EQ(F().ProgressBar1.Value(), 3.0f);
    const std::size_t songAt = 4 * kOutputRate;
    ASSERT_EQ(heard.size(), 2 * songAt);
    const std::vector<float> song = Listen(0.5);

    const std::vector<std::size_t> onsets = ts::ClickOnsets(heard, 2, 0.02f, kOutputRate / 50);
    ASSERT_EQ(onsets.size(), 4u);
    const double lead = engine::CountIn::kLeadSeconds;
    for (std::size_t t = 0; t < onsets.size(); ++t) {
        const double at = t == 0 ? lead : static_cast<double>(t);
        EXPECT_NEAR(static_cast<double>(onsets[t]), at * kOutputRate, kOutputRate / 1000.0) << "tick " << t;
    }
    // Each tick's peak: the first louder than the others.
    std::vector<float> peaks;
    for (std::size_t t = 0; t < onsets.size(); ++t) {
        const std::size_t end = t + 1 < onsets.size() ? onsets[t + 1] : songAt;
        peaks.push_back(ts::Peak(ts::FrameSlice(heard, 2, onsets[t], end - onsets[t])));
    }
    for (std::size_t t = 1; t < peaks.size(); ++t) {
        EXPECT_GT(peaks[0], peaks[t] * 1.1f) << "tick " << t;
        EXPECT_NEAR(peaks[t], peaks[1], 1e-3) << "tick " << t;
    }
    EXPECT_EQ(ts::Peak(ts::FrameSlice(heard, 2, songAt - 2000, 2000)), 0.0f) << "silence before the song";
    EXPECT_LE(FirstSound(song, 0.0f), 1u) << "the song begins right at the last tick";
    EXPECT_NEAR(Pitch(song), StepHz(0), 1.0) << "from its start";
}

// The click's level sets the ticks' level; with the choice off or the panel
// closed the four seconds are silent, and the song comes in at tick 40 all the
// same.
TEST_F(CountTicks, AtTheClicksLevelAndSilentWithoutTheChoiceOrThePanel) {
    struct Case {
        const char* name;  // also the song's file
        bool panel, ticks;
        float level;
        bool heard;
    };
    float loudAt = 0.0f;
    for (const Case& c : {Case{"half", true, true, 0.5f, true}, Case{"quarter", true, true, 0.25f, true},
                          Case{"choiceoff", true, false, 0.5f, false}, Case{"panelclosed", false, true, 0.5f, false}}) {
        SCOPED_TRACE(c.name);
        Ready(c.panel, c.ticks, std::string(c.name) + ".wav");
        practice::PracticeController& wing = FormAccess::Controller(F());
        if (c.panel) FormAccess::PracticePanel(F())->clickLevelBox()->setValue(std::lround(c.level * 100));
        const std::optional<engine::CountIn> count = wing.fourSecondTicks();
        ASSERT_EQ(count.has_value(), c.heard);
        F().Play_Click();
        Intervals(39);
        EXPECT_EQ(State().caption, "カウント中");
        EXPECT_EQ(State().streamActive, c.heard);
        Interval();
        EXPECT_EQ(State().caption, "再生中");
        const std::vector<float> counted(heard.begin(), heard.end());
        const std::vector<float> song = Listen(0.3);
        EXPECT_LE(FirstSound(song, 0.0f), 1u) << "the song at tick 40";
        if (c.heard) {
            const float peak = ts::Peak(counted);
            if (loudAt == 0.0f) {
                loudAt = peak;
            } else {
                EXPECT_NEAR(peak / loudAt, 0.5f, 0.02f) << "half the level, half the peak";
            }
        } else {
            EXPECT_EQ(Loudness(counted), 0.0);
        }
        F().Play_Click();
        FormAccess::Controller(F()).setPanelOpen(false);
        FormAccess::Controller(F()).musicTool().setCountTicks(false);
    }
}

// A stop during the ticks ends them and leaves the song where it waited; an
// unticked box ends them at the next tick and brings the song at once.
TEST_F(CountTicks, AStopOrAnUntickedBoxEndsThem) {
    Ready(true, true);
    // The song waits at 3 s, as a bar picked in the panel leaves it.
    BASS_ChannelSetPosition(F().chan, static_cast<QWORD>(Frames(3.0)) * kBytesPerFrame);
    F().sldPosition.SetValue(3);
    const std::int64_t waits = HeardFrame(F().chan);
    ASSERT_NEAR(static_cast<double>(waits), static_cast<double>(Frames(3.0)), 1.0);
    F().Play_Click();
    Intervals(15);
    ASSERT_TRUE(State().streamActive);
    F().Play_Click();
    EXPECT_EQ(State().caption, "停止中");
    EXPECT_FALSE(State().streamActive);
    EXPECT_EQ(HeardFrame(F().chan), waits) << "not back to A";
    EXPECT_EQ(F().sldPosition.Value(), 3);
    EXPECT_TRUE(SilentAfterFade(Listen(1.5))) << "no tick after the stop";

    F().Play_Click();
    Intervals(15);
    F().Check1.SetValue(0);
    heard.clear();
    Interval();
    EXPECT_EQ(State().caption, "再生中");
    const std::vector<float> song = Listen(0.5);
    EXPECT_LE(FirstSound(song, 0.0f), 1u) << "the song at once";
    EXPECT_NEAR(Pitch(song), StepHz(3), 1.0);
    EXPECT_EQ(ts::ClickOnsets(heard, 2, 0.02f, kOutputRate / 50).size(), 0u) << "no tick before it";
}

}  // namespace
}  // namespace velnoria::testing
