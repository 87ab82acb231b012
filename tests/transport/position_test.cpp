// The position slider: the poll following the stream, seeking by dragging and
// releasing the thumb (held within A to B), and marking A and B.
#include <cmath>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "app/toolkit/Slider.h"
#include "tests/support/analysis.h"
#include "tests/transport/position_fixture.h"

namespace velnoria::testing {
namespace {

constexpr std::uint32_t kGreen = 0x0000FF00;

// ---- No file loaded -----------------------------------------------------------------

TEST_F(PositionTest, WithNoFileTheSliderHandlersAndMarkersDoNothingButAReleaseResetsToZero) {
    frmTempo& f = F();
    f.sldPosition.SetValue(37);
    f.Timer2.Tick();
    EXPECT_EQ(f.sldPosition.Value(), 37) << "the poll ends at once";

    f.Command2_Click(0);
    f.Command2_Click(1);
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kButtonFace);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kButtonFace);
    EXPECT_EQ(f.ABPos[0], 0);
    EXPECT_EQ(f.ABPos[1], 0);

    f.sldPosition_MouseDown(1, 0, 10, 5);
    EXPECT_EQ(f.seeking, kTrue);
    f.sldPosition.SetValue(42);
    f.sldPosition_Scroll();
    EXPECT_EQ(f.sldPosition.Text(), "") << "no read-out without a file";
    f.sldPosition_MouseUp(1, 0, 10, 5);
    EXPECT_EQ(f.seeking, kFalse);
    EXPECT_EQ(f.sldPosition.Value(), 0);
}

// ---- The poll -------------------------------------------------------------------------

TEST_F(PositionTest, PollMovesTheThumbToTheStreamPositionRoundedHalfToEven) {
    LoadAndPlay(WriteSteps("song.wav", 5));
    frmTempo& f = F();
    const std::string readout = f.sldPosition.Text();
    // At tempo 0 the stream is the file frame for frame, so after k steps the
    // position is exactly k tenths of a second: 0.5 s, 1.5 s, 2.5 s and 3.5 s
    // are exact halves.
    for (int k = 1; k <= 40; ++k) {
        Interval();
        ASSERT_NEAR(StreamSeconds(), k / 10.0, 1e-6);
        EXPECT_EQ(f.sldPosition.Value(), static_cast<int>(std::nearbyint(k / 10.0))) << "after " << k << " steps";
    }
    EXPECT_EQ(f.sldPosition.Value(), 4);
    EXPECT_EQ(f.sldPosition.Text(), readout) << "the poll never refreshes the read-out";
}

TEST_F(PositionTest, PollLeavesTheThumbWhileStoppedAndWhileCountingIn) {
    const std::string song = WriteSteps("song.wav", 5);
    Load(song);  // the count-in box is ticked: the load counts in
    frmTempo& f = F();
    ASSERT_EQ(PlayCaption(), "カウント中");
    f.sldPosition.SetValue(3);
    for (int i = 0; i < 39; ++i) Interval();
    EXPECT_EQ(f.sldPosition.Value(), 3) << "no poll during the count-in";
    Interval();  // the 40th tick starts the stream, from its start
    ASSERT_EQ(PlayCaption(), "再生中");
    EXPECT_EQ(f.sldPosition.Value(), 0);

    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 2; }));
    f.Play_Click();  // stop: back to A
    ASSERT_EQ(PlayCaption(), "停止中");
    f.sldPosition.SetValue(4);
    for (int i = 0; i < 5; ++i) Interval();
    EXPECT_EQ(f.sldPosition.Value(), 4) << "no poll while stopped";
}

// ---- Marking ------------------------------------------------------------------------------

TEST_F(PositionTest, MarkingStoresTheThumbAndASecondClickClearsWhereverTheThumbIs) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    ASSERT_EQ(f.ABPos[0], 0);
    ASSERT_EQ(f.ABPos[1], 8);

    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 2; }));
    f.Command2_Click(0);
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(f.ABPos[0], 2);
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 5; }));
    const QWORD position = BASS_ChannelGetPosition(f.chan);
    f.Command2_Click(1);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kRed);
    EXPECT_EQ(f.ABPos[1], 5);
    EXPECT_EQ(BASS_ChannelGetPosition(f.chan), position) << "marking does not move the stream";

    // Cleared: A back to 0 and B to the end, wherever the thumb stands.
    f.Command2_Click(0);
    f.Command2_Click(1);
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kButtonFace);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kButtonFace);
    EXPECT_EQ(f.ABPos[0], 0);
    EXPECT_EQ(f.ABPos[1], 8);

    // A further click marks again, at the thumb.
    f.Command2_Click(1);
    EXPECT_EQ(f.ABPos[1], 5);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kRed);
}

TEST_F(PositionTest, AnyColourButTheButtonFaceCountsAsMarked) {
    LoadAndPlay(WriteSteps("song.wav", 6));
    frmTempo& f = F();
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 3; }));
    for (std::int16_t index : {0, 1}) {
        f.Command2(index).SetBackColor(kGreen);
        f.ABPos[index] = 4;
        f.Command2_Click(index);
        EXPECT_EQ(f.Command2(index).BackColor(), ui::kButtonFace) << index;
        EXPECT_EQ(f.ABPos[index], index == 0 ? 0 : 6) << "cleared, not set to the thumb's 3";
    }
}

TEST_F(PositionTest, MarkingWhileStoppedStoresWhereTheStopOrADropLeftTheThumb) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 3; }));
    f.Play_Click();  // stop: the thumb goes to A, 0
    ASSERT_EQ(f.sldPosition.Value(), 0);
    f.sldPosition.SetValue(2);  // moved by keys, say: no release, no seek
    f.Command2_Click(0);
    EXPECT_EQ(f.ABPos[0], 2);
    Drag(6);  // released while stopped: the thumb stays where it was dropped
    f.Command2_Click(1);
    EXPECT_EQ(f.ABPos[1], 6);
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kRed);
}

// ---- Releasing the thumb --------------------------------------------------------------------

struct DropCase {
    const char* name;
    std::int32_t a, b;  // the marks (A and B set while stopped)
    std::int32_t drop;  // where the thumb is released
    std::int32_t ends;  // where it ends, and where the stream goes
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DropWhilePlaying : public PositionTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropWhilePlaying, ClampsToAFirstAndBLastThenSeeks) {
    const DropCase& c = GetParam();
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    f.Play_Click();  // stopped at A = 0
    f.sldPosition.SetValue(c.a);
    f.Command2_Click(0);
    f.sldPosition.SetValue(c.b);
    f.Command2_Click(1);
    ASSERT_EQ(f.ABPos[0], c.a);
    ASSERT_EQ(f.ABPos[1], c.b);
    f.Play_Click();
    ASSERT_EQ(PlayCaption(), "再生中");
    Interval();  // plays from 0, where the stop left the stream

    f.sldPosition.SetText("before");
    Drag(c.drop);
    EXPECT_EQ(f.seeking, kFalse);
    EXPECT_EQ(f.sldPosition.Value(), c.ends);
    EXPECT_EQ(BASS_ChannelGetPosition(f.chan), BytesOf(c.ends)) << "the stream jumps to the result";
    const std::string expected = "00:0" + std::to_string(c.ends) + " / 00:08";
    EXPECT_EQ(f.sldPosition.Text(), expected) << "the read-out follows the clamp";

    // What is heard next comes from there.
    heard.clear();
    Interval();
    Interval();
    Interval();
    const double hz =
        ts::DominantFrequency(ts::FrameSlice(heard, 2, 0, 3 * kIntervalFrames), 2, kOutputRate, 100, 2000);
    EXPECT_NEAR(ts::Cents(hz, StepHz(c.ends)), 0, 20) << hz;
}

INSTANTIATE_TEST_SUITE_P(Clamp, DropWhilePlaying,
                         ::testing::Values(DropCase{"BelowA", 2, 6, 0, 2}, DropCase{"JustBelowA", 2, 6, 1, 2},
                                           DropCase{"AtA", 2, 6, 2, 2}, DropCase{"Between", 2, 6, 4, 4},
                                           DropCase{"AtB", 2, 6, 6, 6}, DropCase{"AboveB", 2, 6, 7, 6},
                                           DropCase{"AtTheEnd", 2, 6, 8, 6},
                                           // With B below A both clamps apply in turn: B wins.
                                           DropCase{"BBelowA_DropBelowBoth", 5, 3, 1, 3},
                                           DropCase{"BBelowA_DropBetween", 5, 3, 4, 3},
                                           DropCase{"BBelowA_DropAboveBoth", 5, 3, 7, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdleCase {
    const char* name;
    bool countingIn;  // else stopped
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class DropWhileNotPlaying : public PositionTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(DropWhileNotPlaying, ChangesNeitherTheThumbNorTheStream) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    // A at 1 and B at 4, so that a clamp would show.
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 1; }));
    f.Command2_Click(0);
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 4; }));
    f.Command2_Click(1);
    f.Play_Click();  // stopped at A: stream and thumb at 1 s
    ASSERT_NEAR(StreamSeconds(), 1.0, 1e-6);
    if (GetParam().countingIn) {
        f.Check1.SetValue(1);
        f.Play_Click();
        ASSERT_EQ(PlayCaption(), "カウント中");
    }
    const QWORD before = BASS_ChannelGetPosition(f.chan);
    f.sldPosition.SetText("before");

    Drag(7);
    EXPECT_EQ(f.seeking, kFalse);
    EXPECT_EQ(f.sldPosition.Value(), 7) << "the thumb stays where it was dropped, above B";
    EXPECT_EQ(BASS_ChannelGetPosition(f.chan), before) << "no seek";
    EXPECT_EQ(f.sldPosition.Text(), "before") << "no read-out while not active";

    // Once it plays, the stream goes on from its own position and the first
    // poll puts the thumb there.
    if (!GetParam().countingIn) f.Play_Click();
    ASSERT_TRUE(IntervalsUntil([&] { return PlayCaption() == "再生中"; }));
    EXPECT_EQ(f.sldPosition.Value(), 1);
}

INSTANTIATE_TEST_SUITE_P(Idle, DropWhileNotPlaying,
                         ::testing::Values(IdleCase{"Stopped", false}, IdleCase{"CountingIn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionTest, WhileTheButtonIsHeldThePollNeitherMovesTheThumbNorChecksB) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 2; }));
    f.Command2_Click(1);  // B = 2
    f.sldPosition_MouseDown(1, 0, 0, 0);
    f.sldPosition.SetValue(6);  // dragged far past B
    f.sldPosition_Scroll();
    EXPECT_EQ(f.sldPosition.Text(), "00:06 / 00:08") << "the read-out follows the drag";
    const double start = StreamSeconds();
    for (int i = 0; i < 15; ++i) Interval();
    EXPECT_EQ(f.sldPosition.Value(), 6);
    EXPECT_NEAR(StreamSeconds(), start + 1.5, 1e-6) << "the stream plays on, past B, without a loop";
    EXPECT_EQ(PlayCaption(), "再生中");

    f.sldPosition_MouseUp(1, 0, 0, 0);
    EXPECT_EQ(f.sldPosition.Value(), 2);
    EXPECT_EQ(BASS_ChannelGetPosition(f.chan), BytesOf(2));
}

TEST_F(PositionTest, AMoveWithoutAReleaseDoesNotSeekAndTheNextPollPutsTheThumbBack) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    ASSERT_TRUE(IntervalsUntil([&] { return f.sldPosition.Value() == 2; }));
    const double before = StreamSeconds();
    f.sldPosition.SetValue(6);  // an arrow key or the wheel: Scroll, no release
    f.sldPosition_Scroll();
    EXPECT_EQ(f.sldPosition.Text(), "00:06 / 00:08");
    Interval();
    EXPECT_NEAR(StreamSeconds(), before + 0.1, 1e-6);
    EXPECT_EQ(f.sldPosition.Value(), static_cast<int>(std::nearbyint(before + 0.1)));
}

TEST_F(PositionTest, ScrollRefreshesTheReadOutOnlyWhileTheStreamIsActive) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    f.sldPosition.SetValue(5);
    f.sldPosition_Scroll();
    EXPECT_EQ(f.sldPosition.Text(), "00:05 / 00:08");
    f.Play_Click();
    f.sldPosition.SetText("stopped");
    f.sldPosition.SetValue(3);
    f.sldPosition_Scroll();
    EXPECT_EQ(f.sldPosition.Text(), "stopped");
    f.sldPosition_Change();  // does nothing
    EXPECT_EQ(f.sldPosition.Value(), 3);
    EXPECT_EQ(f.sldPosition.Text(), "stopped");
}

// ---- The real mouse ------------------------------------------------------------------------------

TEST_F(PositionTest, DraggingTheThumbWithTheMouseSeeksOnRelease) {
    LoadAndPlay(WriteSteps("song.wav", 8));
    frmTempo& f = F();
    f.Show();
    QWidget* slider = f.sldPosition.Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.Widget()));
    Interval();

    // Mark B at 3 (the thumb moved by the program, as the poll would), then
    // press on the thumb, drag it past the middle and release it there.
    f.sldPosition.SetValue(3);
    f.Command2_Click(1);
    f.sldPosition.SetValue(0);
    const QPoint from(4, slider->height() / 2);
    const QPoint to(slider->width() * 3 / 4, slider->height() / 2);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, slider->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.seeking, kTrue);
    send(QEvent::MouseMove, QPoint(slider->width() / 2, from.y()), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    const std::int32_t dropped = f.sldPosition.Value();
    EXPECT_GE(dropped, 5) << "the thumb follows the mouse";
    EXPECT_TRUE(f.sldPosition.TipShown()) << "the read-out shows beside the thumb";
    EXPECT_EQ(f.sldPosition.Text(), "00:0" + std::to_string(dropped) + " / 00:08");
    EXPECT_NEAR(StreamSeconds(), 0.1, 1e-6) << "no seek while the thumb moves";
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);

    EXPECT_EQ(f.seeking, kFalse);
    EXPECT_EQ(f.sldPosition.Value(), 3) << "held at B";
    EXPECT_EQ(BASS_ChannelGetPosition(f.chan), BytesOf(3));
}

}  // namespace
}  // namespace velnoria::testing
