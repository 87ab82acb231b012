/*
 * Paints a melody over a time axis: the note bars first, then the pitch line on top. Times in
 * seconds become frames by the rate and then pixels by the axis, while heights come from the
 * caller's yOf. MelodyOverlayOf wraps this drawing in a callable that a view can keep and run at
 * each paint.
 */
#include "practice/MelodyLayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPainter>
#include <QPainterPath>

namespace velnoria::practice {

namespace {

const QColor kNoteColour(255, 170, 60, 110);
const QColor kNoteEdge(255, 170, 60, 220);
const QColor kLineColour(255, 235, 120);

}  // namespace

void DrawMelody(QPainter& painter, const TimeAxis& axis, const MidiToY& yOf, const analysis::Melody& melody,
                std::uint32_t rate) {
    if (rate == 0 || !yOf) return;
    const std::int64_t from = axis.from(), to = axis.to();
    const double secondsFrom = static_cast<double>(from) / rate, secondsTo = static_cast<double>(to) / rate;
    const auto x = [&](double seconds) { return axis.toPixel(std::llround(seconds * rate)); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The notes: a bar a semitone high at each one's place.
    painter.setPen(QPen(kNoteEdge, 1));
    painter.setBrush(kNoteColour);
    for (const analysis::MelodyNote& n : melody.notes) {
        if (n.end < secondsFrom || n.start > secondsTo) continue;
        // Half a semitone either way: note 60 spans 59.5 to 60.5. The min and max below serve a
        // yOf that grows up or down.
        const double top = yOf(n.midi + 0.5), bottom = yOf(n.midi - 0.5);
        painter.drawRect(QRectF(QPointF(x(n.start), std::min(top, bottom)), QPointF(x(n.end), std::max(top, bottom))));
    }
    // The line: its voiced stretches, each a path.
    painter.setPen(QPen(kLineColour, 1.2));
    painter.setBrush(Qt::NoBrush);
    const double hop = analysis::Melody::kHopSeconds;
    // The range reaches past both edges so the line does not stop short of them. With a 10 ms hop,
    // a view from 2.005 s to 3.001 s gives first 200 and last 302, so points 200 to 301 are drawn.
    // The max keeps a negative start from being cast to an unsigned index.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(secondsFrom / hop)));
    const auto last = std::min(melody.hz.size(), static_cast<std::size_t>(std::ceil(secondsTo / hop)) + 1);
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = first; i < last; ++i) {
        const float hz = melody.hz[i];
        // A pitch of zero or less marks an unvoiced point: it lifts the pen, so the next voiced
        // point starts a new stretch.
        if (hz <= 0) {
            drawing = false;
            continue;
        }
        const QPointF p(x(static_cast<double>(i) * hop), yOf(analysis::MidiOfHz(hz)));
        if (drawing) {
            path.lineTo(p);
        } else {
            path.moveTo(p);
            drawing = true;
        }
    }
    painter.drawPath(path);
    painter.restore();
}

MelodyOverlay MelodyOverlayOf(std::shared_ptr<const analysis::Melody> melody, std::uint32_t rate) {
    return [melody = std::move(melody), rate](QPainter& painter, const TimeAxis& axis, MidiToY yOf) {
        if (melody) DrawMelody(painter, axis, yOf, *melody, rate);
    };
}

}  // namespace velnoria::practice
