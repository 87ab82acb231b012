/*
 * Paints the song's views as a stack of layers, each turning frames into pixels through the axis
 * it is handed and reading the song afresh from the shared SongShown on every paint. Only the
 * peaks are kept between paints, in an image; the rest is worked out again each time. The texts
 * share one set of rows and one way of making boxes, and bar numbers, key changes and chord names
 * ask MarkersLayer for its letters' boxes first, so that they can give way to them. AddSongLayers
 * fixes the stacking order.
 */
#include "practice/ViewLayers.h"
#include "practice/ViewColours.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include "practice/Overview.h"
#include "practice/PracticeSession.h"
#include "practice/TimeAxis.h"
#include "practice/WaveView.h"

namespace velnoria::practice {

// Redraws the image only when its size, the first frame or the filled count differs from last
// time. The zoom is not compared, so a change of scale that keeps the same first frame shows only
// after invalidate(), which sets filled_ to a count that no overview reaches.
void PeaksLayer::draw(const TimeAxis& axis, const QSize& size) {
    const Overview* o = shown_.overview;
    const std::size_t filled = o ? o->filled() : 0;
    const std::int64_t from = axis.from();
    if (!peaks_.isNull() && peaks_.size() == size && filled == filled_ && from == from_) return;
    filled_ = filled;
    from_ = from;
    peaks_ = QImage(size, QImage::Format_RGB32);
    peaks_.fill(kViewGround);
    // With no overview, or nothing read yet, the plain ground is the finished image, and it is
    // kept under a filled count of 0.
    if (o == nullptr || filled == 0) return;
    QPainter p(&peaks_);
    p.setPen(kViewSound);
    // Left channel in the upper half, right in the lower.
    const int h = size.height();
    const double halfLane = h / 4.0;
    for (int x = 0; x < size.width(); ++x) {
        // Zoomed far in, two neighbouring pixels can fall on the same frame; b is then pushed to a
        // + 1 so that the span asked for is never empty.
        const std::int64_t a = axis.toFrame(x), b = std::max(axis.toFrame(x + 1), a + 1);
        if (b <= 0 || a >= o->length()) continue;
        // A column whose first bucket is not read yet stays ground. As filled() grows, the test at
        // the top fails and the column gets its turn.
        if (!o->ready(static_cast<std::size_t>(std::max<std::int64_t>(a, 0) / o->framesPerBucket()))) continue;
        const Peak peak = o->span(std::max<std::int64_t>(a, 0), b);
        for (int c = 0; c < 2; ++c) {
            // The middle of the channel's half: at a height of 200, halfLane is 50 and the middles
            // are 50 and 150. A high of 127 in the left channel then reaches row 0, and a low of
            // -127 row 100.
            const double mid = halfLane * (2 * c + 1);
            const int top = static_cast<int>(std::floor(mid - peak.high[c] / 127.0 * halfLane));
            const int bottom = static_cast<int>(std::ceil(mid - peak.low[c] / 127.0 * halfLane));
            // Silence gives top and bottom the same row, which still draws one pixel, so a quiet
            // passage shows as a thin line rather than a gap.
            p.drawLine(x, top, x, std::max(top, bottom));
        }
    }
}

void PeaksLayer::paint(QPainter& painter, const TimeAxis& axis, const QRect& area) {
    draw(axis, area.size());
    painter.drawImage(area.topLeft(), peaks_);
}

void LoopShadeLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const PracticeSession& s = shown_.session;
    if (!s.loaded()) return;
    // The loop stands out: what lies outside it is dimmed (nothing is, when
    // the loop is the whole song).
    const double xa = axis.toPixel(s.a()), xb = axis.toPixel(s.b());
    const double w = area.width(), h = area.height();
    QColor dim = kViewOutside;
    dim.setAlpha(150);
    // The two sides are tested apart, so a zoomed view is right wherever the loop lies: with the
    // whole loop off to the left, xb is negative and the second rectangle covers the full view;
    // off to the right, the first one does.
    if (xa > 0) p.fillRect(QRectF(0, 0, xa, h), dim);
    if (xb < w) p.fillRect(QRectF(xb, 0, w - xb, h), dim);
}

// The rows are worked out from lineHeight, which has to stay the first member declared, since
// members are initialised in that order. With a font height of 14.2 and an area 200 high,
// lineHeight is 17, the chords start at 183 and the numbers at 165, ending at 182, one pixel above
// the chords.
ViewTextRows::ViewTextRows(const QFontMetricsF& metrics, const QRect& area)
    : lineHeight(std::ceil(metrics.height()) + 2.0),
      letterTop(1.0),
      numberTop(area.height() - 2.0 * lineHeight - 1.0),
      chordTop(area.height() - lineHeight) {}

namespace {

// `text` in `box`, a pixel in from its left and top, on `ground` if it has one.
void DrawBoxed(QPainter& p, const QFontMetricsF& metrics, const QRectF& box, const QString& text, const QColor& colour,
               const QColor& ground = QColor()) {
    if (ground.isValid()) p.fillRect(box, ground);
    p.setPen(colour);
    // drawText takes the baseline, not the top of the text, hence the ascent added to the box's
    // top.
    p.drawText(QPointF(box.left() + 1.0, box.top() + 1.0 + metrics.ascent()), text);
}

// The height has to agree with ViewTextRows::lineHeight, or the rows would overlap or drift apart.
QRectF TextBox(const QFontMetricsF& metrics, double x, double top, const QString& text) {
    return QRectF(x, top, metrics.horizontalAdvance(text) + 1.0, std::ceil(metrics.height()) + 2.0);
}

}  // namespace

// Spacing is judged by the first bar alone and used for the whole song. If "888" is 18 wide, 24
// pixels are needed; with bars 7 pixels wide, the step doubles from 1 to 4 (28 pixels), and bars
// 1, 5, 9 and so on are numbered. The limit of 1024 ends the doubling when a bar has no width at
// all.
std::vector<std::pair<QRectF, QString>> BeatsLayer::numbers(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                            const QRect& area) const {
    std::vector<std::pair<QRectF, QString>> out;
    const PracticeSession& s = shown_.session;
    const SongBars& bars = s.bars();
    if (!s.loaded() || bars.empty()) return out;
    const ViewTextRows rows(metrics, area);
    // Every bar numbered, or every 2nd, 4th, 8th... as room allows.
    const auto first = bars.bar(1);
    const double perBar = first ? axis.toPixel(first->second) - axis.toPixel(first->first) : 0.0;
    int every = 1;
    while (every < 1024 && perBar * every < metrics.horizontalAdvance(QStringLiteral("888")) + 6) every *= 2;
    // None over a marker's letter.
    const std::array<QRectF, 2> letters =
        MarkersLayer::letterBoxes(metrics, axis.toPixel(s.a()), axis.toPixel(s.b()), area);
    for (int n = 1; n <= bars.bars(); ++n) {
        if ((n - 1) % every != 0) continue;
        const double x = axis.toPixel(bars.bar(n)->first);
        // A bar that starts a little left of the view is still taken, as the end of its number may
        // reach in.
        if (x < -40 || x > area.width()) continue;
        const QRectF box = TextBox(metrics, x + 1, rows.numberTop, QString::number(n));
        // The empty box of a marker outside the view intersects nothing, so it holds back no
        // number.
        if (std::any_of(letters.begin(), letters.end(), [&](const QRectF& l) { return l.intersects(box); })) continue;
        out.emplace_back(box, QString::number(n));
    }
    return out;
}

void BeatsLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const PracticeSession& s = shown_.session;
    const SongBars& bars = s.bars();
    if (!s.loaded() || bars.empty()) return;
    // A tick at the foot for each beat, a line for each bar with its number
    // (as many numbers as there is room for).
    const double w = area.width(), h = area.height();
    p.setPen(QPen(kViewBeat, 1.0));
    for (std::size_t i = 0; i < bars.beats().size(); ++i) {
        // Rounded and moved by half a pixel, the line runs through the middle of one pixel column
        // instead of along the border between two.
        const double x = std::round(axis.toPixel(bars.beats()[i])) + 0.5;
        if (x < 0 || x > w) continue;
        const double tick = bars.barStart(i) ? h : 4.0;
        p.drawLine(QPointF(x, h - tick), QPointF(x, h));
    }
    // Measured with the painter's own font, so that the boxes fit the text that is then drawn.
    const QFontMetricsF metrics(p.font());
    for (const auto& [box, text] : numbers(metrics, axis, area)) DrawBoxed(p, metrics, box, text, kViewBarNumber);
    for (const auto& [box, text] : keyChanges(metrics, axis, area))
        DrawBoxed(p, metrics, box, text, kViewChordText, kViewTextGround);
}

std::vector<std::pair<QRectF, QString>> BeatsLayer::keyChanges(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                               const QRect& area) const {
    std::vector<std::pair<QRectF, QString>> out;
    const PracticeSession& s = shown_.session;
    if (!s.loaded() || s.bars().empty()) return out;
    const ViewTextRows rows(metrics, area);
    const std::array<QRectF, 2> letters =
        MarkersLayer::letterBoxes(metrics, axis.toPixel(s.a()), axis.toPixel(s.b()), area);
    for (const auto& [frame, text] : shown_.keyChanges) {
        const double x = axis.toPixel(frame);
        if (x < -80 || x > area.width()) continue;
        // After the bar's number, whether or not it is drawn.
        const double number = metrics.horizontalAdvance(QString::number(s.bars().barAt(frame)));
        // The number's box runs from x + 1 to x + number + 2, so the key starts 3 pixels after it.
        const QRectF box = TextBox(metrics, x + number + 5, rows.numberTop, text);
        if (std::any_of(letters.begin(), letters.end(), [&](const QRectF& l) { return l.intersects(box); })) continue;
        out.emplace_back(box, text);
    }
    return out;
}

// Goes from left to right and keeps the earlier name when two collide, which relies on chordNames
// being in order of frames. A box ending at 60 sets freeFrom to 64: a chord at 63 is left out, one
// at 64 is named. A name dropped for a marker's letter leaves freeFrom alone, so it takes no room
// from the next.
std::vector<std::pair<QRectF, QString>> ChordsLayer::names(const QFontMetricsF& metrics, const TimeAxis& axis,
                                                           const QRect& area) const {
    std::vector<std::pair<QRectF, QString>> out;
    const PracticeSession& s = shown_.session;
    if (!s.loaded() || s.bars().empty() || shown_.chordLanes) return out;
    const ViewTextRows rows(metrics, area);
    const std::array<QRectF, 2> letters =
        MarkersLayer::letterBoxes(metrics, axis.toPixel(s.a()), axis.toPixel(s.b()), area);
    double freeFrom = -1e9;
    for (const auto& [frame, name] : shown_.chordNames) {
        const double x = axis.toPixel(frame);
        if (x < -40 || x > area.width()) continue;
        if (x < freeFrom) continue;  // no room: the name before it still shows
        const QRectF box = TextBox(metrics, x + 1, rows.chordTop, name);
        if (std::any_of(letters.begin(), letters.end(), [&](const QRectF& l) { return l.intersects(box); })) continue;
        out.emplace_back(box, name);
        freeFrom = box.right() + 4;
    }
    return out;
}

void ChordsLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const QFontMetricsF metrics(p.font());
    for (const auto& [box, name] : names(metrics, axis, area))
        DrawBoxed(p, metrics, box, name, kViewChordText, kViewTextGround);
}

std::array<QRectF, 2> MarkersLayer::letterBoxes(const QFontMetricsF& metrics, double xa, double xb, const QRect& area) {
    const double w = area.width();
    const ViewTextRows rows(metrics, area);
    const QRectF a0 = TextBox(metrics, 0, rows.letterTop, QStringLiteral("A"));
    const QRectF b0 = TextBox(metrics, 0, rows.letterTop, QStringLiteral("B"));
    // Inside the loop when both fit between the lines, else outside it.
    const bool roomInside = xb - xa >= a0.width() + b0.width() + 8.0;
    // With letters 10 wide, 28 pixels are needed: for lines at 100 and 128, A takes 102 to 112 and
    // B 116 to 126. With B's line at 120 they go outside, A at 88 to 98 and B at 122 to 132.
    double ax = roomInside ? xa + 2.0 : xa - 2.0 - a0.width();
    double bx = roomInside ? xb - 2.0 - b0.width() : xb + 2.0;
    // The inner max keeps the upper limit from falling below 1 in a very narrow view, as
    // std::clamp needs its limits in order.
    ax = std::clamp(ax, 1.0, std::max(1.0, w - a0.width() - 1.0));
    bx = std::clamp(bx, 1.0, std::max(1.0, w - b0.width() - 1.0));
    QRectF a = a0.translated(ax, 0), b = b0.translated(bx, 0);
    // Still meeting (both at an edge of the view): B's a row lower.
    if (a.adjusted(-1, 0, 1, 0).intersects(b)) b.translate(0, rows.lineHeight + 1.0);
    const auto shown = [w](double x) { return x >= -1.0 && x <= w + 1.0; };
    // Clamping has pulled both letters into the view, so whether a marker shows is decided by its
    // line's pixel and not by its box.
    return {shown(xa) ? a : QRectF(), shown(xb) ? b : QRectF()};
}

void MarkersLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const PracticeSession& s = shown_.session;
    if (!s.loaded()) return;
    const double xa = axis.toPixel(s.a()), xb = axis.toPixel(s.b());
    const double w = area.width(), h = area.height();
    const QFontMetricsF metrics(p.font());
    const std::array<QRectF, 2> letters = letterBoxes(metrics, xa, xb, area);
    for (int i = 0; i < 2; ++i) {
        const Point point = i == 0 ? Point::A : Point::B;
        const double x = i == 0 ? xa : xb;
        if (x < -1.0 || x > w + 1.0) continue;  // outside the zoomed view
        const bool selected = s.selected() == point;
        const QColor& colour = i == 0 ? kViewMarkerA : kViewMarkerB;
        p.setPen(QPen(colour, selected ? 2.0 : 1.0));
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    // A second pass, so that the letters lie over both lines, even where one marker's line crosses
    // the other's letter.
    for (int i = 0; i < 2; ++i) {
        if (letters[i].isEmpty()) continue;
        DrawBoxed(p, metrics, letters[i], i == 0 ? QStringLiteral("A") : QStringLiteral("B"),
                  i == 0 ? kViewMarkerA : kViewMarkerB, kViewTextGround);
    }
}

void PlayheadLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    if (!shown_.session.loaded() || shown_.playhead < 0) return;
    p.setPen(QPen(kViewPlayhead, 1.0));
    const double x = std::round(axis.toPixel(shown_.playhead)) + 0.5;
    p.drawLine(QPointF(x, 0), QPointF(x, area.height()));
}

void FocusLayer::paint(QPainter& p, const TimeAxis&, const QRect& area) {
    if (!shown_.session.loaded() || !view_.hasFocus()) return;
    p.setPen(QPen(view_.palette().highlight().color(), 1.0, Qt::DotLine));
    // A one-pixel outline reaches a pixel beyond the rectangle's width and height, so the
    // rectangle is shrunk by one to keep the right and bottom edges in view.
    p.drawRect(area.adjusted(0, 0, -1, -1));
}

// The peaks have to come first: their image is opaque and would hide whatever was drawn before it.
// The layers keep references to `shown`, which must outlive them.
void AddSongLayers(WaveView& view, const SongShown& shown) {
    view.addLayer(std::make_unique<PeaksLayer>(shown));
    view.addLayer(std::make_unique<LoopShadeLayer>(shown));
    view.addLayer(std::make_unique<BeatsLayer>(shown));
    view.addLayer(std::make_unique<ChordsLayer>(shown));
    view.addLayer(std::make_unique<MarkersLayer>(shown));
    view.addLayer(std::make_unique<PlayheadLayer>(shown));
    view.addLayer(std::make_unique<FocusLayer>(shown, view));
}

}  // namespace velnoria::practice
