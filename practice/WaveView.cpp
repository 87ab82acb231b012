#include "practice/WaveView.h"
#include "practice/ViewColours.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "practice/Overview.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"

namespace velnoria::practice {

namespace {

// How close to a marker (pixels) a press takes hold of it.
constexpr double kGrip = 5.0;
// The width a marker's letter takes (pixels).
constexpr double kLetterWidth = 8.0;

const QColor kOutside(0x08, 0x08, 0x0c);
const QColor kMarkerA(0x50, 0xdc, 0x78);
const QColor kMarkerB(0xf0, 0x50, 0x50);
const QColor kPlayhead(0xff, 0xff, 0xff);
const QColor kBeat(0xff, 0xff, 0xff, 0x50);
const QColor kBarNumber(0xe0, 0xe0, 0xe0);

}  // namespace

WaveView::WaveView(PracticePanel& panel, Span span, QWidget* parent) : QWidget(parent), panel_(panel), span_(span) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumWidth(100);
}

std::int64_t WaveView::firstFrame() const {
    const PracticeSession& s = panel_.session_;
    if (span_ == Span::Whole || !s.loaded()) return 0;
    if (dragging_ >= 0) return heldFirst_;
    const std::int64_t half = static_cast<std::int64_t>(kZoomSeconds * s.rate() / 2);
    const std::int64_t centre = panel_.follow_ && panel_.playhead_ >= 0 ? panel_.playhead_ : s.at(s.selected());
    return centre - half;
}

std::int64_t WaveView::lastFrame() const {
    const PracticeSession& s = panel_.session_;
    if (span_ == Span::Whole) return std::max<std::int64_t>(s.length(), 1);
    return firstFrame() + static_cast<std::int64_t>(kZoomSeconds * s.rate());
}

std::int64_t WaveView::frameAt(double x) const {
    const double w = std::max(width(), 1);
    const double f = firstFrame() + (x / w) * static_cast<double>(lastFrame() - firstFrame());
    return static_cast<std::int64_t>(std::llround(f));
}

double WaveView::xOf(std::int64_t frame) const {
    const double span = std::max<double>(static_cast<double>(lastFrame() - firstFrame()), 1.0);
    return static_cast<double>(frame - firstFrame()) / span * width();
}

void WaveView::invalidatePeaks() {
    peaksFilled_ = static_cast<std::size_t>(-1);
    update();
}

void WaveView::playheadMoved(std::int64_t from, std::int64_t to) {
    for (std::int64_t f : {from, to}) {
        if (f < 0) continue;
        const double x = xOf(f);
        if (x < -2 || x > width() + 2) continue;
        update(QRect(static_cast<int>(std::floor(x)) - 2, 0, 5, height()));
    }
}

void WaveView::resizeEvent(QResizeEvent*) { invalidatePeaks(); }

void WaveView::drawPeaks() {
    const Overview* o = panel_.overview_;
    const std::size_t filled = o ? o->filled() : 0;
    const std::int64_t from = firstFrame();
    if (!peaks_.isNull() && peaks_.size() == size() && filled == peaksFilled_ && from == peaksFrom_) return;
    peaksFilled_ = filled;
    peaksFrom_ = from;
    peaks_ = QImage(size(), QImage::Format_RGB32);
    peaks_.fill(kViewGround);
    if (o == nullptr || filled == 0) return;
    QPainter p(&peaks_);
    p.setPen(kViewSound);
    // Left channel in the upper half, right in the lower.
    const int h = height();
    const double halfLane = h / 4.0;
    for (int x = 0; x < width(); ++x) {
        const std::int64_t a = frameAt(x), b = std::max(frameAt(x + 1), a + 1);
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

void WaveView::paintEvent(QPaintEvent* event) {
    drawPeaks();
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawImage(0, 0, peaks_);
    const PracticeSession& s = panel_.session_;
    if (!s.loaded()) return;

    // The loop stands out: what lies outside it is dimmed (nothing is, when
    // the loop is the whole song).
    const double xa = xOf(s.a()), xb = xOf(s.b());
    QColor dim = kOutside;
    dim.setAlpha(150);
    if (xa > 0) p.fillRect(QRectF(0, 0, xa, height()), dim);
    if (xb < width()) p.fillRect(QRectF(xb, 0, width() - xb, height()), dim);
    // The song's bars and beats: a tick at the foot for each beat, a line for
    // each bar with its number (as many numbers as there is room for), and
    // the chords' names below the numbers where they fit.
    const SongBars& bars = s.bars();
    if (!bars.empty()) {
        const QFontMetrics metrics(p.font());
        p.setPen(QPen(kBeat, 1.0));
        for (std::size_t i = 0; i < bars.beats().size(); ++i) {
            const double x = std::round(xOf(bars.beats()[i])) + 0.5;
            if (x < 0 || x > width()) continue;
            const double tick = bars.barStart(i) ? height() : 4.0;
            p.drawLine(QPointF(x, height() - tick), QPointF(x, height()));
        }
        // Every bar numbered, or every 2nd, 4th, 8th... as room allows.
        const auto first = bars.bar(1);
        const double perBar = first ? xOf(first->second) - xOf(first->first) : 0.0;
        int every = 1;
        while (every < 1024 && perBar * every < metrics.horizontalAdvance(QStringLiteral("888")) + 6) every *= 2;
        p.setPen(kBarNumber);
        for (int n = 1; n <= bars.bars(); ++n) {
            if ((n - 1) % every != 0) continue;
            const double x = xOf(bars.bar(n)->first);
            if (x < -40 || x > width()) continue;
            p.drawText(QPointF(x + 2, height() - 16), QString::number(n));
        }
        double freeFrom = -1e9;
        for (const auto& [frame, name] : panel_.chordNames_) {
            const double x = xOf(frame);
            if (x < -40 || x > width()) continue;
            if (x < freeFrom) continue;  // no room: the name before it still shows
            p.drawText(QPointF(x + 2, height() - 5), name);
            freeFrom = x + metrics.horizontalAdvance(name) + 6;
        }
    }
    // The markers; the selected one thicker, with its letter.
    for (int i = 0; i < 2; ++i) {
        const Point point = i == 0 ? Point::A : Point::B;
        const double x = i == 0 ? xa : xb;
        if (x < -1.0 || x > width() + 1.0) continue;  // outside the zoomed view
        const bool selected = s.selected() == point;
        p.setPen(QPen(i == 0 ? kMarkerA : kMarkerB, selected ? 2.0 : 1.0));
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
        // The letter beside its line, inside the loop, or outside it when the
        // loop is too short for both; inside the view at either edge.
        const bool roomInside = xb - xa >= 2 * kLetterWidth + 4.0;
        const double inward = i == 0 ? 3.0 : -3.0 - kLetterWidth;
        const double outward = i == 0 ? -3.0 - kLetterWidth : 3.0;
        const double textX = std::clamp(x + (roomInside ? inward : outward), 2.0, width() - kLetterWidth);
        p.drawText(QPointF(textX, 11), i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
    }
    // The position heard.
    if (panel_.playhead_ >= 0) {
        p.setPen(QPen(kPlayhead, 1.0));
        const double x = std::round(xOf(panel_.playhead_)) + 0.5;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1.0, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

int WaveView::markerNear(double x) const {
    const PracticeSession& s = panel_.session_;
    const double da = std::abs(x - xOf(s.a())), db = std::abs(x - xOf(s.b()));
    if (std::min(da, db) > kGrip) return -1;
    // Both within reach: the selected one, then the nearer.
    if (da <= kGrip && db <= kGrip) return s.selected() == Point::A ? 0 : 1;
    return da <= db ? 0 : 1;
}

void WaveView::mousePressEvent(QMouseEvent* event) {
    PracticeSession& s = panel_.session_;
    if (!s.loaded() || event->button() != Qt::LeftButton) return;
    const double x = event->position().x();
    heldFirst_ = firstFrame();
    // A press on a marker takes hold of it (it moves only when dragged); one
    // away from the markers seeks, in either view.
    dragging_ = markerNear(x);
    if (dragging_ >= 0) {
        s.select(dragging_ == 0 ? Point::A : Point::B);
        panel_.showPoints();
        return;
    }
    if (panel_.onSeek) panel_.onSeek(std::clamp<std::int64_t>(frameAt(x), 0, s.length()));
}

void WaveView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ < 0) return;
    PracticeSession& s = panel_.session_;
    std::int64_t frame = frameAt(event->position().x());
    // With Shift, onto the nearest beat.
    if (event->modifiers() & Qt::ShiftModifier) frame = s.bars().nearestBeat(frame).value_or(frame);
    s.set(dragging_ == 0 ? Point::A : Point::B, frame);
    panel_.pointsMoved();
}

void WaveView::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_ < 0) return;
    dragging_ = -1;
    // The zoomed view centres on the point again.
    invalidatePeaks();
}

void WaveView::keyPressEvent(QKeyEvent* event) {
    PracticeSession& s = panel_.session_;
    const bool coarse = event->modifiers() & Qt::ShiftModifier;
    int ms = 0;
    switch (event->key()) {
        case Qt::Key_Left: ms = coarse ? -PracticeSession::kCoarseNudgeMs : -PracticeSession::kFineNudgeMs; break;
        case Qt::Key_Right: ms = coarse ? PracticeSession::kCoarseNudgeMs : PracticeSession::kFineNudgeMs; break;
        case Qt::Key_PageUp: ms = -PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_PageDown: ms = PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            s.select(s.selected() == Point::A ? Point::B : Point::A);
            panel_.showPoints();
            return;
        default: QWidget::keyPressEvent(event); return;
    }
    if (!s.loaded()) return;
    s.nudge(ms);
    panel_.pointsMoved();
}

}  // namespace velnoria::practice
