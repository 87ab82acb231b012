// The practice tools in the window: the speed trainer heard pass by pass, the
// fine tuning heard and saved (kept in the settings file: panel_test.cpp), the
// song's tuning measured from the panel, and the single keys that work while
// the panel is open.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "practice/PracticePanel.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/signals.h"

namespace velnoria::testing {
namespace {

using practice::Point;

constexpr std::int16_t kPKey = 80;
constexpr double kClickGap = 0.2;  // seconds between the clicks of the song

class ToolsTest : public PlayerTest {
protected:
    practice::PracticePanel* Panel() { return FormAccess::PracticePanel(F()); }
    practice::PracticeSession& Session() { return FormAccess::Practice(F()); }

    // A key as the window sees it; returns what the window leaves of it.
    std::int16_t Press(char key) {
        std::int16_t code = key;
        F().form.OnKeyDown.Raise(code, 0);
        return code;
    }
    // The song's tuning measured: its worker runs at the lowest priority, so
    // real time passes for it (up to a minute) while the song plays on, an
    // interval at a time, and the window's poll takes in the result.
    bool Measured() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            Interval();
            if (Panel()->measureButton()->isEnabled()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void OpenPanel() {
        std::int16_t key = kPKey;
        F().form.OnKeyDown.Raise(key, 0);
        ASSERT_NE(Panel(), nullptr);
    }
    void SetTempo(int tempo) {
        F().sldTempo(0).SetValue(tempo);
        F().sldTempo_Scroll(0);
    }
    // The loop set in the panel, to the frame.
    void SetLoop(double fromSeconds, double toSeconds) {
        Session().set(Point::B, std::llround(toSeconds * kOutputRate));
        Session().set(Point::A, std::llround(fromSeconds * kOutputRate));
        Panel()->onPointsMoved();
    }
};

// Clicks every 0.2 s; the loop from 0.55 s to 1.75 s holds six of them. The
// trainer raises the tempo by 10 % after every pass, from 60 % to normal
// speed, and the engine loops by itself (no count-in): each pass is heard at
// its own speed.
TEST_F(ToolsTest, TheTrainerRaisesTheTempoAfterEachPassUpToItsCeilingAsHeard) {
    OpenPanel();
    ChooseAndPlay(WriteClicks("clicks.wav", kClickGap, 4.0));
    SetTempo(-40);
    SetLoop(0.55, 1.75);
    Panel()->onSeek(std::llround(0.55 * kOutputRate));  // the first pass from A too
    Session().trainer().setPlan(practice::TrainerPlan{10, 1, 100});
    Panel()->trainerButton()->click();
    ASSERT_TRUE(Session().trainer().on());
    heard.clear();

    // The speed in force during each interval played.
    std::vector<int> speedOf;
    for (int i = 0; i < 95; ++i) {
        speedOf.push_back(F().sldTempo(0).Value() + 100);
        Interval();
    }
    EXPECT_EQ(F().sldTempo(0).Value(), 0) << "at the ceiling";
    EXPECT_EQ(F().lblTempo.Caption(), "速度 =  100%");
    EXPECT_EQ(Panel()->trainerText().toStdString(), "100 % (上限)");

    // Each speed lasted one pass: the loop's 1.2 s of the song at that speed.
    std::map<int, int> intervalsAt;
    for (int s : speedOf) ++intervalsAt[s];
    for (int speed : {60, 70, 80, 90}) {
        EXPECT_NEAR(intervalsAt[speed], 12.0 / (speed / 100.0), 1.5) << speed << " %";
    }
    // The clicks of each pass come at that pass's speed (but for those within
    // 0.3 s of the change, while it reaches the stream).
    const std::vector<std::size_t> onsets = ts::ClickOnsets(heard, 2, 0.2f, 1000);
    std::map<int, int> gapsAt;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const std::size_t interval = onsets[i - 1] / kIntervalFrames;
        if (interval < 3 || interval >= speedOf.size()) continue;
        const int speed = speedOf[interval];
        if (speedOf[interval - 3] != speed ||
            speedOf[std::min(onsets[i] / kIntervalFrames, speedOf.size() - 1)] != speed)
            continue;
        const double gap = static_cast<double>(onsets[i] - onsets[i - 1]) / kOutputRate;
        if (gap > 2 * kClickGap / (speed / 100.0)) continue;  // across the loop's turn
        EXPECT_NEAR(gap, kClickGap / (speed / 100.0), 0.005) << "at " << speed << " %, click " << i;
        ++gapsAt[speed];
    }
    for (int speed : {60, 70, 80, 90, 100}) EXPECT_GE(gapsAt[speed], 2) << speed << " %";
}

// With the count-in the window itself returns to A after each pass; every
// second pass raises the tempo by 5 %, and the count-in comes before each.
TEST_F(ToolsTest, WithTheCountInEachPassCountsInAtItsNewSpeed) {
    OpenPanel();
    ChooseAndPlay(WriteSteps("steps.wav", 4));
    SetTempo(-30);
    F().Command2_Click(1);  // B at 0 s: the window's whole-second loop
    ASSERT_EQ(F().ABPos[1], 0);
    F().Check1.SetValue(1);
    F().Check1_Click();
    Session().trainer().setPlan(practice::TrainerPlan{5, 2, 80});
    Press('T');
    ASSERT_TRUE(Session().trainer().on());

    std::vector<int> atCountIn;
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "カウント中"; }, 40)) << pass;
        atCountIn.push_back(F().sldTempo(0).Value() + 100);
        ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "再生中"; }, 45)) << pass;
    }
    EXPECT_EQ(atCountIn, (std::vector<int>{70, 75, 75, 80, 80}));
    EXPECT_EQ(Session().passes(), 5);
    // The stream plays at the slider's speed.
    EXPECT_FLOAT_EQ(BASS_FX_TempoGetRateRatio(F().chan), 0.8f);

    // Off: the tempo stays.
    Press('T');
    EXPECT_FALSE(Session().trainer().on());
    EXPECT_FALSE(Panel()->trainerButton()->isChecked());
}

TEST_F(ToolsTest, FineTuningIsHeardAtOnceOnTopOfThePitchAndShownInThePitchLabelsTip) {
    OpenPanel();
    ChooseAndPlay(WriteTone("a.wav", ts::AudioFormat::Wav16, 440.0, 6.0));
    EXPECT_EQ(F().lblPitch.ToolTipText(), "");
    Panel()->centsBox()->setValue(15.0);
    EXPECT_DOUBLE_EQ(Session().cents(), 15.0);
    EXPECT_EQ(F().lblPitch.ToolTipText(), "微調整 +15.0 セント");
    Listen(0.3);  // the change reaching the stream
    EXPECT_NEAR(ts::Cents(Pitch(Listen(0.5)), 443.8), 0.0, 1.0);

    // With the pitch slider too: two semitones and 15 cents up.
    F().sldTempo(2).SetValue(2);
    F().sldTempo_Scroll(2);
    Listen(0.3);
    EXPECT_NEAR(ts::Cents(Pitch(Listen(0.5)), 440.0 * std::pow(2.0, 215.0 / 1200.0)), 0.0, 1.0);

    // Back to none: the tip goes.
    Panel()->centsBox()->setValue(0.0);
    EXPECT_EQ(F().lblPitch.ToolTipText(), "");
}

TEST_F(ToolsTest, WhatIsSavedCarriesTheFineTuning) {
    OpenPanel();
    ChooseAndPlay(WriteTone("a.wav", ts::AudioFormat::Wav16, 440.0, 3.0));
    Panel()->centsBox()->setValue(15.0);
    const std::string saved = PathOf("saved.wav");
    presenter.saveAnswers.push_back(ui::SaveDialogAnswer{saved, 0});
    FormAccess::SaveHeardAction(F())->trigger();
    ASSERT_EQ(presenter.saveDialogs.size(), 1u);
    EXPECT_NE(presenter.saveDialogs[0].fileName.find("a (100 %, 0, +15.0 c).wav"), std::string::npos)
        << presenter.saveDialogs[0].fileName;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FormAccess::SavingHeard(F()); }, 120000));
    const ts::DecodedAudio file = ts::ReadAudio(saved);
    const ts::Samples middle = ts::FrameSlice(file.samples, file.channels, file.sampleRate, file.sampleRate);
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(middle, file.channels, file.sampleRate), 443.8), 0.0, 1.0);
}

TEST_F(ToolsTest, TheSongsTuningIsMeasuredBesidePlaybackAndOfferedAsTheFineTuning) {
    OpenPanel();
    const std::string song = PathOf("low.wav");
    ts::WriteSine(song, ts::AudioFormat::Wav16, 435.0, 0.3, 6.0, kOutputRate, 2);
    ChooseAndPlay(song);
    EXPECT_FALSE(Panel()->matchButton()->isEnabled());
    Panel()->measureButton()->click();
    EXPECT_EQ(Panel()->tuningText().toStdString(), "測っています…");
    EXPECT_FALSE(Panel()->measureButton()->isEnabled());
    // Playback goes on meanwhile; the window's poll picks up the result.
    ASSERT_TRUE(Measured());
    EXPECT_EQ(Panel()->tuningText().toStdString(), "-19.8 c");
    EXPECT_EQ(F().Play.Caption(), "再生中");
    ASSERT_TRUE(Panel()->matchButton()->isEnabled());
    Panel()->matchButton()->click();
    EXPECT_DOUBLE_EQ(Session().cents(), 19.8);
    EXPECT_DOUBLE_EQ(Panel()->centsBox()->value(), 19.8);
    Listen(0.3);
    EXPECT_NEAR(ts::Cents(Pitch(Listen(0.5)), 440.0), 0.0, 2.0) << "tuned to A440";
    // The correction is the song's, and says so.
    EXPECT_EQ(Panel()->centsLabelText().toStdString(), "曲の補正");
    EXPECT_EQ(F().lblPitch.ToolTipText(), "この曲の補正 +19.8 セント");

    // Silence has no clear pitch: nothing to offer. And the song's
    // correction stayed with its song: this one opens at 0 cents.
    const std::string quiet = PathOf("quiet.wav");
    ts::WriteFrames(quiet, ts::AudioFormat::Wav16, kOutputRate, 2, std::vector<float>(4 * kOutputRate * 2, 0.0f));
    ChooseAndPlay(quiet);
    EXPECT_DOUBLE_EQ(Session().cents(), 0.0);
    EXPECT_EQ(Panel()->centsLabelText().toStdString(), "微調整");
    EXPECT_EQ(F().lblPitch.ToolTipText(), "");
    Panel()->measureButton()->click();
    ASSERT_TRUE(Measured());
    EXPECT_EQ(Panel()->tuningText().toStdString(), "音程なし");
    EXPECT_FALSE(Panel()->matchButton()->isEnabled());

    // The first song again: its correction comes back from the library.
    ChooseAndPlay(song);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Session().cents() != 0.0; }, 10000));
    EXPECT_DOUBLE_EQ(Session().cents(), 19.8);
    // Dropped: back to the tuning for every song, and not kept with the song.
    ASSERT_TRUE(Panel()->dropSongTuningButton()->isVisibleTo(Panel()));
    Panel()->dropSongTuningButton()->click();
    EXPECT_DOUBLE_EQ(Session().cents(), 0.0);
    EXPECT_FALSE(Panel()->dropSongTuningButton()->isVisibleTo(Panel()));
    // Only a tuning chosen by hand goes into the settings file.
    F().Unload();
    std::ifstream ini(folder / "velnoria.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_EQ(text.find("cents="), std::string::npos) << text;
}

TEST_F(ToolsTest, SingleKeysWorkOnlyWhileThePanelIsOpen) {
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Intervals(25);
    // Closed: every letter passes on untouched, and nothing changes.
    for (char key : {'A', 'B', 'L', 'S', 'F', 'D', 'U', 'T'}) EXPECT_EQ(Press(key), key) << key;
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kButtonFace);
    EXPECT_EQ(F().sldTempo(0).Value(), 0);
    EXPECT_EQ(F().sldTempo(2).Value(), 0);
    EXPECT_FALSE(Session().trainer().on());

    OpenPanel();
    struct Step {
        char key;
        std::int32_t a, b;  // ABPos after it
        bool aMarked, bMarked;
        int tempo, pitch;
        bool trainer;
    };
    const std::int32_t at = F().sldPosition.Value();
    ASSERT_GE(at, 2);
    const std::int32_t end = F().sldPosition.Max();
    const Step steps[] = {
        {'A', at, end, true, false, 0, 0, false},   {'S', at, end, true, false, -5, 0, false},
        {'S', at, end, true, false, -10, 0, false}, {'F', at, end, true, false, -5, 0, false},
        {'F', at, end, true, false, 0, 0, false},   {'F', at, end, true, false, 0, 0, false},
        {'U', at, end, true, false, 0, 1, false},   {'D', at, end, true, false, 0, 0, false},
        {'D', at, end, true, false, 0, -1, false},  {'L', 0, end, false, false, 0, -1, false},
        {'L', at, end, true, false, 0, -1, false},  {'T', at, end, true, false, 0, -1, true},
        {'T', at, end, true, false, 0, -1, false},  {'A', 0, end, false, false, 0, -1, false},
        {'L', 0, end, false, false, 0, -1, false},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(Press(s.key), 0) << s.key << ": the key is the panel's";
        EXPECT_EQ(F().ABPos[0], s.a) << s.key;
        EXPECT_EQ(F().ABPos[1], s.b) << s.key;
        EXPECT_EQ(F().Command2(0).BackColor() == ui::kRed, s.aMarked) << s.key;
        EXPECT_EQ(F().Command2(1).BackColor() == ui::kRed, s.bMarked) << s.key;
        EXPECT_EQ(F().sldTempo(0).Value(), s.tempo) << s.key;
        EXPECT_EQ(F().sldTempo(2).Value(), s.pitch) << s.key;
        EXPECT_EQ(Session().trainer().on(), s.trainer) << s.key;
    }
    EXPECT_EQ(F().lblPitch.Caption(), "カポ = -1");
    // With Ctrl the keys are not the panel's.
    std::int16_t code = 'S';
    F().form.OnKeyDown.Raise(code, ui::kCtrlMask);
    EXPECT_EQ(code, 'S');
    EXPECT_EQ(F().sldTempo(0).Value(), 0);

    // A plain key event, as a foot pedal sends it, to the focused control.
    F().form.Widget()->show();
    F().Play.Widget()->setFocus();
    QTest::keyClick(F().Play.Widget(), Qt::Key_B);
    EXPECT_EQ(F().Command2(1).BackColor(), ui::kRed);
    EXPECT_EQ(F().ABPos[1], F().sldPosition.Value());
    // The tips name the keys.
    EXPECT_NE(Panel()->trainerButton()->toolTip().indexOf(QStringLiteral("T  スピードトレーナー")), -1);
    EXPECT_NE(Panel()->toolTip().indexOf(QStringLiteral("S / F  速度")), -1);
}

}  // namespace
}  // namespace velnoria::testing
