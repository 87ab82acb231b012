// The song's views on their own (no window, no sound): their layers drawn in
// order on the view's time axis, each thing of the song at the pixel the axis
// gives its frame; the zoomed window following the position heard, and held
// still while a point is dragged in it; clicks and drags read through the
// axis.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "practice/PracticeSession.h"
#include "practice/TimeAxis.h"
#include "practice/ViewColours.h"
#include "practice/ViewLayers.h"
#include "practice/WaveView.h"

namespace velnoria::practice {
namespace {

constexpr std::int64_t kRate = 44100;

// The columns of row `y` drawn in exactly `colour`.
std::vector<int> ColumnsOf(const QImage& image, int y, const QColor& colour) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) == colour.rgb()) columns.push_back(x);
    }
    return columns;
}

class ViewsTest : public ::testing::Test {
protected:
    ViewsTest() {
        session_.load(8 * kRate, kRate);
        session_.set(Point::B, 5 * kRate + kRate / 2 + 300);
        session_.set(Point::A, 2 * kRate + 700);
        session_.select(Point::B);
    }
    // A view of the song on `axis`, `width` pixels wide, with the panel's layers.
    std::unique_ptr<WaveView> View(TimeAxis& axis, int width) {
        auto view = std::make_unique<WaveView>(session_, shown_, axis, nullptr);
        view->resize(width, 40);
        AddSongLayers(*view, shown_);
        return view;
    }
    // A beat every half second from 0.25 s, four to the bar.
    void SetBeats() {
        SongMusic music;
        for (int i = 0; i < 15; ++i) {
            music.beats.times.push_back(0.25 + 0.5 * i);
            music.beats.beatInBar.push_back(i % 4 + 1);
        }
        music.beats.beatsPerBar = 4;
        music.beats.bpm = 120;
        session_.setMusic(music);
    }
    QImage Shot(WaveView& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    PracticeSession session_;
    SongShown shown_{session_};
};

// A layer that fills a share of the view from the left in its colour, and
// notes what it was given.
struct Fill : ViewLayer {
    Fill(QColor c, double s, std::vector<int>& o, int i) : colour(c), share(s), order(o), index(i) {}
    void paint(QPainter& p, const TimeAxis& axis, const QRect& area) override {
        order.push_back(index);
        from = axis.from();
        to = axis.to();
        width = axis.width();
        rect = area;
        p.fillRect(QRectF(0, 0, share * area.width(), area.height()), colour);
    }
    QColor colour;
    double share;
    std::vector<int>& order;
    int index;
    std::int64_t from = -1, to = -1;
    double width = -1;
    QRect rect;
};

TEST_F(ViewsTest, LayersAreDrawnInTheirOrderOnTheViewsAxis) {
    TimeAxis axis = TimeAxis::Whole();
    WaveView view(session_, shown_, axis, nullptr);
    view.resize(400, 40);
    std::vector<int> order;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    std::vector<Fill*> fills;
    for (int i = 0; i < 3; ++i) {
        auto fill = std::make_unique<Fill>(colours[i], 1.0 / (1 << i), order, i);
        fills.push_back(fill.get());
        view.addLayer(std::move(fill));
    }
    ASSERT_EQ(view.layers().size(), 3u);
    const QImage shot = Shot(view);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Each over those before it: the whole red, its left half green, its left quarter blue.
    EXPECT_EQ(shot.pixel(50, 20), QColor(Qt::blue).rgb());
    EXPECT_EQ(shot.pixel(150, 20), QColor(Qt::green).rgb());
    EXPECT_EQ(shot.pixel(350, 20), QColor(Qt::red).rgb());
    for (const Fill* f : fills) {
        EXPECT_EQ(f->from, 0);
        EXPECT_EQ(f->to, 8 * kRate) << "the whole song";
        EXPECT_DOUBLE_EQ(f->width, 400.0) << "as wide as the view";
        EXPECT_EQ(f->rect, QRect(0, 0, 400, 40));
    }
}

TEST_F(ViewsTest, TheMarkersAndThePlayheadSitWhereTheAxisPutsTheirFrames) {
    TimeAxis axis = TimeAxis::Whole();
    const auto view = View(axis, 400);
    shown_.playhead = 3 * kRate + 800;
    const QImage shot = Shot(*view);
    const TimeAxis& a = view->axis();
    const int y = 25;  // below the markers' letters, above the bar numbers
    // A marker's line falls in the pixel its frame falls in; the selected
    // one (B) is two pixels wide, that one and the one before it.
    const int xa = static_cast<int>(std::floor(a.toPixel(session_.a())));
    const int xb = static_cast<int>(std::floor(a.toPixel(session_.b())));
    ASSERT_EQ(xa, 100);
    ASSERT_EQ(xb, 275);
    EXPECT_EQ(ColumnsOf(shot, y, kViewMarkerA), std::vector<int>{xa});
    EXPECT_EQ(ColumnsOf(shot, y, kViewMarkerB), (std::vector<int>{xb - 1, xb}));
    // The playhead in the pixel nearest its frame.
    const int xp = static_cast<int>(std::lround(a.toPixel(shown_.playhead)));
    ASSERT_EQ(xp, 151);
    EXPECT_EQ(ColumnsOf(shot, y, kViewPlayhead), std::vector<int>{xp});
    // No playhead: none drawn.
    shown_.playhead = -1;
    EXPECT_TRUE(ColumnsOf(Shot(*view), y, kViewPlayhead).empty());
}

TEST_F(ViewsTest, TheZoomedWindowSitsOnTheSelectedPointOrFollowsThePositionHeard) {
    TimeAxis axis = TimeAxis::Window(3.0);
    const auto view = View(axis, 300);
    const int y = 25;
    shown_.playhead = 3 * kRate;
    // Around B, the selected point, wherever the song is heard.
    QImage shot = Shot(*view);
    EXPECT_EQ(view->axis().from(), session_.b() - 3 * kRate / 2);
    EXPECT_EQ(ColumnsOf(shot, y, kViewMarkerB), (std::vector<int>{149, 150}));
    EXPECT_TRUE(ColumnsOf(shot, y, kViewMarkerA).empty()) << "A lies outside the window";
    EXPECT_TRUE(ColumnsOf(shot, y, kViewPlayhead).empty()) << "so does the position heard";

    // Following: the position heard in the middle, the song moving past it.
    axis.setFollow(true);
    for (const auto& [heard, columnA] : {std::pair{3 * kRate, 51}, std::pair{3 * kRate + kRate / 2, 1}}) {
        shown_.playhead = heard;
        shot = Shot(*view);
        EXPECT_EQ(view->axis().from(), heard - 3 * kRate / 2);
        EXPECT_EQ(ColumnsOf(shot, y, kViewPlayhead), std::vector<int>{150}) << heard;
        EXPECT_EQ(ColumnsOf(shot, y, kViewMarkerA), std::vector<int>{columnA}) << heard;
    }
    // Nothing heard: on the point again.
    shown_.playhead = -1;
    EXPECT_EQ(view->axis().from(), session_.b() - 3 * kRate / 2);
}

TEST_F(ViewsTest, ClicksAndDragsReadTheirFramesThroughTheAxisAndAWindowHoldsStillMeanwhile) {
    TimeAxis axis = TimeAxis::Window(3.0);
    const auto view = View(axis, 300);
    view->show();
    int selected = 0, moved = 0;
    std::vector<std::int64_t> sought;
    view->onSelected = [&] { ++selected; };
    view->onPointsMoved = [&] { ++moved; };
    view->onSeek = [&](std::int64_t frame) { sought.push_back(frame); };
    const std::int64_t from = view->axis().from();

    // Away from the marker: a seek to the frame under the mouse.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(60, 20));
    ASSERT_EQ(sought.size(), 1u);
    EXPECT_EQ(sought[0], view->axis().toFrame(60));
    EXPECT_EQ(sought[0], from + kRate * 3 / 5);
    EXPECT_EQ(selected, 0);

    // On A's marker (the grip reaches it), with B selected: A is selected
    // and dragged, and the window stays where it was.
    session_.set(Point::A, session_.b() - kRate);
    session_.select(Point::B);
    const int xa = static_cast<int>(std::lround(view->axis().toPixel(session_.a())));
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(xa + 4, 20));
    EXPECT_EQ(session_.selected(), Point::A);
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(axis.held());
    QTest::mouseMove(view.get(), QPoint(40, 20));
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(view->axis().from(), from) << "held while A is dragged";
    EXPECT_EQ(session_.a(), view->axis().toFrame(40));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_FALSE(axis.held());
    EXPECT_EQ(view->axis().from(), session_.a() - 3 * kRate / 2) << "around A, now selected";
    EXPECT_EQ(sought.size(), 1u) << "no seek from a drag";
}

TEST_F(ViewsTest, BeatsTickTheFootAndBarsRunTheHeightAtTheirFrames) {
    SetBeats();
    TimeAxis axis = TimeAxis::Whole();
    const auto view = View(axis, 400);
    const QImage shot = Shot(*view);
    const int top = 1, foot = shot.height() - 1;
    // Against the ground just before it: a line differs, no line does not.
    const auto drawn = [&](int x, int y) { return shot.pixel(x, y) != shot.pixel(x - 1, y); };
    for (std::size_t i = 0; i < session_.bars().beats().size(); ++i) {
        const int x = static_cast<int>(std::lround(view->axis().toPixel(session_.bars().beats()[i])));
        if (std::abs(x - 100) < 12 || std::abs(x - 275) < 12) continue;  // beside a marker and its letter
        EXPECT_TRUE(drawn(x, foot)) << "beat " << i;
        EXPECT_EQ(drawn(x, top), session_.bars().barStart(i)) << "beat " << i;
        if (!session_.bars().barStart(i)) EXPECT_FALSE(drawn(x, foot - 6)) << "beat " << i << ": a tick";
    }
}

TEST_F(ViewsTest, ChordsAreNamedAtTheirFramesWhereTheNameBeforeLeavesRoom) {
    TimeAxis axis = TimeAxis::Whole();
    axis.setSong(8 * kRate, kRate);
    axis.setWidth(400);  // 50 pixels a second
    QImage image(400, 40, QImage::Format_RGB32);
    const auto paint = [&] {
        image.fill(Qt::black);
        QPainter p(&image);
        ChordsLayer(shown_).paint(p, axis, image.rect());
    };
    // Whether anything is drawn in columns [from, to).
    const auto drawn = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixel(x, y) != QColor(Qt::black).rgb()) return true;
            }
        }
        return false;
    };
    shown_.chordNames = {
        {kRate, QStringLiteral("G")}, {kRate + 200, QStringLiteral("F#m")}, {4 * kRate, QStringLiteral("C")}};
    paint();
    EXPECT_FALSE(drawn(0, 400)) << "named under the bar numbers: nothing before the bars are known";

    SetBeats();
    paint();
    const QFontMetrics metrics(QApplication::font());
    const int g = metrics.horizontalAdvance(QStringLiteral("G"));
    ASSERT_LT(g + 4, metrics.horizontalAdvance(QStringLiteral("F#m")));
    EXPECT_FALSE(drawn(0, 50));
    EXPECT_TRUE(drawn(51, 53 + g)) << "G, beside its frame";
    EXPECT_FALSE(drawn(53 + g + 2, 190)) << "no room for F#m right after G";
    EXPECT_TRUE(drawn(200, 220)) << "C";
}

// Turns the wheel over `view` at `x`: `notches` away from the user (negative:
// towards), sideways with `sideways`.
void Wheel(WaveView& view, double x, int notches, Qt::KeyboardModifiers modifiers = {}, bool sideways = false) {
    const QPoint angle = sideways ? QPoint(120 * notches, 0) : QPoint(0, 120 * notches);
    QWheelEvent event(QPointF(x, 20), view.mapToGlobal(QPointF(x, 20)), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
}

TEST_F(ViewsTest, TheWheelAndThePlusAndMinusKeysZoomAWindowAroundTheMouseOrItsMiddle) {
    TimeAxis axis = TimeAxis::Window(3.0);
    const auto view = View(axis, 300);
    view->show();
    const std::int64_t under = view->axis().toFrame(60);
    Wheel(*view, 60, 1);
    EXPECT_NEAR(axis.windowSeconds(), 3.0 * WaveView::kZoomStep, 1e-9) << "turned away: in";
    EXPECT_NEAR(static_cast<double>(view->axis().toFrame(60)), static_cast<double>(under), 1.0) << "around the mouse";
    Wheel(*view, 60, -2, Qt::ControlModifier);
    EXPECT_NEAR(axis.windowSeconds(), 3.0 / WaveView::kZoomStep, 1e-9) << "towards: out, with Ctrl too";
    EXPECT_NEAR(static_cast<double>(view->axis().toFrame(60)), static_cast<double>(under), 1.0);

    // The keys, around the middle.
    view->setFocus();
    const std::int64_t middle = view->axis().toFrame(150);
    QTest::keyClick(view.get(), Qt::Key_Minus);
    EXPECT_NEAR(axis.windowSeconds(), 3.0 / WaveView::kZoomStep / WaveView::kZoomStep, 1e-9);
    for (const Qt::Key key : {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Plus}) QTest::keyClick(view.get(), key);
    EXPECT_NEAR(axis.windowSeconds(), 3.0 * WaveView::kZoomStep, 1e-9);
    EXPECT_NEAR(static_cast<double>(view->axis().toFrame(150)), static_cast<double>(middle), 1.0);
    EXPECT_EQ(session_.b(), 5 * kRate + kRate / 2 + 300) << "no point moved";

    // The overview is the whole song, whatever is turned or pressed.
    TimeAxis whole = TimeAxis::Whole();
    const auto overview = View(whole, 400);
    overview->show();
    Wheel(*overview, 100, 3);
    overview->setFocus();
    QTest::keyClick(overview.get(), Qt::Key_Plus);
    EXPECT_EQ(overview->axis().from(), 0);
    EXPECT_EQ(overview->axis().to(), 8 * kRate);
    EXPECT_EQ(session_.b(), 5 * kRate + kRate / 2 + 300);
}

TEST_F(ViewsTest, ADragOnTheGroundOrShiftWithTheWheelPansAWindowAndOnlyAClickSeeks) {
    TimeAxis axis = TimeAxis::Window(3.0);  // 441 frames a pixel
    const auto view = View(axis, 300);
    view->show();
    std::vector<std::int64_t> sought;
    int moved = 0;
    view->onSeek = [&](std::int64_t frame) { sought.push_back(frame); };
    view->onPointsMoved = [&] { ++moved; };
    const std::int64_t from = view->axis().from();

    // Dragged 100 pixels right: the song follows the mouse, a second earlier in.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(200, 20));
    QTest::mouseMove(view.get(), QPoint(250, 20));
    QTest::mouseMove(view.get(), QPoint(300, 20));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(view->axis().from(), from - kRate);
    EXPECT_TRUE(sought.empty()) << "a drag is no seek";
    EXPECT_EQ(moved, 0);
    // A press that barely moves is a click: a seek where it was pressed.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(120, 20));
    QTest::mouseMove(view.get(), QPoint(121, 20));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(121, 20));
    ASSERT_EQ(sought.size(), 1u);
    EXPECT_EQ(sought[0], view->axis().toFrame(120));
    EXPECT_EQ(view->axis().from(), from - kRate);

    // Shift with the wheel, or the wheel sideways: an eighth of the width a notch.
    Wheel(*view, 100, -2, Qt::ShiftModifier);
    EXPECT_EQ(view->axis().from(), from - kRate + 2 * 300 / 8 * 441);
    Wheel(*view, 100, 1, {}, true);
    EXPECT_NEAR(static_cast<double>(view->axis().from()), static_cast<double>(from - kRate + 300 / 8 * 441), 441.0);
    EXPECT_DOUBLE_EQ(axis.windowSeconds(), 3.0) << "panned, not zoomed";
    EXPECT_EQ(moved, 0);
}

// The contrast between two colours as the web's accessibility guidelines
// measure it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ViewTexts, LettersAndChordNamesReadClearlyOnTheirGround) {
    EXPECT_NEAR(Contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_LT(Contrast(kViewChordText, kViewSound), 4.5) << "the sound alone would not do";
    for (const QColor& text : {kViewChordText, kViewMarkerA, kViewMarkerB})
        EXPECT_GE(Contrast(text, kViewTextGround), 4.5) << text.name().toStdString();
}

struct LetterCase {
    const char* name;
    double xa, xb;
};
void PrintTo(const LetterCase& c, std::ostream* os) { *os << c.name; }

class MarkerLetters : public ::testing::TestWithParam<LetterCase> {};

TEST_P(MarkerLetters, NeverMeetAndStayInsideTheView) {
    const LetterCase& c = GetParam();
    const QRect area(0, 0, 300, 52);
    const QFontMetricsF metrics(QApplication::font());
    const std::array<QRectF, 2> boxes = MarkersLayer::letterBoxes(metrics, c.xa, c.xb, area);
    for (const QRectF& box : boxes) {
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(QRectF(area).contains(box));
        EXPECT_GE(box.width(), metrics.horizontalAdvance(QStringLiteral("B")));
    }
    EXPECT_FALSE(boxes[0].intersects(boxes[1])) << "A " << boxes[0].left() << " B " << boxes[1].left();
    // Each beside its own line, not over it, unless squeezed at an edge.
    if (c.xa > 20 && c.xb < 280) {
        EXPECT_FALSE(boxes[0].left() <= c.xa && c.xa < boxes[0].right());
        EXPECT_FALSE(boxes[1].left() <= c.xb && c.xb < boxes[1].right());
    }
}

INSTANTIATE_TEST_SUITE_P(Places, MarkerLetters,
                         ::testing::Values(LetterCase{"apart", 100, 200}, LetterCase{"close", 100, 110},
                                           LetterCase{"same pixel", 150, 150}, LetterCase{"at the left edge", 0, 3},
                                           LetterCase{"both on the left edge", 0, 0},
                                           LetterCase{"at the right edge", 296, 300},
                                           LetterCase{"both on the right edge", 300, 300},
                                           LetterCase{"just too close for inside", 100, 118}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// Where the key changes, the new key beside the bar's number, in its row,
// meeting no number; none before the bars are known.
TEST_F(ViewsTest, AKeyChangeIsMarkedBesideItsBarsNumber) {
    TimeAxis axis = TimeAxis::Whole();
    const QRect area(0, 0, 400, 52);  // 50 pixels a second
    axis.setSong(8 * kRate, kRate);
    axis.setWidth(area.width());
    const QFontMetricsF metrics(QApplication::font());
    shown_.keyChanges = {{4 * kRate + kRate / 4, QStringLiteral("→ A")}};
    const BeatsLayer beats(shown_);
    EXPECT_TRUE(beats.keyChanges(metrics, axis, area).empty());
    SetBeats();  // bars from 0.25 s, every two seconds: the third at 4.25 s
    const auto marks = beats.keyChanges(metrics, axis, area);
    const auto numbers = beats.numbers(metrics, axis, area);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].second, QStringLiteral("→ A"));
    const auto third = std::find_if(numbers.begin(), numbers.end(), [](const auto& n) { return n.second == "3"; });
    ASSERT_NE(third, numbers.end());
    EXPECT_GT(marks[0].first.left(), third->first.right()) << "after the number";
    EXPECT_LT(marks[0].first.left(), third->first.right() + 8) << "beside it";
    EXPECT_DOUBLE_EQ(marks[0].first.top(), third->first.top());
    for (const auto& n : numbers) EXPECT_FALSE(marks[0].first.intersects(n.first)) << n.second.toStdString();
}

TEST_F(ViewsTest, ChordNamesSitOnTheirGroundAndMeetNoNumberLetterOrOtherName) {
    SetBeats();  // bars from 0.25 s, every two seconds
    TimeAxis axis = TimeAxis::Whole();
    const QRect area(0, 0, 400, 52);  // 50 pixels a second
    axis.setSong(8 * kRate, kRate);
    axis.setWidth(area.width());
    // A name on each bar, one beside each marker's letter, one over another.
    shown_.chordNames = {{kRate / 4, QStringLiteral("Am7")},           {2 * kRate + 700, QStringLiteral("Dm")},
                         {2 * kRate + 900, QStringLiteral("G7")},      {4 * kRate + kRate / 4, QStringLiteral("Cmaj7")},
                         {5 * kRate + kRate / 2, QStringLiteral("F")}, {6 * kRate + kRate / 4, QStringLiteral("E")}};
    const QFontMetricsF metrics(QApplication::font());
    const ChordsLayer chords(shown_);
    const BeatsLayer beats(shown_);
    for (const bool close : {false, true}) {
        if (close) {
            // A and B a few pixels apart, their letters outside the loop.
            session_.set(Point::A, 4 * kRate);
            session_.set(Point::B, 4 * kRate + kRate / 20);
        }
        const auto names = chords.names(metrics, axis, area);
        const auto numbers = beats.numbers(metrics, axis, area);
        const auto letters =
            MarkersLayer::letterBoxes(metrics, axis.toPixel(session_.a()), axis.toPixel(session_.b()), area);
        ASSERT_GE(names.size(), 3u) << close;
        ASSERT_GE(numbers.size(), 3u) << close;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const QRectF& box = names[i].first;
            EXPECT_TRUE(QRectF(area).contains(box)) << names[i].second.toStdString();
            for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_FALSE(box.intersects(names[j].first));
            for (const auto& n : numbers) EXPECT_FALSE(box.intersects(n.first)) << n.second.toStdString();
            for (const QRectF& l : letters) EXPECT_FALSE(box.intersects(l)) << names[i].second.toStdString();
        }
        for (const auto& n : numbers)
            for (const QRectF& l : letters) EXPECT_FALSE(n.first.intersects(l)) << n.second.toStdString();
        // Dm and G7 start 4 pixels apart: the second is left out.
        const auto named = [&](const char* name) {
            return std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.second == name; });
        };
        EXPECT_TRUE(named("Am7"));
        EXPECT_FALSE(named("G7") && named("Dm"));
    }
    // Drawn: the name's ground behind it, over whatever lies below.
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(kViewSound);
    {
        QPainter p(&image);
        p.setFont(QApplication::font());
        ChordsLayer(shown_).paint(p, axis, area);
    }
    const QRectF first = chords.names(metrics, axis, area).front().first;
    EXPECT_EQ(image.pixel(static_cast<int>(first.left()) + 1, static_cast<int>(first.bottom()) - 1),
              kViewTextGround.rgb());
    EXPECT_EQ(image.pixel(static_cast<int>(first.left()) - 1, static_cast<int>(first.center().y())), kViewSound.rgb());
}

}  // namespace
}  // namespace velnoria::practice
