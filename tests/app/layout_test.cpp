// The window as it is created: every control in place, in its focus order,
// with its initial settings, legible and unclipped.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>

#include "tests/app/window_fixture.h"

namespace velnoria::testing {
namespace {

// Compares a newly opened window with tables of expected values: geometry, stacking, focus order,
// captions and settings, then whether the font and the controls have room for the text. A test
// gets its own window from Open(), and those that depend on exposure or focus also call Show() and
// wait for the platform before they look. Geometry rows reach their control through a function,
// because the window exists only while a test runs. Buttons are judged by font metrics against the
// room the style leaves, labels by counting the inked rows and columns of a grabbed picture.
struct Placement {
    const char* name;
    std::function<ui::Control&(frmTempo&)> control;
    // Compared after mapping to the window, so a child of the frame is given in window coordinates
    // too. The frame sits at 0, 0, which makes both systems agree at present; moving the frame
    // would shift its children's rows as well.
    QRect pixels;  // left, top, width, height in the window
    bool inFrame;  // a child of frameTempo, else of the window
};

// Built once on the first call and shared. The lambdas spell out their return type because a
// deduced one would drop the reference and return a copy of the control instead of the one in the
// window.
const std::vector<Placement>& Placements() {
    static const std::vector<Placement> table = {
        {"cmdOpenFP", [](frmTempo& f) -> ui::Control& { return f.cmdOpenFP; }, {8, 16, 321, 25}, false},
        {"frameTempo", [](frmTempo& f) -> ui::Control& { return f.frameTempo; }, {0, 0, 377, 161}, false},
        {"Play", [](frmTempo& f) -> ui::Control& { return f.Play; }, {16, 88, 97, 25}, true},
        {"ProgressBar1", [](frmTempo& f) -> ui::Control& { return f.ProgressBar1; }, {272, 80, 81, 41}, true},
        {"Check1", [](frmTempo& f) -> ui::Control& { return f.Check1; }, {200, 88, 73, 25}, true},
        {"Command2_1", [](frmTempo& f) -> ui::Control& { return f.Command2(1); }, {160, 88, 33, 25}, true},
        {"Command2_0", [](frmTempo& f) -> ui::Control& { return f.Command2(0); }, {128, 88, 33, 25}, true},
        {"Command1", [](frmTempo& f) -> ui::Control& { return f.Command1; }, {328, 16, 29, 25}, true},
        {"sldPosition", [](frmTempo& f) -> ui::Control& { return f.sldPosition; }, {8, 120, 345, 22}, true},
        {"sldTempo_0", [](frmTempo& f) -> ui::Control& { return f.sldTempo(0); }, {8, 64, 169, 20}, true},
        {"sldTempo_2", [](frmTempo& f) -> ui::Control& { return f.sldTempo(2); }, {176, 64, 169, 20}, true},
        {"lblPitch", [](frmTempo& f) -> ui::Control& { return f.lblPitch; }, {184, 48, 161, 17}, true},
        {"lblTempo", [](frmTempo& f) -> ui::Control& { return f.lblTempo; }, {8, 48, 169, 13}, true},
    };
    return table;
}

class WindowLayout : public WindowTest {};

// How many columns and rows of `image` hold ink: pixels clearly darker or
// lighter than `ground`.
QSize InkExtent(const QImage& image, const QColor& ground) {
    // One inked pixel marks its whole column and row. The result counts touched lines rather than
    // a bounding box, so gaps between characters are left out and the place of the text in the
    // picture does not matter.
    std::vector<bool> cols(image.width()), rows(image.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Lightness runs from 0 to 255. On a ground of 240, a pixel of 180 differs by 60 and
            // is not ink, while 179 is; faint smoothed edges are thus ignored in both pictures
            // that are compared.
            if (std::abs(image.pixelColor(x, y).lightness() - ground.lightness()) > 60) cols[x] = rows[y] = true;
        }
    }
    return QSize(static_cast<int>(std::count(cols.begin(), cols.end(), true)),
                 static_cast<int>(std::count(rows.begin(), rows.end(), true)));
}

TEST_F(WindowLayout, TheWindowItself) {
    frmTempo& f = Open();
    QWidget* w = f.form.Widget();
    EXPECT_EQ(f.form.Caption(), "velnoriav1.2");
    EXPECT_EQ(w->size(), QSize(381, 166));
    // Equal limits mean the user cannot resize the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    // QIcon may answer with a smaller pixmap than was asked for, so the size is checked as well as
    // isNull.
    const QPixmap icon = w->windowIcon().pixmap(32, 32);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

TEST_F(WindowLayout, IconIsABlackNoteOnPinkAndWhiteChecks) {
    frmTempo& f = Open();
    const QImage icon = f.form.Widget()->windowIcon().pixmap(32, 32).toImage();
    int black = 0, pink = 0, white = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = icon.pixelColor(x, y);
            // The tests are tried in turn and shades that fit none are not counted. The three
            // minimums below ask for at least 61 + 151 + 151 = 363 of the 1024 pixels, which
            // leaves room for smoothed edges.
            if (c.red() < 40 && c.green() < 40 && c.blue() < 40) ++black;
            else if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++white;
            else if (c.red() > 230 && c.green() < 200 && c.blue() > 150) ++pink;
        }
    }
    EXPECT_GT(black, 60);
    EXPECT_GT(pink, 150);
    EXPECT_GT(white, 150);
    // The corners are squares of the board, not the note.
    EXPECT_NE(icon.pixelColor(1, 1), icon.pixelColor(30, 1));
}

TEST_F(WindowLayout, EveryControlAtItsPositionAndSize) {
    frmTempo& f = Open();
    for (const Placement& p : Placements()) {
        QWidget* w = p.control(f).Widget();
        // Climbs from the control through its parents to the window, so children of the frame and
        // of the window are compared on one scale.
        const QPoint at = w->mapTo(f.form.Widget(), QPoint(0, 0));
        EXPECT_EQ(QRect(at, w->size()), p.pixels) << p.name;
        // The position alone cannot tell the parent, since frame and window share the same origin.
        EXPECT_EQ(w->parentWidget(), p.inFrame ? f.frameTempo.Widget() : f.form.Widget()) << p.name;
        EXPECT_TRUE(p.control(f).Enabled()) << p.name;
        EXPECT_TRUE(p.control(f).Visible()) << p.name;
    }
}

TEST_F(WindowLayout, OpenButtonIsDrawnAboveTheFrame) {
    frmTempo& f = Open();
    const QObjectList& children = f.form.Widget()->children();
    EXPECT_GT(children.indexOf(f.cmdOpenFP.Widget()), children.indexOf(f.frameTempo.Widget()))
        << "later siblings are drawn above earlier ones";
    f.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.Widget()));
    // The point 100, 28 lies inside both rectangles: the button covers x 8 to 328 and y 16 to 40,
    // the frame all of that and more. The answer therefore shows which of the two is on top.
    EXPECT_EQ(f.form.Widget()->childAt(100, 28), f.cmdOpenFP.Widget());
}

TEST_F(WindowLayout, OpenButtonHasTheFocusAndTabFollowsTheFocusOrder) {
    frmTempo& f = Open();
    f.Show();
    // Qt reports a focus widget only while one of its windows is active, so the check has to wait
    // for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.Widget()));
    EXPECT_EQ(QApplication::focusWidget(), f.cmdOpenFP.Widget());

    const std::vector<std::pair<const char*, QWidget*>> order = {
        {"sldPosition", f.sldPosition.Widget()}, {"sldTempo(0)", f.sldTempo(0).Widget()},
        {"sldTempo(2)", f.sldTempo(2).Widget()}, {"Command1", f.Command1.Widget()},
        {"Command2(0)", f.Command2(0).Widget()}, {"Command2(1)", f.Command2(1).Widget()},
        {"Check1", f.Check1.Widget()},           {"Play", f.Play.Widget()},
        {"cmdOpenFP", f.cmdOpenFP.Widget()},
    };
    // Each Tab goes to the widget the previous one reached. The walk begins on cmdOpenFP, and the
    // ninth press must lead back to it, which proves that the order is a closed ring with nothing
    // extra in it.
    for (const auto& [name, widget] : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), widget) << "expected " << name;
    }
    for (QWidget* w : {f.lblTempo.Widget(), f.lblPitch.Widget(), f.ProgressBar1.Widget(), f.frameTempo.Widget()}) {
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(WindowLayout, InitialSettings) {
    frmTempo& f = Open();
    EXPECT_EQ(f.cmdOpenFP.Caption(), "曲選択");
    EXPECT_TRUE(f.cmdOpenFP.Graphical());
    EXPECT_EQ(f.cmdOpenFP.BackColor(), 0x8000000Fu);
    EXPECT_EQ(f.frameTempo.Caption(), "");
    EXPECT_EQ(f.Play.Caption(), "停止中");
    EXPECT_TRUE(f.Play.Enabled());

    EXPECT_EQ(f.Timer2.Interval(), 100);
    // Timer2 runs from creation, Timer1 does not.
    EXPECT_TRUE(f.Timer2.Enabled());
    EXPECT_EQ(f.Timer1.Interval(), 100);
    EXPECT_FALSE(f.Timer1.Enabled());

    EXPECT_EQ(f.ProgressBar1.Min(), 0.0f);
    EXPECT_EQ(f.ProgressBar1.Max(), 3.0f);
    EXPECT_EQ(f.ProgressBar1.Value(), 0.0f);
    EXPECT_TRUE(f.ProgressBar1.Visible());
    EXPECT_EQ(f.Check1.Caption(), "カウント");
    EXPECT_EQ(f.Check1.Value(), 1);

    EXPECT_EQ(f.Command2.Indices(), (std::vector<std::int16_t>{0, 1}));
    EXPECT_EQ(f.Command2(0).Caption(), "A");
    EXPECT_EQ(f.Command2(1).Caption(), "B");
    for (std::int16_t i : {0, 1}) {
        EXPECT_TRUE(f.Command2(i).Graphical());
        EXPECT_EQ(f.Command2(i).BackColor(), 0x8000000Fu) << "must read back exactly as the button face";
    }
    EXPECT_EQ(f.Command1.Caption(), "終");

    // The indices have a gap: there is no slider 1, so code that walks this array must go by
    // Indices() and not count upwards.
    EXPECT_EQ(f.sldTempo.Indices(), (std::vector<std::int16_t>{0, 2}));
    struct SliderCase {
        const char* name;
        ui::Slider& slider;
        int min, max;
    };
    // The zero expected of each slider lies at a different place in its range: the start for the
    // position, the upper end for sldTempo(0), the middle for sldTempo(2).
    for (const SliderCase& c :
         {SliderCase{"sldPosition", f.sldPosition, 0, 100}, SliderCase{"sldTempo(0)", f.sldTempo(0), -60, 0},
          SliderCase{"sldTempo(2)", f.sldTempo(2), -7, 7}}) {
        EXPECT_EQ(c.slider.Min(), c.min) << c.name;
        EXPECT_EQ(c.slider.Max(), c.max) << c.name;
        EXPECT_EQ(c.slider.Value(), 0) << c.name;
        EXPECT_EQ(c.slider.Text(), "") << c.name;
    }

    EXPECT_EQ(f.lblPitch.Caption(), "カポ");
    EXPECT_EQ(f.lblPitch.TextAlignment(), ui::Alignment::Center);
    EXPECT_EQ(f.lblTempo.Caption(), "速度\u3000= 0%") << "a full-width space after 速度";
    EXPECT_EQ(f.lblTempo.TextAlignment(), ui::Alignment::Center);
    EXPECT_EQ(f.lblTempo.ToolTipText(), "click to set Tempo to 0%");

    EXPECT_EQ(f.CMD.FileName(), "");
}

TEST_F(WindowLayout, InitialStateOfTheWindow) {
    frmTempo& f = Open();
    // Creating the window does not start the sound; that is left to Form_Activate, so the flags
    // are still false here.
    EXPECT_EQ(f.bassReady, kFalse);
    EXPECT_EQ(f.fileLoaded, kFalse);
    EXPECT_EQ(f.seeking, kFalse);
    EXPECT_EQ(f.isPlaying, kFalse);
    EXPECT_EQ(f.chan, 0u);
    EXPECT_FALSE(f.form.Unloaded());
}

// The font draws every character of the captions itself, without falling back
// to a font that may not be there.
TEST_F(WindowLayout, TheFontHasTheJapaneseCharacters) {
    frmTempo& f = Open();
    const QFontMetrics fm(f.form.Widget()->font());
    for (const char* caption :
         {"曲選択", "停止中", "カウント", "終", "カポ", "速度\u3000= 0%", "再生中", "カウント中", "エラー: ３D"}) {
        const QString text = QString::fromUtf8(caption);
        // Going by whole code points keeps a character outside the basic plane in one piece, where
        // QString's own units would split it in two.
        for (char32_t c : text.toUcs4()) {
            EXPECT_TRUE(fm.inFontUcs4(c)) << caption << " U+" << std::hex << static_cast<unsigned>(c);
        }
    }
}

// Captions fit their controls, including the longer ones that come later.
TEST_F(WindowLayout, NothingIsClipped) {
    frmTempo& f = Open();
    f.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.form.Widget()));

    struct ButtonText {
        ui::CommandButton& button;
        const char* caption;
    };
    // Play is listed with the three captions it takes in turn. The texts are only measured, so the
    // buttons keep the captions they have.
    for (const ButtonText& b :
         {ButtonText{f.cmdOpenFP, "曲選択"}, ButtonText{f.Play, "停止中"}, ButtonText{f.Play, "カウント中"},
          ButtonText{f.Play, "再生中"}, ButtonText{f.Command2(0), "A"}, ButtonText{f.Command2(1), "B"},
          ButtonText{f.Command1, "終"}}) {
        auto* w = static_cast<QPushButton*>(b.button.Widget());
        QStyleOptionButton opt;
        opt.initFrom(w);
        // The part of the button inside its bevel, as the current style draws it.
        const QRect room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, w);
        const QFontMetrics fm(w->font());
        EXPECT_LE(fm.horizontalAdvance(QString::fromUtf8(b.caption)), room.width()) << b.caption;
        // The tight box measures the ink of this very text; the font's full line height would
        // include space that the caption does not use.
        EXPECT_LE(fm.tightBoundingRect(QString::fromUtf8(b.caption)).height(), room.height()) << b.caption;
    }
    {
        auto* w = static_cast<QCheckBox*>(f.Check1.Widget());
        // The size hint counts the tick box and its spacing along with the text, so one comparison
        // covers the whole control.
        EXPECT_LE(w->sizeHint().width(), w->width());
    }

    // A label shows its text whole: as many rows and columns of ink as the
    // same text drawn with room to spare.
    struct LabelText {
        ui::Label& label;
        const char* caption;
    };
    for (const LabelText& l :
         {LabelText{f.lblTempo, "速度\u3000= 0%"}, LabelText{f.lblTempo, "速度 =  100%"},
          LabelText{f.lblTempo, "速度 =  40%"}, LabelText{f.lblPitch, "カポ"}, LabelText{f.lblPitch, "カポ = -7"}}) {
        l.label.SetCaption(l.caption);
        QWidget* w = l.label.Widget();
        const QImage shown = w->grab().toImage();
        // The corner pixel serves as background, which holds as long as the text does not reach
        // the corner.
        const QColor ground = shown.pixelColor(0, 0);

        // Twenty pixels to spare on each side: for lblPitch, 161 by 17, the picture is 201 by 57.
        // The text starts 20 from the left with its top 20 down, hence the ascent added to reach
        // the baseline.
        QImage roomy(w->width() + 40, w->height() + 40, QImage::Format_ARGB32);
        roomy.fill(ground);
        {
            QPainter p(&roomy);
            p.setFont(w->font());
            p.setPen(w->palette().color(QPalette::WindowText));
            p.drawText(20, 20 + QFontMetrics(w->font()).ascent(), QString::fromUtf8(l.caption));
        }
        const QSize whole = InkExtent(roomy, ground);
        // Without this, a text that was not drawn at all would match an empty label, 0 against 0.
        EXPECT_GT(whole.height(), 8) << l.caption;
        EXPECT_EQ(InkExtent(shown, ground), whole) << l.caption;
    }
}

}  // namespace
}  // namespace velnoria::testing
