#include "practice/ViewLayers.h"
#include "practice/ViewColours.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "practice/Overview.h"
#include "practice/PracticeSession.h"
#include "practice/TimeAxis.h"
#include "practice/WaveView.h"

namespace velnoria::practice {

void PeaksLayer::draw(const TimeAxis& axis, const QSize& size) {
    const Overview* o = shown_.overview;
    const std::size_t filled = o ? o->filled() : 0;
    const std::int64_t from = axis.from();
    if (!peaks_.isNull() && peaks_.size() == size && filled == filled_ && from == from_) return;
    filled_ = filled;
    from_ = from;
    peaks_ = QImage(size, QImage::Format_RGB32);
    peaks_.fill(kViewGround);
    if (o == nullptr || filled == 0) return;
    QPainter p(&peaks_);
    p.setPen(kViewSound);
    // Left channel in the upper half, right in the lower.
    const int h = size.height();
    const double halfLane = h / 4.0;
    for (int x = 0; x < size.width(); ++x) {
        const std::int64_t a = axis.toFrame(x), b = std::max(axis.toFrame(x + 1), a + 1);
        if (b <= 0 || a >= o->length()) continue;
        if (!o->ready(static_cast<std::size_t>(std::max<std::int64_t>(a, 0) / o->framesPerBucket()))) continue;
        const Peak peak = o->span(std::max<std::int64_t>(a, 0), b);
        for (int c = 0; c < 2; ++c) {
            const double mid = halfLane * (2 * c + 1);
            const int top = static_cast<int>(std::floor(mid - peak.high[c] / 127.0 * halfLane));
            const int bottom = static_cast<int>(std::ceil(mid - peak.low[c] / 127.0 * halfLane));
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
    if (xa > 0) p.fillRect(QRectF(0, 0, xa, h), dim);
    if (xb < w) p.fillRect(QRectF(xb, 0, w - xb, h), dim);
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
        const double x = std::round(axis.toPixel(bars.beats()[i])) + 0.5;
        if (x < 0 || x > w) continue;
        const double tick = bars.barStart(i) ? h : 4.0;
        p.drawLine(QPointF(x, h - tick), QPointF(x, h));
    }
    // Every bar numbered, or every 2nd, 4th, 8th... as room allows.
    const QFontMetrics metrics(p.font());
    const auto first = bars.bar(1);
    const double perBar = first ? axis.toPixel(first->second) - axis.toPixel(first->first) : 0.0;
    int every = 1;
    while (every < 1024 && perBar * every < metrics.horizontalAdvance(QStringLiteral("888")) + 6) every *= 2;
    p.setPen(kViewBarNumber);
    for (int n = 1; n <= bars.bars(); ++n) {
        if ((n - 1) % every != 0) continue;
        const double x = axis.toPixel(bars.bar(n)->first);
        if (x < -40 || x > w) continue;
        p.drawText(QPointF(x + 2, h - 16), QString::number(n));
    }
}

void ChordsLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const PracticeSession& s = shown_.session;
    if (!s.loaded() || s.bars().empty()) return;
    const QFontMetrics metrics(p.font());
    const double w = area.width(), h = area.height();
    p.setPen(kViewBarNumber);
    double freeFrom = -1e9;
    for (const auto& [frame, name] : shown_.chordNames) {
        const double x = axis.toPixel(frame);
        if (x < -40 || x > w) continue;
        if (x < freeFrom) continue;  // no room: the name before it still shows
        p.drawText(QPointF(x + 2, h - 5), name);
        freeFrom = x + metrics.horizontalAdvance(name) + 6;
    }
}

void MarkersLayer::paint(QPainter& p, const TimeAxis& axis, const QRect& area) {
    const PracticeSession& s = shown_.session;
    if (!s.loaded()) return;
    const double xa = axis.toPixel(s.a()), xb = axis.toPixel(s.b());
    const double w = area.width(), h = area.height();
    for (int i = 0; i < 2; ++i) {
        const Point point = i == 0 ? Point::A : Point::B;
        const double x = i == 0 ? xa : xb;
        if (x < -1.0 || x > w + 1.0) continue;  // outside the zoomed view
        const bool selected = s.selected() == point;
        p.setPen(QPen(i == 0 ? kViewMarkerA : kViewMarkerB, selected ? 2.0 : 1.0));
        p.drawLine(QPointF(x, 0), QPointF(x, h));
        // The letter beside its line, inside the loop, or outside it when the
        // loop is too short for both; inside the view at either edge.
        const bool roomInside = xb - xa >= 2 * kLetterWidth + 4.0;
        const double inward = i == 0 ? 3.0 : -3.0 - kLetterWidth;
        const double outward = i == 0 ? -3.0 - kLetterWidth : 3.0;
        const double textX = std::clamp(x + (roomInside ? inward : outward), 2.0, w - kLetterWidth);
        p.drawText(QPointF(textX, 11), i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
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
    p.drawRect(area.adjusted(0, 0, -1, -1));
}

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
