// The toolkit controls on their own: what the window's procedures read and
// write on them, and the events they raise.
#include <cstdint>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "app/toolkit/CheckBox.h"
#include "app/toolkit/CommandButton.h"
#include "app/toolkit/CommonDialog.h"
#include "app/toolkit/ControlArray.h"
#include "app/toolkit/Form.h"
#include "app/toolkit/Frame.h"
#include "app/toolkit/Label.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/Slider.h"
#include "app/toolkit/Timer.h"

namespace velnoria::ui {
namespace {

// A window of 400 × 200 px.
constexpr Twips kClient{0, 0, 6000, 3000};

// Renders the widget into an image with grab(), which works without the window being on screen,
// and samples the middle pixel. That pixel is the background only if nothing, such as a caption,
// is drawn over it.
QColor CentreColour(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// ---- Command button -----------------------------------------------------

struct ColourCase {
    // Red sits in the low byte, then green, then blue. kButtonFace is the exception: it stands for
    // the palette's button colour.
    std::uint32_t value;
    const char* name;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ColourCase.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ButtonColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ButtonColour, ReadsBackAsSetAndShowsInGraphicalStyle) {
    Form form(kClient);
    CommandButton button(form, Twips{150, 150, 1500, 600});
    // Keeps text off the centre pixel that is sampled below.
    button.SetCaption("");
    button.SetGraphical(true);
    EXPECT_EQ(button.BackColor(), kButtonFace) << "the initial colour is the button face";

    button.SetBackColor(GetParam().value);
    EXPECT_EQ(button.BackColor(), GetParam().value);

    const QColor shown = CentreColour(button.Widget());
    QColor expected;
    // The button face has no fixed RGB value to expect, so the application's palette supplies it
    // under whatever style is running.
    if (GetParam().value == kButtonFace) {
        expected = QApplication::palette().color(QPalette::Button);
    } else {
        // Unpacked from the low byte up: 0x00FF0000 becomes (0, 0, 255), which is blue, and
        // 0x0000FF00 becomes (0, 255, 0), green.
        const std::uint32_t v = GetParam().value;
        expected = QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    }
    EXPECT_EQ(shown, expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Colours, ButtonColour,
                         ::testing::Values(ColourCase{kButtonFace, "button face"}, ColourCase{kRed, "red"},
                                           ColourCase{0x00FF0000, "blue"}, ColourCase{0x0000FF00, "green"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "button face" is registered as "button_face".
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

TEST(CommandButton, RedAndBackAgainComparesEqualToTheButtonFace) {
    Form form(kClient);
    CommandButton button(form, Twips{150, 150, 1500, 600});
    button.SetGraphical(true);
    // The reference colour is taken from the button itself before any change, so the last
    // comparison shows a true return to the start, independent of the palette.
    const QColor face = CentreColour(button.Widget());
    button.SetBackColor(kRed);
    EXPECT_NE(CentreColour(button.Widget()), face);
    button.SetBackColor(kButtonFace);
    EXPECT_EQ(button.BackColor(), kButtonFace);
    EXPECT_EQ(CentreColour(button.Widget()), face);
}

TEST(CommandButton, ClickRaisesClickAndDisabledButtonDoesNot) {
    Form form(kClient);
    CommandButton button(form, Twips{150, 150, 1500, 600});
    int clicks = 0;
    button.OnClick.Connect([&] { ++clicks; });
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button.SetEnabled(false);
    EXPECT_FALSE(button.Enabled());
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(Control, EnabledAndVisibleAreTheControlsOwnFlags) {
    Form form(kClient);
    Frame frame(form, Twips{0, 0, 6000, 3000});
    CommandButton button(frame, Twips{150, 150, 1500, 600});
    // QWidget::isVisible() would be false here, because the form has never been shown; Visible()
    // has to report the control's own setting instead. The same goes for Enabled() below, since
    // QWidget::isEnabled() turns false under a disabled parent.
    EXPECT_TRUE(button.Visible()) << "shown, though the window is not on screen";
    frame.SetEnabled(false);
    EXPECT_TRUE(button.Enabled()) << "a disabled frame leaves its control's own flag alone";
    button.SetVisible(false);
    EXPECT_FALSE(button.Visible());
}

TEST(Control, PlacedInPixelsAtFifteenTwipsEach) {
    Form form(kClient);
    // Divided by 15, the position 120, 240 gives pixel 8, 16 and the size 4815 × 375 gives 321 ×
    // 25. All four divide evenly, so no rounding is tested here.
    CommandButton button(form, Twips{120, 240, 4815, 375});
    EXPECT_EQ(button.Widget()->geometry(), QRect(8, 16, 321, 25));
    EXPECT_EQ(form.Widget()->size(), QSize(400, 200));
}

// ---- Slider ---------------------------------------------------------------

struct SliderLog {
    std::vector<std::string> events;
    // Each entry holds the value read at the moment the event is raised, so the log shows both the
    // order of events and whether the value had already changed. The handlers keep references to
    // the log and the slider. Call this after the set-up, or the changes made there may be logged
    // too.
    void Attach(Slider& s) {
        s.OnScroll.Connect([this, &s] { events.push_back("Scroll " + std::to_string(s.Value())); });
        s.OnChange.Connect([this, &s] { events.push_back("Change " + std::to_string(s.Value())); });
        s.OnMouseDown.Connect([this, &s](std::int16_t b, std::int16_t, float, float) {
            events.push_back("MouseDown " + std::to_string(b) + " " + std::to_string(s.Value()));
        });
        s.OnMouseUp.Connect([this, &s](std::int16_t b, std::int16_t, float, float) {
            events.push_back("MouseUp " + std::to_string(b) + " " + std::to_string(s.Value()));
        });
    }
};

// Finds the thumb in the slider's own coordinates by asking the style, since
// QSlider::initStyleOption is protected. initFrom() fills in only the general widget state, so the
// orientation, range and position must be copied by hand; without them the style would place the
// handle for some other slider.
QRect ThumbRect(QSlider* s) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

TEST(Slider, RangeAndValueAreSignedAndValuesAreKeptInRange) {
    Form form(kClient);
    Slider s(form, Twips{150, 150, 5000, 300});
    s.SetMin(-60);
    s.SetMax(0);
    s.SetValue(-30);
    EXPECT_EQ(s.Min(), -60);
    EXPECT_EQ(s.Max(), 0);
    EXPECT_EQ(s.Value(), -30);
    // Values outside the range are clamped to the nearer end, not refused: -99 becomes -60 and 5
    // becomes 0. The value is therefore 0 when the maximum drops to -40 and has to follow it down.
    s.SetValue(-99);
    EXPECT_EQ(s.Value(), -60);
    s.SetValue(5);
    EXPECT_EQ(s.Value(), 0);
    s.SetMax(-40);
    EXPECT_EQ(s.Value(), -40) << "a smaller maximum takes the value with it";
}

TEST(Slider, ProgramChangesRaiseChangeButNotScroll) {
    Form form(kClient);
    Slider s(form, Twips{150, 150, 5000, 300});
    s.SetMin(0);
    s.SetMax(100);
    SliderLog log;
    log.Attach(s);
    s.SetValue(40);
    // Setting the same value again raises nothing, while the smaller maximum moves the value from
    // 40 to 30 and counts as a change. Three calls thus leave two entries.
    s.SetValue(40);
    s.SetMax(30);
    EXPECT_EQ(log.events, (std::vector<std::string>{"Change 40", "Change 30"}));
}

TEST(Slider, ArrowAndPageKeysScroll) {
    Form form(kClient);
    Slider s(form, Twips{150, 150, 5000, 300});
    s.SetMin(-7);
    s.SetMax(7);
    s.SetValue(0);
    SliderLog log;
    log.Attach(s);
    // Right adds the small change, 0 to 1, and Page Up the large one, 1 to 6, which still fits
    // under the maximum of 7. For each key Scroll comes before Change, and both already see the
    // new value.
    QTest::keyClick(s.Widget(), Qt::Key_Right);
    QTest::keyClick(s.Widget(), Qt::Key_PageUp);
    EXPECT_EQ(s.SmallChange(), 1);
    EXPECT_EQ(s.LargeChange(), 5);
    EXPECT_EQ(log.events, (std::vector<std::string>{"Scroll 1", "Change 1", "Scroll 6", "Change 6"}));
}

TEST(Slider, DragShowsTheTipBesideTheThumbAndReportsInOrder) {
    Form form(kClient);
    Slider s(form, Twips{150, 150, 5000, 300});
    s.SetMin(0);
    s.SetMax(10);
    s.SetValue(0);
    form.Show();
    // The tip can only be shown, and screen positions only compared, once the window is really on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    SliderLog log;
    log.Attach(s);
    // The read-out follows the value while the thumb moves.
    s.OnScroll.Connect([&] { s.SetText("at " + std::to_string(s.Value())); });

    auto* qs = static_cast<QSlider*>(s.Widget());
    const QPoint start = ThumbRect(qs).center();
    // Pressing the centre of the thumb grabs it without moving it, so the value is still 0. No
    // Scroll has been raised yet either, so the tip text is still empty.
    QTest::mousePress(qs, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_FALSE(s.TipShown()) << "an empty tip text shows nothing";
    // Built by hand so that the event carries the left button as held, as in a real drag. Four
    // pixels short of the right edge is far enough to take the value to 10 in a single move, hence
    // one Scroll and one Change in the log.
    QMouseEvent move(QEvent::MouseMove, QPointF(qs->width() - 4, start.y()),
                     qs->mapToGlobal(QPointF(qs->width() - 4, start.y())), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(qs, &move);
    ASSERT_EQ(s.Value(), 10);
    EXPECT_TRUE(s.TipShown());
    auto* tip = qs->findChild<QLabel*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("at 10"));
    // Beside the thumb: horizontally over it.
    const QRect thumb(qs->mapToGlobal(ThumbRect(qs).topLeft()), ThumbRect(qs).size());
    // Both rectangles are in screen coordinates: the thumb was mapped there, and the tip's
    // geometry is read as that of a window of its own. Two pixels of slack allow for rounding of
    // the centres.
    EXPECT_LE(std::abs(tip->geometry().center().x() - thumb.center().x()), 2);
    QTest::mouseRelease(qs, Qt::LeftButton, Qt::NoModifier, QPoint(qs->width() - 4, start.y()));
    EXPECT_FALSE(s.TipShown()) << "the tip goes with the mouse button";

    EXPECT_EQ(log.events, (std::vector<std::string>{"MouseDown 1 0", "Scroll 10", "Change 10", "MouseUp 1 10"}));
}

TEST(Slider, ReleaseAtTheStartingValueRaisesNoChange) {
    Form form(kClient);
    Slider s(form, Twips{150, 150, 5000, 300});
    s.SetMax(10);
    s.SetValue(0);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    SliderLog log;
    log.Attach(s);
    auto* qs = static_cast<QSlider*>(s.Widget());
    const QPoint start = ThumbRect(qs).center();
    // Press and release at the same point on the thumb never move it, so the log holds the mouse
    // events alone.
    QTest::mousePress(qs, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseRelease(qs, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_EQ(log.events, (std::vector<std::string>{"MouseDown 1 0", "MouseUp 1 0"}));
}

// ---- Control arrays -------------------------------------------------------

TEST(ControlArray, MembersShareOneHandlerThatGetsTheIndex) {
    Form form(kClient);
    ControlArray<Slider> sliders;
    // Index 1 is left out on purpose: an array may have gaps, and asking for a missing member
    // throws instead of creating it.
    sliders.Load(0, form, Twips{0, 0, 3000, 300});
    sliders.Load(2, form, Twips{0, 600, 3000, 300});
    std::vector<std::int16_t> seen;
    sliders.Connect(&Slider::OnScroll, [&](std::int16_t index) { seen.push_back(index); });

    EXPECT_TRUE(sliders.Exists(0));
    EXPECT_FALSE(sliders.Exists(1));
    EXPECT_TRUE(sliders.Exists(2));
    EXPECT_EQ(sliders.Indices(), (std::vector<std::int16_t>{0, 2}));
    EXPECT_THROW(sliders(1), std::out_of_range);

    // Keys go to member 2 before member 0, so the recorded order can only come from the member
    // that raised the event, not from the order of loading.
    QTest::keyClick(sliders(2).Widget(), Qt::Key_Right);
    QTest::keyClick(sliders(0).Widget(), Qt::Key_Right);
    EXPECT_EQ(seen, (std::vector<std::int16_t>{2, 0}));
}

TEST(ControlArray, ButtonIndexComesBeforeTheEventsOwnArguments) {
    Form form(kClient);
    ControlArray<Slider> sliders;
    sliders.Load(1, form, Twips{0, 0, 3000, 300});
    std::vector<std::pair<std::int16_t, std::int16_t>> seen;
    // The handler takes the index followed by the event's own four arguments. Member 1 and the
    // right button, reported as 2, differ, so swapped arguments would fail the check.
    sliders.Connect(&Slider::OnMouseDown, [&](std::int16_t index, std::int16_t button, std::int16_t, float, float) {
        seen.emplace_back(index, button);
    });
    QTest::mousePress(sliders(1).Widget(), Qt::RightButton);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int16_t, std::int16_t>>{{1, 2}}));
}

// ---- Progress bar, check box, label, frame ----------------------------------

TEST(ProgressBar, KeepsSinglePrecisionValuesWithinItsRange) {
    Form form(kClient);
    ProgressBar bar(form, Twips{0, 0, 1215, 615});
    bar.SetMin(0.0f);
    bar.SetMax(3.0f);
    bar.SetValue(2.0f);
    EXPECT_EQ(bar.Max(), 3.0f);
    EXPECT_EQ(bar.Value(), 2.0f);
    // A half shows that values are not rounded to whole numbers, as QProgressBar's integer range
    // would do. The numbers used here are exact in binary, so EXPECT_EQ on floats is sound.
    bar.SetValue(1.5f);
    EXPECT_EQ(bar.Value(), 1.5f);
    bar.SetValue(4.0f);
    EXPECT_EQ(bar.Value(), 3.0f);
    bar.SetValue(-1.0f);
    EXPECT_EQ(bar.Value(), 0.0f);
    bar.SetVisible(false);
    EXPECT_FALSE(bar.Visible());
    bar.SetVisible(true);
    EXPECT_TRUE(bar.Visible());
}

TEST(CheckBox, ValueAndClick) {
    Form form(kClient);
    CheckBox box(form, Twips{0, 0, 1500, 375});
    int clicks = 0;
    box.OnClick.Connect([&] { ++clicks; });
    // Setting the value from the program raises Click as well: this is the first of the two clicks
    // counted at the end, and the mouse click that clears the box is the second.
    box.SetValue(1);
    EXPECT_EQ(box.Value(), 1);
    EXPECT_EQ(static_cast<QCheckBox*>(box.Widget())->checkState(), Qt::Checked);
    // Aimed at the indicator near the left edge. The box has no caption, and QCheckBox ignores
    // clicks outside its indicator and text, so the default position at the centre could miss.
    QTest::mouseClick(box.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(6, box.Widget()->height() / 2));
    EXPECT_EQ(box.Value(), 0);
    EXPECT_EQ(clicks, 2);
}

TEST(Label, ClickNeedsPressAndReleaseOnTheLabel) {
    Form form(kClient);
    Label label(form, Twips{0, 0, 2535, 195});
    // Non-ASCII text and an ideographic space, which must come back unchanged from Caption().
    label.SetCaption("速度\u3000= 0%");
    label.SetAlignment(Alignment::Center);
    label.SetToolTipText("tip");
    EXPECT_EQ(label.Caption(), "速度\u3000= 0%");
    EXPECT_EQ(label.ToolTipText(), "tip");
    int clicks = 0;
    label.OnClick.Connect([&] { ++clicks; });
    QTest::mouseClick(label.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(label.Widget(), Qt::LeftButton);
    // The release is still sent to the label, as Qt does for the widget that took the press, but
    // its position lies outside the label's rectangle.
    QTest::mouseRelease(label.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    EXPECT_EQ(clicks, 1) << "released outside";
}

// ---- Timer ------------------------------------------------------------------

TEST(Timer, ManualTicksRaiseTheEventOnlyWhileEnabled) {
    Form form(kClient);
    Timer t(form);
    t.SetManual(true);
    t.SetInterval(100);
    int ticks = 0;
    t.OnTimer.Connect([&] { ++ticks; });
    EXPECT_TRUE(t.Enabled());
    // In manual mode Tick() stands in for the clock, so the test need not wait for the interval.
    // Of the three ticks the middle one falls while the timer is disabled, which leaves two
    // events.
    t.Tick();
    t.SetEnabled(false);
    t.Tick();
    t.SetEnabled(true);
    t.Tick();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(t.Interval(), 100);
}

TEST(Timer, RealTimerFiresFromTheEventLoopAndStopsWhenDisabled) {
    Form form(kClient);
    Timer t(form);
    t.SetInterval(10);
    int ticks = 0;
    t.OnTimer.Connect([&] {
        // The handler disables its own timer from inside the event, which the timer has to
        // support.
        if (++ticks == 3) t.SetEnabled(false);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    // Gives the event loop one more pass, so that a tick left pending after the disabling would be
    // counted and fail the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(t.Enabled());
}

// ---- Window: keys, activation, unloading ----------------------------------

TEST(Form, FixedDialogFrameWithTheClientAreaAsGiven) {
    Form form(Twips{0, 0, 5715, 2490});
    QWidget* w = form.Widget();
    // 5715 / 15 = 381 and 2490 / 15 = 166: the given size is that of the client area, without
    // title bar or borders.
    EXPECT_EQ(w->size(), QSize(381, 166));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "not resizable";
    const Qt::WindowFlags f = w->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    form.SetCaption("velnoriav1.2");
    EXPECT_EQ(form.Caption(), "velnoriav1.2");
    EXPECT_NE(form.hWnd(), nullptr);
}

TEST(Form, ShownCentredAndActivated) {
    Form form(Twips{0, 0, 5715, 2490});
    int activations = 0;
    // Connected before Show(), so that the first activation cannot be missed; it arrives later,
    // through the event loop.
    form.OnActivate.Connect([&] { ++activations; });
    form.Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations > 0; }, 5000));
    const QRect screen = form.Widget()->screen()->availableGeometry();
    // geometry() leaves out the window's frame, so the centre of the client area is what gets
    // compared.
    const QRect frame = form.Widget()->geometry();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 3);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 3);
}

struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::int16_t code;
    std::int16_t shift;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << "code " << c.code << " shift " << c.shift; }

class FormKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FormKeys, WindowSeesTheKeyWithItsCodeBeforeTheFocusedControl) {
    Form form(kClient);
    CommandButton button(form, Twips{150, 150, 1500, 600});
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    button.Widget()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button.Widget());

    std::vector<std::pair<std::int16_t, std::int16_t>> seen;
    // The key comes by reference because a handler may change it; this one only records it.
    form.OnKeyDown.Connect([&](std::int16_t& key, std::int16_t shift) { seen.emplace_back(key, shift); });
    QTest::keyClick(button.Widget(), GetParam().key, GetParam().modifiers);
    // A shift key held with the key is a key press of its own, first.
    std::vector<std::pair<std::int16_t, std::int16_t>> expected;
    // QTest::keyClick presses the modifier first, and that press already reports its own mask:
    // Shift+A gives {16, kShiftMask}, then {65, kShiftMask}. The comparisons are for equality, so
    // a case that combines two modifiers would match none of them.
    if (GetParam().shift == kShiftMask) expected.emplace_back(16, kShiftMask);
    if (GetParam().shift == kCtrlMask) expected.emplace_back(17, kCtrlMask);
    if (GetParam().shift == kAltMask) expected.emplace_back(18, kAltMask);
    expected.emplace_back(GetParam().code, GetParam().shift);
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, FormKeys,
                         ::testing::Values(KeyCase{Qt::Key_Space, Qt::NoModifier, 32, 0},
                                           KeyCase{Qt::Key_A, Qt::ShiftModifier, 65, kShiftMask},
                                           KeyCase{Qt::Key_5, Qt::ControlModifier, 53, kCtrlMask},
                                           KeyCase{Qt::Key_Return, Qt::AltModifier, 13, kAltMask},
                                           KeyCase{Qt::Key_Left, Qt::NoModifier, 37, 0},
                                           KeyCase{Qt::Key_F1, Qt::NoModifier, 112, 0}));

TEST(Form, KeyCodeSetToZeroNeverReachesTheControl) {
    Form form(kClient);
    CommandButton button(form, Twips{150, 150, 1500, 600});
    CheckBox box(form, Twips{150, 900, 1500, 375});
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    int clicks = 0;
    button.OnClick.Connect([&] { ++clicks; });
    bool consume = true;
    // Writing 0 to the key swallows it before the focused control sees it.
    form.OnKeyDown.Connect([&](std::int16_t& key, std::int16_t) {
        if (consume && key == 32) key = 0;
    });

    button.Widget()->setFocus();
    QTest::keyClick(button.Widget(), Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    box.Widget()->setFocus();
    // Space would toggle the box to 0 if it got through, so a value still at 1 shows that it did
    // not.
    box.SetValue(1);
    QTest::keyClick(box.Widget(), Qt::Key_Space);
    EXPECT_EQ(box.Value(), 1);

    // The same key on the same button now clicks it, which proves that the earlier silence came
    // from the handler and not from missing focus.
    consume = false;
    button.Widget()->setFocus();
    QTest::keyClick(button.Widget(), Qt::Key_Space);
    EXPECT_EQ(clicks, 1) << "a key left alone goes on to the control";
}

TEST(Form, UnloadRaisesUnloadOnceUnlessCancelled) {
    Form form(kClient);
    form.Show();
    int unloads = 0;
    bool cancel = true;
    // The argument arrives as 0, and a nonzero value left in it keeps the window open. The handler
    // reads cancel by reference, so the test can change its answer between attempts.
    form.OnUnload.Connect([&](std::int16_t& c) {
        ++unloads;
        EXPECT_EQ(c, 0);
        if (cancel) c = -1;
    });
    form.Unload();
    EXPECT_EQ(unloads, 1);
    EXPECT_FALSE(form.Unloaded());
    EXPECT_TRUE(form.Widget()->isVisible());

    cancel = false;
    form.Widget()->close();  // the title bar's close button takes this path
    EXPECT_EQ(unloads, 2);
    EXPECT_TRUE(form.Unloaded());
    EXPECT_FALSE(form.Widget()->isVisible());
    // Unloading a window that is already unloaded raises nothing, so the count stays at 2.
    form.Unload();
    EXPECT_EQ(unloads, 2);
}

}  // namespace
}  // namespace velnoria::ui
