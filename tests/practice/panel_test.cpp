// The practice panel in the window: opened and closed by the menu entry and
// the P key, kept in the settings file (and the fine tuning under its own
// key), the window untouched while it is closed; the overview and the playhead; seeking by a click; A and B dragged
// and nudged to the frame, agreeing with the window's buttons; the loop
// returning to A at a B between whole seconds.
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "practice/LoopsRow.h"
#include "practice/Overview.h"
#include "practice/PracticePanel.h"
#include "practice/StereoMap.h"
#include "practice/WaveView.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/analysis.h"

namespace velnoria::testing {
namespace {

using practice::Point;
using practice::WaveView;

constexpr int kWindowWidth = 381;
constexpr int kWindowHeight = 166;
constexpr std::int16_t kPKey = 80;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PanelTest : public PlayerTest {
protected:
    // Eight seconds of a loud centre tone at 440 Hz (the voice) and a softer
    // one at 1500 Hz hard left.
    std::string WriteVoiceAndLeftTone(const std::string& name) {
        const std::size_t frames = 8 * kOutputRate;
        std::vector<float> song(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kOutputRate;
            const auto voice = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t));
            song[2 * i] = voice + static_cast<float>(0.1 * std::sin(2 * M_PI * 1500.0 * t));
            song[2 * i + 1] = voice;
        }
        const std::string path = PathOf(name);
        ts::WriteFrames(path, ts::AudioFormat::WavFloat, kOutputRate, 2, song);
        return path;
    }
    practice::PracticePanel* Panel() { return FormAccess::PracticePanel(F()); }
    practice::PracticeSession& Session() { return FormAccess::Practice(F()); }
    QWidget* Window() { return F().form.Widget(); }

    std::int16_t PressP(std::int16_t shift = 0) {
        std::int16_t key = kPKey;
        F().form.OnKeyDown.Raise(key, shift);
        return key;
    }

    // Waits until the overview of the loaded song is complete; fails after a minute.
    void AwaitOverview() {
        const practice::Overview* o = FormAccess::Overview(F());
        ASSERT_NE(o, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!o->done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the overview never finished";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::int64_t Heard() { return static_cast<std::int64_t>(BASS_ChannelGetPosition(F().chan) / 4); }
};

TEST_F(PanelTest, ThePKeyAndTheMenuEntryOpenAndCloseItBelowAnUnchangedWindow) {
    EXPECT_EQ(Window()->size(), QSize(kWindowWidth, kWindowHeight));
    EXPECT_EQ(Panel(), nullptr);
    QAction* entry = FormAccess::PracticeAction(F());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "練習パネル");
    EXPECT_NE(Window()->toolTip().indexOf(QStringLiteral("練習パネル (P キー)")), -1) << "where the panel is";
    EXPECT_FALSE(entry->isChecked());

    EXPECT_EQ(PressP(), 0) << "the key is the panel's";
    ASSERT_NE(Panel(), nullptr);
    EXPECT_TRUE(entry->isChecked());
    EXPECT_EQ(Window()->size(), QSize(kWindowWidth, kWindowHeight + practice::PracticePanel::kHeight));
    EXPECT_EQ(Panel()->geometry(), QRect(0, kWindowHeight, kWindowWidth, practice::PracticePanel::kHeight));
    // The window's controls stay where they were.
    EXPECT_EQ(F().sldPosition.Widget()->geometry(), QRect(8, 120, 345, 22));

    entry->trigger();
    EXPECT_EQ(Panel(), nullptr);
    EXPECT_FALSE(entry->isChecked());
    EXPECT_EQ(Window()->size(), QSize(kWindowWidth, kWindowHeight));

    // With Ctrl or Alt the key is not the panel's.
    EXPECT_EQ(PressP(ui::kCtrlMask), kPKey);
    EXPECT_EQ(Panel(), nullptr);
    // The space key still plays and stops.
    EXPECT_EQ(PressSpace(), 0);
}

TEST_F(PanelTest, OpenTheWindowGrowsAndThePanelTakesTheRoomClosedItIsAsEver) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    const QRect slider = F().sldPosition.Widget()->geometry();
    Window()->resize(1200, kWindowHeight + practice::PracticePanel::kHeight + 120);
    QApplication::processEvents();
    EXPECT_EQ(Window()->size(), QSize(1200, kWindowHeight + practice::PracticePanel::kHeight + 120));
    EXPECT_EQ(Panel()->geometry(), QRect(0, kWindowHeight, 1200, practice::PracticePanel::kHeight + 120));
    EXPECT_GT(Panel()->overviewView()->width(), 1100) << "the overview takes the new width";
    EXPECT_GT(Panel()->overviewView()->height(), practice::PracticePanel::kOverviewHeight + 25) << "the new height";
    EXPECT_GT(Panel()->zoomView()->height(), practice::PracticePanel::kZoomHeight + 25) << "shared by the views";
    EXPECT_GE(Panel()->loopsRow()->height(), practice::LoopsRow::kMinHeight) << "and the loops";
    EXPECT_EQ(F().sldPosition.Widget()->geometry(), slider) << "the window's controls stay as they are";
    // No smaller than the panel needs.
    Window()->resize(200, 200);
    QApplication::processEvents();
    EXPECT_GE(Window()->width(), kWindowWidth);
    EXPECT_GE(Window()->height(), kWindowHeight + practice::PracticePanel::kHeight);

    // The zoomed view follows the position heard when asked.
    Panel()->followButton()->click();
    ASSERT_TRUE(Panel()->following());
    Intervals(20);
    Panel()->poll();
    practice::WaveView* zoom = Panel()->zoomView();
    const std::int64_t half = static_cast<std::int64_t>(practice::PracticePanel::kZoomSeconds * kOutputRate / 2);
    EXPECT_EQ(zoom->axis().from(), Panel()->playhead() - half);
    Panel()->followButton()->click();
    EXPECT_EQ(zoom->axis().from(), Session().a() - half) << "around the selected point again";

    PressP();
    EXPECT_EQ(Window()->size(), QSize(kWindowWidth, kWindowHeight));
    EXPECT_EQ(Window()->minimumSize(), Window()->maximumSize()) << "closed, its size is fixed again";
}

TEST_F(PanelTest, ASettingsFileWithoutTheKeyStaysWithoutItWhileThePanelIsNotUsed) {
    F().Unload();
    const std::string text = ReadFile(folder / "velnoria.ini");
    EXPECT_NE(text.find("tempo="), std::string::npos);
    EXPECT_EQ(text.find("practicePanel"), std::string::npos) << text;
}

struct StoredCase {
    const char* stored;  // nullptr: no such key
    bool openAtStart;
    bool toggle;          // the user opens or closes it once
    const char* written;  // nullptr: no such key written
};
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << "stored " << (c.stored ? c.stored : "(none)") << (c.toggle ? ", toggled" : "") << ", written "
        << (c.written ? c.written : "(none)");
}

class PanelSettings : public WindowTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(PanelSettings, OpenOrClosedIsKeptUnderItsKey) {
    const StoredCase& c = GetParam();
    {
        std::ofstream ini(folder / "velnoria.ini");
        ini << "[Save]\ntempo=-20\ntune=3\n";
        if (c.stored != nullptr) ini << "practicePanel=" << c.stored << "\n";
    }
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    EXPECT_EQ(FormAccess::PracticePanel(f) != nullptr, c.openAtStart);
    EXPECT_EQ(f.sldTempo(0).Value(), -20);
    if (c.toggle) f.mnuPractice_Click();
    f.Unload();
    const std::string text = ReadFile(folder / "velnoria.ini");
    if (c.written == nullptr) {
        EXPECT_EQ(text.find("practicePanel"), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find(std::string("practicePanel=") + c.written), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, PanelSettings,
                         ::testing::Values(StoredCase{nullptr, false, false, nullptr},
                                           StoredCase{nullptr, false, true, "1"}, StoredCase{"1", true, false, "1"},
                                           StoredCase{"1", true, true, "0"}, StoredCase{"0", false, false, "0"},
                                           StoredCase{"yes", false, false, "0"}));

struct CentsKeyCase {
    const char* stored;   // nullptr: no such key
    double set;           // the user's fine tuning, or NAN: untouched
    double atStart;       // what the window starts with
    const char* written;  // nullptr: no such key written
};
void PrintTo(const CentsKeyCase& c, std::ostream* os) {
    *os << "stored " << (c.stored ? c.stored : "(none)") << ", set " << c.set << ", written "
        << (c.written ? c.written : "(none)");
}

class CentsSettings : public WindowTest, public ::testing::WithParamInterface<CentsKeyCase> {};

TEST_P(CentsSettings, TheFineTuningIsKeptUnderItsOwnKey) {
    const CentsKeyCase& c = GetParam();
    {
        std::ofstream ini(folder / "velnoria.ini");
        ini << "[Save]\ntempo=-20\ntune=3\n";
        if (c.stored != nullptr) ini << "cents=" << c.stored << "\n";
    }
    frmTempo& f = Open();
    f.Form_Activate();
    ASSERT_EQ(f.bassReady, kTrue);
    EXPECT_DOUBLE_EQ(FormAccess::Practice(f).cents(), c.atStart);
    if (!std::isnan(c.set)) FormAccess::Practice(f).setCents(c.set);
    f.Unload();
    const std::string text = ReadFile(folder / "velnoria.ini");
    if (c.written == nullptr) {
        EXPECT_EQ(text.find("cents"), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find(std::string("cents=") + c.written + "\n"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CentsSettings,
    ::testing::Values(CentsKeyCase{nullptr, NAN, 0.0, nullptr}, CentsKeyCase{nullptr, -19.8, 0.0, "-19.8"},
                      CentsKeyCase{"+12.5", NAN, 12.5, "+12.5"}, CentsKeyCase{"-7", 0.0, -7.0, "+0.0"},
                      CentsKeyCase{"junk", NAN, 0.0, "+0.0"}, CentsKeyCase{"80", NAN, 0.0, "+0.0"}));

TEST_F(PanelTest, TheOverviewShowsTheSongAndThePlayheadFollowsWhatIsHeard) {
    PressP();
    Window()->show();
    ChooseAndPlay(WriteSteps("steps.wav", 4));
    AwaitOverview();
    const practice::Overview* o = FormAccess::Overview(F());
    EXPECT_EQ(o->length(), 4 * kOutputRate);
    // The stepped tones are at 0.3: 38 of 127, both channels, all along.
    const practice::Peak p = o->span(0, o->length());
    EXPECT_EQ(p.high[0], 39);
    EXPECT_EQ(p.low[1], -39);

    Intervals(12);
    Panel()->poll();
    const std::int64_t heard = Heard();
    EXPECT_GT(heard, kOutputRate);
    EXPECT_EQ(Panel()->playhead(), heard);
    // Drawn at its size.
    const QImage shot = Panel()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(kWindowWidth, practice::PracticePanel::kHeight));
}

TEST_F(PanelTest, AClickOnTheOverviewSeeksWithinAToBAsTheSliderDoes) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    WaveView* view = Panel()->overviewView();
    Window()->show();
    ASSERT_GT(view->width(), 100);
    // Well away from both markers: in the middle of second 3.
    const int x = static_cast<int>(std::lround(view->axis().toPixel(3 * kOutputRate + kOutputRate / 2)));
    const std::int64_t target = view->axis().toFrame(x);
    ASSERT_EQ(target / kOutputRate, 3);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, view->height() / 2));
    Pull();
    // The tone heard is that of the second clicked.
    const std::vector<float> after = Listen(0.2);
    EXPECT_NEAR(Pitch(after), StepHz(static_cast<int>(target / kOutputRate)), 15.0);
    EXPECT_EQ(F().sldPosition.Value(), static_cast<std::int32_t>(std::nearbyint(double(target) / kOutputRate)));

    // With B marked before the click, the seek stops at B.
    Session().set(Point::B, 2 * kOutputRate + kOutputRate / 2);
    F().Command2(1).SetBackColor(ui::kRed);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, view->height() / 2));
    Pull();
    EXPECT_NEAR(Pitch(Listen(0.1)), StepHz(2), 15.0);
}

TEST_F(PanelTest, DraggingAMarkerMovesThePointAndTheWindowsButtonsAgree) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    WaveView* view = Panel()->overviewView();
    // A sits at the left edge: take it there and drop it a third of the way in.
    const int to = view->width() / 3;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 10));
    QTest::mouseMove(view, QPoint(to, 10));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(to, 10));
    const std::int64_t a = Session().a();
    EXPECT_EQ(a, view->axis().toFrame(to));
    EXPECT_EQ(F().ABPos[0], static_cast<std::int32_t>(std::nearbyint(double(a) / kOutputRate)));
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(F().Command2(1).BackColor(), ui::kButtonFace);
    EXPECT_EQ(F().ABPos[1], F().sldPosition.Max());

    // The window's B button marks B at the slider's whole second; the panel shows it.
    Intervals(40);
    const std::int32_t second = F().sldPosition.Value();
    F().Command2_Click(1);
    EXPECT_EQ(Session().b(), static_cast<std::int64_t>(second) * kOutputRate);
    EXPECT_EQ(Panel()->pointText(1).toStdString(), "0:0" + std::to_string(second) + ".000");
    // And clearing A there puts A back at the start.
    F().Command2_Click(0);
    EXPECT_EQ(Session().a(), 0);
    EXPECT_EQ(Panel()->pointText(0).toStdString(), "0:00.000");

    // Once the beats are known, a marker dragged with Shift lands on the
    // nearest beat (every half second here).
    practice::SongMusic music;
    for (int i = 1; i < 10; ++i) {
        music.beats.times.push_back(0.5 * i);
        music.beats.beatInBar.push_back((i - 1) % 4 + 1);
    }
    music.beats.beatsPerBar = 4;
    music.beats.bpm = 120;
    Session().setMusic(music);
    const int near = static_cast<int>(std::lround(view->axis().toPixel(kOutputRate * 13 / 10)));
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 10));
    QTest::mouseMove(view, QPoint(near, 10));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(near, 10));
    EXPECT_EQ(Session().a(), view->axis().toFrame(near)) << "without Shift, where it was dropped";
    // QTest's mouseMove carries no modifiers: a move event with Shift held.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(near, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(near, 10), view->mapToGlobal(QPointF(near, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(near, 10));
    EXPECT_EQ(Session().a(), kOutputRate * 3 / 2);
}

TEST_F(PanelTest, TheLoopStandsOutAndTheTrainerRowHoldsStill) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    AwaitOverview();
    Session().set(Point::B, 4 * kOutputRate);
    Session().set(Point::A, 2 * kOutputRate);
    Panel()->showPoints();
    WaveView* view = Panel()->overviewView();
    // The same steady tone fills every second: the ground within the loop is
    // brighter than the same ground outside it.
    const QImage shot = view->grab().toImage();
    const auto brightness = [&](std::int64_t frame) {
        const int x = static_cast<int>(std::lround(view->axis().toPixel(frame)));
        double sum = 0;
        for (int y = 0; y < shot.height(); ++y) sum += qGray(shot.pixel(x, y));
        return sum / shot.height();
    };
    EXPECT_GT(brightness(3 * kOutputRate), 1.5 * brightness(kOutputRate / 2)) << "within the loop, and before A";
    EXPECT_GT(brightness(3 * kOutputRate), 1.5 * brightness(5 * kOutputRate)) << "within the loop, and after B";

    // The trainer's row: nothing moves when its state reads "(上限)".
    QWidget* ceiling = Panel()->trainerCeiling();
    const QRect before = ceiling->geometry();
    F().sldTempo(0).SetValue(0);
    F().sldTempo_Scroll(0);
    Panel()->trainerButton()->click();
    ASSERT_NE(Panel()->trainerText().indexOf(QStringLiteral("上限")), -1);
    QApplication::processEvents();
    EXPECT_EQ(ceiling->geometry(), before);
}

// The part row: a preset pressed is heard at once, and shown; its key
// switches it off again; the song's other sounds stay.
TEST_F(PanelTest, ThePartRowTakesTheVoiceAwayAndItsKeyBringsItBack) {
    const std::string path = WriteVoiceAndLeftTone("voice.wav");
    PressP();
    ChooseAndPlay(path);
    ASSERT_NE(Panel(), nullptr);
    EXPECT_TRUE(Panel()->partButton(0)->isChecked()) << "the whole song to begin with";
    EXPECT_FALSE(Panel()->restBox()->isEnabled());
    EXPECT_NEAR(Pitch(Listen(0.5)), 440.0, 5.0);

    Panel()->partButton(1)->click();
    EXPECT_TRUE(Panel()->partButton(1)->isChecked());
    EXPECT_FALSE(Panel()->partButton(0)->isChecked());
    EXPECT_TRUE(Panel()->restBox()->isEnabled());
    Listen(0.2);  // the change crossfades in
    EXPECT_NEAR(Pitch(Listen(0.5)), 1500.0, 5.0) << "the voice is still heard";
    // Said beside the sound, where it shows with the panel closed.
    Interval();
    EXPECT_NE(F().lblTempo.ToolTipText().find("パート: voice-away"), std::string::npos) << F().lblTempo.ToolTipText();

    std::int16_t v = 'V';
    F().form.OnKeyDown.Raise(v, 0);
    EXPECT_EQ(v, 0) << "the key was not taken";
    EXPECT_TRUE(Panel()->partButton(0)->isChecked());
    Listen(0.2);
    EXPECT_NEAR(Pitch(Listen(0.5)), 440.0, 5.0) << "the voice did not come back";
}

// A box dragged on the stereo map is the part heard, at once, and drawn there.
TEST_F(PanelTest, ABoxOnTheStereoMapIsHeardAtOnce) {
    const std::string path = WriteVoiceAndLeftTone("left.wav");
    PressP();
    ChooseAndPlay(path);
    Window()->show();
    EXPECT_NEAR(Pitch(Listen(0.5)), 440.0, 5.0);

    // The left quarter, from the top to the bottom (a pixel in from the
    // corner: QTest takes the null point for the widget's centre).
    practice::StereoMap* map = Panel()->stereoMap();
    const int x = map->width() / 4;
    QTest::mousePress(map, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(map, QPoint(x, map->height()));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(x, map->height()));
    ASSERT_TRUE(Session().part().pan.has_value());
    EXPECT_EQ(Session().part().pan->first, -1.0f);
    EXPECT_NEAR(Session().part().pan->second, -0.5f, 0.02f);
    EXPECT_FALSE(Session().part().band.has_value());
    EXPECT_TRUE(map->keptBox().has_value());
    Listen(0.2);  // the change crossfades in
    EXPECT_NEAR(Pitch(Listen(0.5)), 1500.0, 5.0) << "the centre is still heard";
}

TEST_F(PanelTest, KeysNudgeTheSelectedPointBy10And100Milliseconds) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    WaveView* zoom = Panel()->zoomView();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::int64_t a, b;
    };
    const std::int64_t end = 6 * kOutputRate;
    const Step steps[] = {
        {Qt::Key_Right, {}, 441, end},
        {Qt::Key_Right, Qt::ShiftModifier, 4851, end},
        {Qt::Key_PageDown, {}, 9261, end},
        {Qt::Key_Left, {}, 8820, end},
        {Qt::Key_Down, {}, 8820, end},   // B selected
        {Qt::Key_Right, {}, 8820, end},  // at the end already
        {Qt::Key_Left, Qt::ShiftModifier, 8820, end - 4410},
        {Qt::Key_PageUp, {}, 8820, end - 8820},
    };
    for (const Step& s : steps) {
        QTest::keyClick(zoom, s.key, s.mods);
        EXPECT_EQ(Session().a(), s.a) << s.key;
        EXPECT_EQ(Session().b(), s.b) << s.key;
    }
    EXPECT_EQ(Panel()->pointText(0).toStdString(), "0:00.200");
    EXPECT_EQ(Panel()->pointText(1).toStdString(), "0:05.800");
    EXPECT_EQ(F().ABPos[0], 0);  // 0.2 s rounds to 0, and A is marked
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(F().ABPos[1], 6);
}

TEST_F(PanelTest, AClickInTheZoomSeeksAndOnlyADragFromAMarkerMovesIt) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    const std::int64_t b = 4 * kOutputRate + kOutputRate / 2;
    Session().set(Point::B, b);
    Session().select(Point::B);
    Panel()->showPoints();
    WaveView* zoom = Panel()->zoomView();
    const int xb = static_cast<int>(std::lround(zoom->axis().toPixel(b)));
    ASSERT_GT(xb, 150);
    // 100 pixels left of B: a seek there, B where it was.
    const std::int64_t target = zoom->axis().toFrame(xb - 100);
    QTest::mouseClick(zoom, Qt::LeftButton, {}, QPoint(xb - 100, zoom->height() / 2));
    EXPECT_EQ(Session().b(), b);
    Pull();
    EXPECT_NEAR(Pitch(Listen(0.1)), StepHz(static_cast<int>(target / kOutputRate)), 15.0);
    // A drag that starts on B's marker moves B.
    QTest::mousePress(zoom, Qt::LeftButton, {}, QPoint(xb, 10));
    QTest::mouseMove(zoom, QPoint(xb - 50, 10));
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, QPoint(xb - 50, 10));
    EXPECT_LT(Session().b(), b);
    EXPECT_EQ(Session().a(), 0);
}

TEST_F(PanelTest, BDraggedOntoAStopsAShortLoopAfterIt) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    Session().set(Point::A, 2 * kOutputRate);
    Panel()->showPoints();
    WaveView* view = Panel()->overviewView();
    const int xb = view->width() - 1;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(xb, 10));
    QTest::mouseMove(view, QPoint(2, 10));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(2, 10));
    EXPECT_EQ(Session().a(), 2 * kOutputRate);
    EXPECT_EQ(Session().b(), 2 * kOutputRate + kOutputRate / 20) << "50 ms after A";
    // With the count-in, the short loop is still played each time round.
    F().Check1.SetValue(1);
    F().Check1_Click();
    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "カウント中"; }, 40));
    heard.clear();
    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "再生中"; }, 120));
    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "カウント中"; }, 40));
    EXPECT_GT(Loudness(heard), 1e-4) << "the loop was heard between the count-ins";
}

TEST_F(PanelTest, ThePointButtonsSelectAndGiveTheArrowKeysToTheirNudges) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    Window()->show();
    Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    Session().set(Point::B, 4 * kOutputRate);
    Pull();
    const std::int64_t heardBefore = Heard();
    QTest::mouseClick(Panel()->pointButton(1), Qt::LeftButton);
    EXPECT_EQ(Session().selected(), Point::B);
    ASSERT_TRUE(Panel()->zoomView()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(Session().b(), 4 * kOutputRate - 2 * 441);
    EXPECT_EQ(Session().a(), 0);
    QTest::mouseClick(Panel()->pointButton(0), Qt::LeftButton);
    EXPECT_EQ(Session().selected(), Point::A);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(Session().a(), 441);
    // Nothing was sought: the song went on from where it was.
    EXPECT_GE(Heard(), heardBefore);
}

class PanelLoop : public PanelTest {
protected:
    // A at 1.26 s (1.25 s and a nudge), B at 2.345 s, set in the panel.
    void SetLoop() {
        Session().set(Point::B, b);
        Session().set(Point::A, kOutputRate + kOutputRate / 4);
        QTest::keyClick(Panel()->zoomView(), Qt::Key_Right);
        ASSERT_EQ(Session().a(), a);
        ASSERT_TRUE(Session().finerThanSeconds());
        EXPECT_EQ(F().ABPos[0], 1);
        EXPECT_EQ(F().ABPos[1], 2);
    }
    const std::int64_t a = kOutputRate + kOutputRate / 4 + 441;
    const std::int64_t b = 2 * kOutputRate + kOutputRate * 345 / 1000;
};

TEST_F(PanelLoop, WithoutTheCountInTheSongGoesStraightOnFromAAtBToTheFrame) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    SetLoop();
    for (int pass = 0; pass < 3; ++pass) {
        std::int64_t before = Heard();
        ASSERT_TRUE(IntervalsUntil(
            [&] {
                const std::int64_t now = Heard();
                if (now >= before) before = now;
                return now < before;
            },
            40))
            << "pass " << pass;
        // Where the interval would have ended without the loop, less B, is
        // how far past A it is now: no frame lost or added at the turn.
        EXPECT_EQ(Heard(), a + (before + static_cast<std::int64_t>(kIntervalFrames) - b)) << "pass " << pass;
        EXPECT_EQ(F().Play.Caption(), "再生中");
    }
    // Never a tone of a second after B's: B lies in second 2.
    for (std::size_t from = 0; from + kIntervalFrames <= heard.size() / 2; from += kIntervalFrames) {
        const std::vector<float> piece(heard.begin() + 2 * from, heard.begin() + 2 * (from + kIntervalFrames));
        EXPECT_LT(Pitch(piece), StepHz(2) + 40) << "at " << from;
    }
}

TEST_F(PanelLoop, WithTheCountInItFallsSilentAtBAndCountsInAgainFromA) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    SetLoop();
    F().Check1.SetValue(1);
    F().Check1_Click();
    heard.clear();
    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "カウント中"; }, 40));
    EXPECT_EQ(Heard(), a) << "waiting at A";
    // The last 50 ms before the count-in, all after B: silence.
    const std::size_t frames = heard.size() / 2;
    ASSERT_GT(frames, 2 * kIntervalFrames);
    const std::vector<float> tail(heard.end() - 2 * kIntervalFrames / 2, heard.end());
    EXPECT_LT(Loudness(tail), 1e-6);
    // And the song comes back at A after the count-in.
    ASSERT_TRUE(IntervalsUntil([&] { return F().Play.Caption() == "再生中"; }, 60));
    Pull();
    EXPECT_NEAR(Pitch(Listen(0.2)), StepHz(1), 15.0);
}

TEST_F(PanelLoop, TheAKeyOnAMillisecondLoopClearsAAndSetsItToTheFrameHeardLeavingB) {
    PressP();
    ChooseAndPlay(WriteSteps("steps.wav", 6));
    SetLoop();
    const auto pressA = [&] {
        std::int16_t key = 'A';
        F().form.OnKeyDown.Raise(key, 0);
        EXPECT_EQ(key, 0) << "the panel's key";
    };
    pressA();
    EXPECT_EQ(Session().a(), 0);
    EXPECT_EQ(Session().b(), b) << "B stays to the frame";
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kButtonFace);
    Intervals(10);
    const std::int64_t heardNow = Heard();
    ASSERT_GT(heardNow, 0);
    ASSERT_LT(heardNow, b - kOutputRate / 20);
    pressA();
    EXPECT_EQ(Session().a(), heardNow) << "where the song is heard, to the frame";
    EXPECT_EQ(Session().b(), b);
    EXPECT_EQ(F().Command2(0).BackColor(), ui::kRed);
}

class StartSettings : public WindowTest {};

TEST_F(StartSettings, ASongGivenWithSettingsStartsWithThemAndItsLoopToTheFrame) {
    {
        std::ofstream ini(folder / "velnoria.ini");
        ini << "[Save]\ntempo=-10\ntune=-2\n";
    }
    const std::string song = (folder / "steps.wav").string();
    std::vector<double> hz;
    for (int k = 0; k < 4; ++k) hz.push_back(StepHz(k));
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kOutputRate, 2, ts::MakeToneSteps(hz, 0.3, 1.0, kOutputRate, 2));
    WindowServices services = TestServices(presenter, folder.string());
    services.fileToOpen = song;
    services.start.tempo = -30;
    services.start.fromSeconds = 1.25;
    services.start.toSeconds = 2.5;
    frmTempo& f = Open(services);
    f.Form_Activate();
    ASSERT_EQ(f.fileLoaded, kTrue);
    EXPECT_EQ(f.sldTempo(0).Value(), -30);
    EXPECT_EQ(f.sldTempo(2).Value(), -2) << "not given: as stored";
    const practice::PracticeSession& s = FormAccess::Practice(f);
    EXPECT_EQ(s.a(), kOutputRate + kOutputRate / 4);
    EXPECT_EQ(s.b(), 2 * kOutputRate + kOutputRate / 2);
    EXPECT_EQ(f.ABPos[0], 1);
    EXPECT_EQ(f.ABPos[1], 2);  // 2.5 to the even neighbour
    EXPECT_EQ(f.Command2(0).BackColor(), ui::kRed);
    EXPECT_EQ(f.Command2(1).BackColor(), ui::kRed);
    // Counting in, waiting at A.
    EXPECT_EQ(f.Play.Caption(), "カウント中");
    EXPECT_EQ(static_cast<std::int64_t>(BASS_ChannelGetPosition(f.chan) / 4), s.a());
    EXPECT_EQ(f.sldPosition.Value(), 1);
}

}  // namespace
}  // namespace velnoria::testing
