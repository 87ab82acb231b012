/*
 * Turns mouse, wheel and keys into changes of the session's points and of the time axis, and tells
 * the owner through callbacks that may be left unset. Positions go through axis(), which brings
 * the shared axis up to date before it is read, held, zoomed or panned. A left press starts at
 * most one of three gestures (a marker, a beat or the ground), kept in dragging_, beatHeld_ and
 * pressX_ until the release clears it. Painting runs the layers in order and adds the held beat on
 * top.
 */
#include "practice/WaveView.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "practice/PracticeSession.h"
#include "practice/ViewColours.h"

namespace velnoria::practice {

WaveView::WaveView(PracticeSession& session, const SongShown& shown, TimeAxis& axis, QWidget* parent)
    : QWidget(parent), session_(session), shown_(shown), axis_(axis) {
    setFocusPolicy(Qt::StrongFocus);
    // Move events therefore arrive only while a button is down.
    setMouseTracking(false);
    setMinimumWidth(100);
}

WaveView::~WaveView() = default;

// Const for the view, yet it writes to the axis behind the reference. Without a song, length and
// rate are given as 0.
const TimeAxis& WaveView::axis() const {
    const PracticeSession& s = session_;
    axis_.setWidth(width());
    axis_.setSong(s.loaded() ? s.length() : 0, s.loaded() ? s.rate() : 0);
    axis_.centreOn(s.at(s.selected()), shown_.playhead);
    return axis_;
}

void WaveView::addLayer(std::unique_ptr<ViewLayer> layer) {
    layers_.push_back(std::move(layer));
    update();
}

void WaveView::invalidateLayers() {
    for (const std::unique_ptr<ViewLayer>& layer : layers_) layer->invalidate();
    update();
}

void WaveView::playheadMoved(std::int64_t from, std::int64_t to) {
    const TimeAxis& a = axis();
    for (std::int64_t f : {from, to}) {
        if (f < 0 || !a.shows(f, 2.0)) continue;
        // Five columns cover the playhead's line, which is drawn at the rounded pixel: at 100.7
        // the strip is 98 to 102 and the line lies in column 101.
        update(QRect(static_cast<int>(std::floor(a.toPixel(f))) - 2, 0, 5, height()));
    }
}

void WaveView::resizeEvent(QResizeEvent*) { invalidateLayers(); }

void WaveView::paintEvent(QPaintEvent* event) {
    const TimeAxis& a = axis();
    QPainter p(this);
    // Layers paint as if for the whole view; the clip keeps the drawing to the part that needs it,
    // such as the playhead's strips.
    p.setClipRegion(event->region());
    for (const std::unique_ptr<ViewLayer>& layer : layers_) {
        // Saved and restored around each layer, so that a pen or clip set by one does not carry
        // over to the next.
        p.save();
        layer->paint(p, a, rect());
        p.restore();
    }
    // The beat held, where it would go if let go now.
    if (beatHeld_ >= 0 && beatX_ >= 0) {
        p.setPen(QPen(kViewBeat.lighter(), 2, Qt::DashLine));
        p.drawLine(QPointF(beatX_, 0), QPointF(beatX_, height()));
    }
}

// With A at 100 and B at 104, a press at 103 takes A if A is selected, although B is nearer.
// Markers that lie close together can thus be told apart by selecting one with Up or Down first.
int WaveView::markerNear(double x) const {
    const PracticeSession& s = session_;
    const double da = std::abs(x - axis().toPixel(s.a())), db = std::abs(x - axis().toPixel(s.b()));
    if (std::min(da, db) > kGrip) return -1;
    // Both within reach: the selected one, then the nearer.
    if (da <= kGrip && db <= kGrip) return s.selected() == Point::A ? 0 : 1;
    return da <= db ? 0 : 1;
}

void WaveView::mousePressEvent(QMouseEvent* event) {
    PracticeSession& s = session_;
    if (!s.loaded() || event->button() != Qt::LeftButton) return;
    const double x = event->position().x();
    // A press on a marker takes hold of it (it moves only when dragged), and
    // a window holds still meanwhile; one away from the markers seeks, in
    // either view.
    dragging_ = markerNear(x);
    if (dragging_ >= 0) {
        // Refreshed and held before select(), because the selected point is one that axis()
        // centres on: selecting first could move the window under the mouse.
        axis();
        axis_.hold();
        s.select(dragging_ == 0 ? Point::A : Point::B);
        if (onSelected) onSelected();
        return;
    }
    if (!axis().whole() && (event->modifiers() & Qt::ControlModifier) && onBeatMoved) {
        // A beat within reach taken, to be moved where it is let go.
        const std::optional<std::int64_t> beat = s.bars().nearestBeat(axis().toFrame(x));
        // nearestBeat() may answer with a beat far away, so the distance is checked in pixels. Out
        // of reach, the press goes on as one on the ground.
        if (beat && std::abs(axis().toPixel(*beat) - x) <= kGrip) {
            beatHeld_ = *beat;
            beatX_ = x;
            axis();
            axis_.hold();
            return;
        }
    }
    if (!axis().whole()) {
        // Seeks when let go, unless dragged: then it pans.
        pressX_ = panX_ = x;
        panning_ = false;
        return;
    }
    if (onSeek) onSeek(std::clamp<std::int64_t>(axis().toFrame(x), 0, s.length()));
}

void WaveView::mouseMoveEvent(QMouseEvent* event) {
    if (beatHeld_ >= 0) {
        beatX_ = event->position().x();
        update();
        return;
    }
    if (pressX_ >= 0.0) {
        const double x = event->position().x();
        // Until the slack is passed, panX_ stays at the press, so no movement is lost: pressed at
        // 50, a move to 52 does nothing, one to 54 pans by -4, and one on to 60 by -6.
        if (!panning_ && std::abs(x - pressX_) < kPanSlack) return;
        panning_ = true;
        // The song follows the mouse: dragged right, earlier frames come in.
        panBy(panX_ - x);
        panX_ = x;
        return;
    }
    if (dragging_ < 0) return;
    PracticeSession& s = session_;
    std::int64_t frame = axis().toFrame(event->position().x());
    // With Shift, onto the nearest beat.
    if (event->modifiers() & Qt::ShiftModifier) frame = s.bars().nearestBeat(frame).value_or(frame);
    s.set(dragging_ == 0 ? Point::A : Point::B, frame);
    if (onPointsMoved) onPointsMoved();
}

void WaveView::mouseReleaseEvent(QMouseEvent* event) {
    if (beatHeld_ >= 0) {
        const std::int64_t beat = beatHeld_;
        beatHeld_ = -1;
        beatX_ = -1.0;
        // Read while the window is still held; after letGo() the same pixel could stand for
        // another frame. The held beat is cleared before the callback runs, so a repaint from
        // there no longer draws it.
        const std::int64_t to = std::clamp<std::int64_t>(axis().toFrame(event->position().x()), 0, session_.length());
        axis_.letGo();
        if (to != beat && onBeatMoved) onBeatMoved(beat, to);
        invalidateLayers();
        return;
    }
    if (pressX_ >= 0.0) {
        const double x = pressX_;
        const bool panned = panning_;
        pressX_ = panX_ = -1.0;
        panning_ = false;
        const PracticeSession& s = session_;
        // Seeks to where the button went down, not to where it came up a pixel or two away.
        if (!panned && s.loaded() && onSeek) onSeek(std::clamp<std::int64_t>(axis().toFrame(x), 0, s.length()));
        return;
    }
    if (dragging_ < 0) return;
    dragging_ = -1;
    // A window centres on the point again.
    axis_.letGo();
    invalidateLayers();
}

void WaveView::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu || !session_.loaded()) {
        // Ignored, the event goes on to the parent widget.
        event->ignore();
        return;
    }
    onContextMenu(std::clamp<std::int64_t>(axis().toFrame(event->pos().x()), 0, session_.length()), event->globalPos());
}

void WaveView::keyPressEvent(QKeyEvent* event) {
    PracticeSession& s = session_;
    const bool coarse = event->modifiers() & Qt::ShiftModifier;
    int ms = 0;
    // The nudging keys leave the switch with ms set and share the end of the method; the others
    // return from within it.
    switch (event->key()) {
        case Qt::Key_Left: ms = coarse ? -PracticeSession::kCoarseNudgeMs : -PracticeSession::kFineNudgeMs; break;
        case Qt::Key_Right: ms = coarse ? PracticeSession::kCoarseNudgeMs : PracticeSession::kFineNudgeMs; break;
        case Qt::Key_PageUp: ms = -PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_PageDown: ms = PracticeSession::kCoarseNudgeMs; break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Minus:
            if (axis().whole()) {
                QWidget::keyPressEvent(event);
                return;
            }
            zoomBy(event->key() == Qt::Key_Minus ? 1.0 / kZoomStep : kZoomStep, width() / 2.0);
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            s.select(s.selected() == Point::A ? Point::B : Point::A);
            if (onSelected) onSelected();
            return;
        default: QWidget::keyPressEvent(event); return;
    }
    if (!s.loaded()) return;
    s.nudge(ms);
    if (onPointsMoved) onPointsMoved();
}

void WaveView::wheelEvent(QWheelEvent* event) {
    if (axis().whole() || !session_.loaded()) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    // Shift with the wheel, or a wheel turned sideways (a touchpad), pans: a
    // notch an eighth of the width.
    const bool sideways = (event->modifiers() & Qt::ShiftModifier) || std::abs(delta.x()) > std::abs(delta.y());
    if (sideways) {
        // A positive pan brings in later frames. One notch towards the user with Shift gives a
        // delta of -120, so a view 800 wide pans by 100 pixels.
        const int notches = delta.x() != 0 ? -delta.x() : -delta.y();
        panBy(notches / 120.0 * width() / 8.0);
    } else if (delta.y() != 0) {
        // Turned away from the user, it zooms in, as far as it was turned.
        zoomBy(std::pow(kZoomStep, delta.y() / 120.0), event->position().x());
    }
    event->accept();
}

// A factor below 1 zooms in: two notches away from the user give 0.8 squared, 0.64. The layers
// have to be invalidated here, as the kept peaks do not notice a change of scale by themselves.
void WaveView::zoomBy(double factor, double x) {
    axis();
    axis_.zoom(factor, x);
    invalidateLayers();
}

void WaveView::panBy(double pixels) {
    axis();
    axis_.pan(pixels);
    invalidateLayers();
}

}  // namespace velnoria::practice
