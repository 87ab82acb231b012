// Play and stop: every transition of the three play states, stopping back to
// A, and the space key, which only the window ever sees.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "tests/audio/player_fixture.h"

namespace velnoria::testing {
namespace {

enum class From { Stopped, CountingIn, Playing };
enum class To { Stopped, CountingIn, Playing };

// isPlaying is set during the count-in as well as during playback, so it cannot tell the two
// apart; `counting` and the stream's activity do. These are EXPECTs, so one call reports every
// mismatch and the test goes on.
void ExpectState(const PlayState& s, To to) {
    switch (to) {
        case To::Stopped:
            EXPECT_EQ(s.isPlaying, kFalse);
            EXPECT_FALSE(s.counting);
            EXPECT_EQ(s.caption, "停止中");
            EXPECT_FALSE(s.streamActive);
            break;
        case To::CountingIn:
            EXPECT_EQ(s.isPlaying, kTrue);
            EXPECT_TRUE(s.counting);
            EXPECT_EQ(s.caption, "カウント中");
            EXPECT_FALSE(s.streamActive);
            break;
        case To::Playing:
            EXPECT_EQ(s.isPlaying, kTrue);
            EXPECT_FALSE(s.counting);
            EXPECT_EQ(s.caption, "再生中");
            EXPECT_TRUE(s.streamActive);
            break;
    }
}

// ---- The state table ------------------------------------------------------------------

class Transitions;

struct TransitionCase {
    const char* name;
    From from;
    bool ticked;  // Check1 when the action comes
    // A pointer to member needs only the forward declaration above, so the rows can name actions
    // of a class defined further down.
    void (Transitions::*action)();
    To to;
};
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class Transitions : public PlayerTest, public ::testing::WithParamInterface<TransitionCase> {
public:
    void ClickPlay() { F().Play_Click(); }
    void Space() { EXPECT_EQ(PressSpace(), 0); }
    void OpenAndCancel() { ChooseCancel(); }
    // Reopens the file the test body wrote on its way to the starting state, so it works only as
    // an action there.
    void OpenAgain() { Choose(PathOf("steps.wav")); }
    // The count-in lasts 40 ticks and 15 were spent on reaching CountingIn, so playback starts at
    // the 25th tick here; the other 15 must leave it running.
    void FortyTicks() {
        for (int i = 0; i < 40; ++i) F().Timer1.Tick();
    }
    void PassB() {
        // B at 0: the next poll finds the playing stream past it.
        F().ABPos[1] = 0;
        F().Timer2.Tick();
    }
    void Nothing() {}
};

TEST_P(Transitions, LeadToTheExpectedState) {
    const TransitionCase& c = GetParam();
    const std::string path = WriteSteps("steps.wav", 6);
    frmTempo& f = F();
    // A load plays at once with the box clear and counts in with it ticked. Stopped and CountingIn
    // both begin with a ticked load, so the stream has not played yet in either.
    f.Check1.SetValue(c.from == From::Playing ? 0 : 1);
    Choose(path);
    ASSERT_EQ(f.fileLoaded, kTrue);
    switch (c.from) {
        case From::Stopped:
            f.Play_Click();
            ExpectState(State(), To::Stopped);
            break;
        case From::CountingIn:
            for (int i = 0; i < 15; ++i) f.Timer1.Tick();
            ExpectState(State(), To::CountingIn);
            break;
        case From::Playing:
            Listen(1.5);
            ExpectState(State(), To::Playing);
            break;
    }
    // Set only now, because the load above has already read the box and the action may read it
    // again: passing B counts in with it ticked and plays on with it clear.
    f.Check1.SetValue(c.ticked ? 1 : 0);

    (this->*c.action)();

    ExpectState(State(), c.to);
    // Flags and caption could be right while the output is wrong, so the sound is measured too.
    // Where silence is due, the check allows for the fade of what played before.
    if (c.to == To::Playing) {
        EXPECT_GT(Loudness(Listen(0.3)), 0.1);
    } else {
        EXPECT_TRUE(SilentAfterFade(Listen(0.3)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, Transitions,
    ::testing::Values(
        TransitionCase{"Stopped_PlayTicked_CountsIn", From::Stopped, true, &Transitions::ClickPlay, To::CountingIn},
        TransitionCase{"Stopped_SpaceTicked_CountsIn", From::Stopped, true, &Transitions::Space, To::CountingIn},
        TransitionCase{"Stopped_PlayUnticked_Plays", From::Stopped, false, &Transitions::ClickPlay, To::Playing},
        TransitionCase{"Stopped_SpaceUnticked_Plays", From::Stopped, false, &Transitions::Space, To::Playing},
        TransitionCase{"Stopped_LoadTicked_CountsIn", From::Stopped, true, &Transitions::OpenAgain, To::CountingIn},
        TransitionCase{"Stopped_LoadUnticked_Plays", From::Stopped, false, &Transitions::OpenAgain, To::Playing},
        TransitionCase{"CountingIn_Ends_Plays", From::CountingIn, true, &Transitions::FortyTicks, To::Playing},
        TransitionCase{"CountingIn_Play_Stops", From::CountingIn, true, &Transitions::ClickPlay, To::Stopped},
        TransitionCase{"CountingIn_Space_Stops", From::CountingIn, true, &Transitions::Space, To::Stopped},
        TransitionCase{"CountingIn_Open_Stops", From::CountingIn, true, &Transitions::OpenAndCancel, To::Stopped},
        TransitionCase{"CountingIn_LoadTicked_CountsInAgain", From::CountingIn, true, &Transitions::OpenAgain,
                       To::CountingIn},
        TransitionCase{"Playing_Play_Stops", From::Playing, false, &Transitions::ClickPlay, To::Stopped},
        TransitionCase{"Playing_Space_Stops", From::Playing, false, &Transitions::Space, To::Stopped},
        TransitionCase{"Playing_Open_Stops", From::Playing, false, &Transitions::OpenAndCancel, To::Stopped},
        TransitionCase{"Playing_PassBTicked_CountsIn", From::Playing, true, &Transitions::PassB, To::CountingIn},
        TransitionCase{"Playing_PassBUnticked_PlaysOn", From::Playing, false, &Transitions::PassB, To::Playing},
        TransitionCase{"Playing_LoadUnticked_Plays", From::Playing, false, &Transitions::OpenAgain, To::Playing},
        TransitionCase{"Playing_TickBox_PlaysOn", From::Playing, true, &Transitions::Nothing, To::Playing}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens with the box ticked, stops the count-in, then sets the flag by hand. A click stops the
// player in both states that have the flag set, so the start is called directly; the ticked box
// must then have no effect.
TEST_F(PlayerTest, StartWhilePlayingFlagIsSetPlaysAtOnceWithoutACountIn) {
    F().Check1.SetValue(1);
    Choose(WriteSteps("steps.wav", 3));
    F().Play_Click();  // stopped
    F().isPlaying = kTrue;
    FormAccess::StartPlayback(F());
    ExpectState(State(), To::Playing);
}

// Both values of the flag are tried, because with a track it decides between stopping and
// starting. A stop would show as a changed caption or a cleared flag, a start as a set flag or a
// running Timer1.
TEST_F(PlayerTest, WithoutATrackPlayAndStopChangeNothing) {
    F().Play.SetCaption("再生中");  // whatever it showed last
    F().isPlaying = kTrue;
    F().Play_Click();
    FormAccess::StopPlayback(F());
    EXPECT_EQ(F().Play.Caption(), "再生中");
    EXPECT_EQ(F().isPlaying, kTrue);
    F().isPlaying = kFalse;
    F().Play_Click();
    EXPECT_EQ(PressSpace(), 0);
    EXPECT_EQ(F().Play.Caption(), "再生中");
    EXPECT_EQ(F().isPlaying, kFalse);
    EXPECT_FALSE(F().Timer1.Enabled());
}

// ---- Stopping returns to A ------------------------------------------------------------------

struct ReturnCase {
    const char* name;
    std::int32_t a;
    double playFor;
};
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class StopReturns : public PlayerTest, public ::testing::WithParamInterface<ReturnCase> {};

// The stop can move the stream either way. In A3 only 1.2 s have played, so it jumps forward to 3;
// in AtStart and A1 it goes back, from 2.5 to 0 and from 3.4 to 1.
TEST_P(StopReturns, ToAWhereTheNextPlayGoesOn) {
    ChooseAndPlay(WriteSteps("steps.wav", 5));
    F().ABPos[0] = GetParam().a;
    Listen(GetParam().playFor);

    F().Play_Click();
    ExpectState(State(), To::Stopped);
    EXPECT_EQ(F().sldPosition.Value(), GetParam().a);
    EXPECT_EQ(BASS_ChannelGetPosition(F().chan), BASS_ChannelSeconds2Bytes(F().chan, GetParam().a));
    EXPECT_TRUE(SilentAfterFade(Listen(0.3)));

    F().Play_Click();
    ExpectState(State(), To::Playing);
    // A step lasts one second, so half a second from A stays within A's own tone.
    EXPECT_NEAR(Pitch(Listen(0.5)), StepHz(GetParam().a), 1.0) << "heard from A on";
}

INSTANTIATE_TEST_SUITE_P(Points, StopReturns,
                         ::testing::Values(ReturnCase{"AtStart", 0, 2.5}, ReturnCase{"A1", 1, 3.4},
                                           ReturnCase{"A3", 3, 1.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three different values show what a stop touches: the stream is at 0, A at 2 and the thumb at 3.
// A stop that returned to A would put stream and thumb at 2; here they stay at 0 and 3, and the
// next play is heard from step 0.
TEST_F(PlayerTest, StopDuringACountInLeavesTheStreamWhereItWas) {
    ChooseAndPlay(WriteSteps("steps.wav", 5));
    Listen(2.5);
    F().Play_Click();  // back to A, 0
    F().ABPos[0] = 2;  // A marked later, while stopped
    F().sldPosition.SetValue(3);
    F().Check1.SetValue(1);
    F().Play_Click();
    ExpectState(State(), To::CountingIn);
    F().Play_Click();

    ExpectState(State(), To::Stopped);
    EXPECT_EQ(F().sldPosition.Value(), 3) << "no seek while the stream was not active";
    EXPECT_EQ(BASS_ChannelGetPosition(F().chan), 0u);
    F().Check1.SetValue(0);
    F().Play_Click();
    EXPECT_NEAR(Pitch(Listen(0.5)), StepHz(0), 1.0);
}

// ---- The space key --------------------------------------------------------------------

struct FocusCase {
    const char* name;
    // A function rather than a widget, since the table is built before any test has a form. The
    // lambdas spell out their return type because the conversion to this pointer needs an exact
    // match.
    QWidget* (*widget)(frmTempo& f);
};
void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class SpaceKey : public PlayerTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(SpaceKey, NeverReachesAControlAndTogglesOnlyWhilePlayIsEnabled) {
    frmTempo& f = F();
    f.Show();
    // Qt reports a focus widget only for the active window, so the check of focusWidget() below
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.Widget()));
    ChooseAndPlay(WriteSteps("steps.wav", 4));

    // Counting starts after the load, so that events from opening the song do not add to the zero
    // expected at the end.
    int controlEvents = 0;
    const auto count = [&controlEvents] { ++controlEvents; };
    for (ui::CommandButton* b : {&f.cmdOpenFP, &f.Play, &f.Command1, &f.Command2(0), &f.Command2(1)})
        b->OnClick.Connect(count);
    f.Check1.OnClick.Connect(count);
    for (ui::Slider* s : {&f.sldPosition, &f.sldTempo(0), &f.sldTempo(2)}) {
        s->OnScroll.Connect(count);
        s->OnChange.Connect(count);
    }

    QWidget* target = GetParam().widget(f);
    target->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), target);

    // Sent through Qt to the focused widget, not straight to the form's handler, since a focused
    // Qt button or check box clicks by itself on a space press and release.
    QTest::keyClick(target, Qt::Key_Space);  // playing -> stopped
    ExpectState(State(), To::Stopped);
    QTest::keyClick(target, Qt::Key_Space);  // stopped -> playing
    ExpectState(State(), To::Playing);

    // With Play disabled the key must still be swallowed, or the focused control would act on it.
    f.Play.SetEnabled(false);
    QTest::keyClick(target, Qt::Key_Space);  // consumed, nothing else
    ExpectState(State(), To::Playing);

    EXPECT_EQ(controlEvents, 0) << "a control got the key";
    EXPECT_EQ(f.Check1.Value(), 0);
    EXPECT_FALSE(f.form.Unloaded());
    EXPECT_EQ(presenter.dialogs.size(), 1u) << "no further open dialog";
}

INSTANTIATE_TEST_SUITE_P(
    Focus, SpaceKey,
    ::testing::Values(FocusCase{"OpenButton", [](frmTempo& f) -> QWidget* { return f.cmdOpenFP.Widget(); }},
                      FocusCase{"PlayButton", [](frmTempo& f) -> QWidget* { return f.Play.Widget(); }},
                      FocusCase{"CountBox", [](frmTempo& f) -> QWidget* { return f.Check1.Widget(); }},
                      FocusCase{"EndButton", [](frmTempo& f) -> QWidget* { return f.Command1.Widget(); }},
                      FocusCase{"AButton", [](frmTempo& f) -> QWidget* { return f.Command2(0).Widget(); }},
                      FocusCase{"PositionSlider", [](frmTempo& f) -> QWidget* { return f.sldPosition.Widget(); }},
                      FocusCase{"PitchSlider", [](frmTempo& f) -> QWidget* { return f.sldTempo(2).Widget(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, OtherKeysPassThrough) {
    for (std::int16_t code : {13, 37, 65, 112}) {
        // The handler can write to the key it is given, and 0 there means consumed, so it gets a
        // variable of its own and `code` stays for the comparison.
        std::int16_t key = code;
        F().Form_KeyDown(key, 0);
        EXPECT_EQ(key, code);
    }
}

}  // namespace
}  // namespace velnoria::testing
