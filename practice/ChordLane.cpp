/*
 * Draws the chords as boxes along the time axis of another widget and turns presses on them into
 * callbacks. drawnNow() notes what the picture depends on: the stretch shown, the width, the chord
 * list's change count, and the chords heard and next. paintEvent() keeps that note in drawn_, and
 * the filter on the view's events compares a fresh one with it to decide on a repaint. boxes() and
 * nextBox() work out the geometry anew for painting and for hit testing alike, so a press lands on
 * what the same data would draw. shown_ and view_ are references and have to stay valid while the
 * lane is in use.
 */
#include "practice/ChordLane.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "practice/PracticeSession.h"
#include "practice/ViewColours.h"
#include "practice/WaveView.h"

namespace velnoria::practice {

namespace {

const QColor kLaneBox(0x34, 0x34, 0x44);
const QColor kLaneHeard(0xf0, 0xb4, 0x3c);
const QColor kLaneHeardText(0x10, 0x10, 0x18);
const QColor kLaneNextFrame(0xf0, 0xb4, 0x3c);

// The word before the next chord's name.
const QString kNextWord = QStringLiteral("次");

}  // namespace

ChordLane::ChordLane(const SongShown& shown, WaveView& view, bool large, QWidget* parent)
    : QWidget(parent), shown_(shown), view_(view), large_(large) {
    setFixedHeight(large ? kLargeHeight : kSmallHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    font_ = font();
    font_.setPixelSize(large ? kLargeType : kSmallType);
    font_.setBold(true);
    smallFont_ = font();
    smallFont_.setPixelSize(kSmallType + 1);
    setToolTip(large
                   ? QStringLiteral("聞こえるコード (明るい箱) と次のコード (右端の「次」)。クリックでそのコードへ移動")
                   : QStringLiteral("曲全体のコード: クリックでそのコードへ移動"));
    // The filter is how the lane follows the view's zoom and pan. It needs the non-const
    // parameter, since view_ is kept const.
    view.installEventFilter(this);
}

ChordLane::~ChordLane() = default;

ChordLane::Drawn ChordLane::drawnNow() const {
    Drawn d;
    const TimeAxis& axis = view_.axis();
    d.from = axis.from();
    d.to = axis.to();
    d.width = width();
    // The count stands in for the list itself, so an edit of the chords that leaves it unchanged
    // is not noticed by the comparison.
    d.chords = shown_.chordChanges;
    const ChordsAt at = ChordsAtFrame(shown_.heardChords, shown_.playhead);
    // A negative playhead leaves both empty. Without this test, frame -1 would come before a first
    // chord at 0 and make that chord the next one.
    if (shown_.playhead >= 0) {
        d.now = at.now;
        d.next = at.next;
    }
    return d;
}

// Passes the event on through the base class, so the view still gets its own paint. update() only
// queues a paint of the lane, so drawn_ changes later, in paintEvent().
bool ChordLane::eventFilter(QObject* watched, QEvent* event) {
    // The view drew: the lane too, when what it shows has changed.
    if (watched == &view_ && event->type() == QEvent::Paint && isVisible() && drawnNow() != drawn_) update();
    return QWidget::eventFilter(watched, event);
}

std::vector<ChordLane::Box> ChordLane::boxes() const {
    std::vector<Box> out;
    if (!shown_.session.loaded()) return out;
    const TimeAxis& axis = view_.axis();
    const Drawn d = drawnNow();
    const QFontMetricsF metrics(font_);
    const double w = width(), h = height();
    for (std::size_t i = 0; i < shown_.heardChords.size(); ++i) {
        const HeardChord& c = shown_.heardChords[i];
        const double x0 = axis.toPixel(c.start), x1 = axis.toPixel(c.end);
        if (x1 <= 0 || x0 >= w) continue;
        // A pixel apart from the next box, within a pixel beside the lane.
        const double left = std::max(x0, -1.0), right = std::min(x1 - 1.0, w + 1.0);
        // A chord from pixel 10 to 11.5 ends at 10.5 after the gap, half a pixel wide, and gets no
        // box: it is neither drawn nor clickable at this zoom.
        if (right - left < 1.0) continue;
        // An empty optional equals no index, so with nothing heard or next both flags are false.
        Box box{QRectF(left, 1.0, right - left, h - 2.0), i, QString(), d.now == i, d.next == i};
        const QString name = QString::fromStdString(c.name);
        // The 4 pixels are the inset of 3 that paintEvent() puts before the name, and one to
        // spare.
        if (metrics.horizontalAdvance(name) + 4.0 <= box.rect.width()) box.name = name;
        out.push_back(std::move(box));
    }
    return out;
}

std::optional<std::pair<QRectF, QString>> ChordLane::nextBox() const {
    if (!large_ || !shown_.session.loaded()) return std::nullopt;
    const Drawn d = drawnNow();
    if (!d.next) return std::nullopt;
    const QString name = QString::fromStdString(shown_.heardChords[*d.next].name);
    const QFontMetricsF big(font_), small(smallFont_);
    // The 14 pixels are 5 before the word, 4 between the word and the name, and 5 after the name,
    // matching the offsets 5 and 9 + word in paintEvent().
    const double w = small.horizontalAdvance(kNextWord) + big.horizontalAdvance(name) + 14.0;
    return std::pair{QRectF(width() - w, 0.0, w, height()), name};
}

void ChordLane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kViewGround);
    drawn_ = drawnNow();
    p.setFont(font_);
    const QFontMetricsF metrics(font_);
    for (const Box& box : boxes()) {
        p.fillRect(box.rect, box.heard ? kLaneHeard : kLaneBox);
        if (box.next) {
            p.setPen(QPen(kLaneNextFrame, 1.0));
            // Half a pixel inwards puts the one-pixel line inside the box instead of across its
            // edge.
            p.drawRect(box.rect.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        // Comes after the frame, so a next chord too narrow for its name is still framed.
        if (box.name.isEmpty()) continue;
        p.setPen(box.heard ? kLaneHeardText : kViewChordText);
        p.drawText(box.rect.adjusted(3.0, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, box.name);
    }
    // Painted last, to cover the boxes beneath it; boxAt() asks for it first for the same reason.
    if (const auto next = nextBox()) {
        const auto& [area, name] = *next;
        p.fillRect(area, kViewTextGround);
        p.setPen(QPen(kLaneNextFrame, 1.0));
        p.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setFont(smallFont_);
        const double word = QFontMetricsF(smallFont_).horizontalAdvance(kNextWord);
        p.drawText(area.adjusted(5.0, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, kNextWord);
        p.setFont(font_);
        p.setPen(kViewChordText);
        p.drawText(area.adjusted(9.0 + word, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
}

std::optional<std::size_t> ChordLane::boxAt(double x) const {
    // The next chord's box lies over the others.
    if (const auto next = nextBox(); next && x >= next->first.left()) return drawnNow().next;
    for (const Box& box : boxes()) {
        // The extra pixel gives the gap to the box on its left: a chord ending at pixel 20 is
        // drawn to 19 but answers up to 20, where its neighbour begins.
        if (x >= box.rect.left() && x < box.rect.right() + 1.0) return box.chord;
    }
    return std::nullopt;
}

void ChordLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::optional<std::size_t> chord = boxAt(event->position().x());
    // This is the chord's true start, even when its box is cut off at the lane's left edge.
    if (chord && onSeek) onSeek(shown_.heardChords[*chord].start);
}

void ChordLane::contextMenuEvent(QContextMenuEvent* event) {
    const std::optional<std::size_t> chord = boxAt(event->pos().x());
    if (!chord || !onChordMenu) return;
    // Passes the segment, not the list index: with a nameless segment between two chords, the
    // second has index 1 here but segment 2.
    onChordMenu(shown_.heardChords[*chord].segment, event->globalPos());
    event->accept();
}

}  // namespace velnoria::practice
