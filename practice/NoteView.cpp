/*
 * Draws the notes' levels over time as a piano roll with a keyboard at its left, and turns mouse
 * places back into pitches. The levels are painted once into an image, a pixel for each frame and
 * note, and each paint scales the part in view onto the widget. Time comes from the zoomed view's
 * axis, so both views stay aligned; the pitch range low_ to high_ is the roll's own. Rows lie
 * where they are heard, so shift and tuning enter the drawing, the readout, the lit keys and the
 * tones alike.
 */
#include "practice/NoteView.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "practice/PracticeSession.h"
#include "practice/ViewColours.h"
#include "practice/WaveView.h"

namespace velnoria::practice {

namespace {

using analysis::NoteSalience;

constexpr int kTop = NoteSalience::kLowest + NoteSalience::kNotes - 1;  // C8

bool BlackKey(int midi) {
    const int pc = ((midi % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The roll's colour for a level: the views' ground, through the sound's
// colour, to white.
QRgb LevelColour(int level) {
    const double v = level / 255.0;
    const QColor& g = kViewGround;
    const QColor& s = kViewSound;
    const auto mix = [](int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    // Level 153 (0.6) is exactly the sound's colour, where both halves meet. Level 204 is 0.8, so
    // t is 0.5 and the colour lies halfway from there to white.
    if (v <= 0.6) {
        const double t = v / 0.6;
        return qRgb(mix(g.red(), s.red(), t), mix(g.green(), s.green(), t), mix(g.blue(), s.blue(), t));
    }
    const double t = (v - 0.6) / 0.4;
    return qRgb(mix(s.red(), 255, t), mix(s.green(), 255, t), mix(s.blue(), 255, t));
}

const QColor kWhiteKey(0xe8, 0xe8, 0xe8);
const QColor kBlackKey(0x30, 0x30, 0x38);
const QColor kLitKey(0xff, 0xa0, 0x30);
const QColor kRowLine(0xff, 0xff, 0xff, 0x18);

}  // namespace

NoteView::NoteView(const SongShown& shown, WaveView& zoom, TimeAxis& axis, QWidget* parent)
    : QWidget(parent), shown_(shown), zoom_(zoom), axis_(axis) {
    // Without tracking, Qt reports moves only while a button is held, and the readout would not
    // follow the mouse.
    setMouseTracking(true);
    setMinimumHeight(kMinHeight);
    // Qt no longer clears the background, so paintEvent() must cover the whole widget, which its
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

NoteView::~NoteView() = default;

// The notes are not copied: they must live until another call replaces them or passes null. The
// image is made from them here, so levels changed later in place do not show in the roll. Empty
// notes count as none.
void NoteView::setNotes(const analysis::NoteSalience* notes) {
    notes_ = notes != nullptr && !notes->empty() ? notes : nullptr;
    drawRoll();
    fitRange();
    update();
}

void NoteView::fitRange() {
    // The limits start crossed, beyond either end, and stay so if no level reaches kSounding; that
    // is how the case without notes is told below.
    int lowest = kTop + 1, highest = NoteSalience::kLowest - 1;
    if (notes_ != nullptr) {
        for (std::size_t f = 0; f < notes_->frames(); ++f)
            for (int n = NoteSalience::kLowest; n <= kTop; ++n)
                if (notes_->at(f, n) >= NoteSalience::kSounding) {
                    lowest = std::min(lowest, n);
                    highest = std::max(highest, n);
                }
    }
    if (lowest > highest) {
        lowest = 48;  // C3 to C6 with none
        highest = 84;
    }
    const double shift = rowShift();
    double low = lowest + shift - kMargin, high = highest + shift + kMargin;
    // Few notes close together would give very tall rows, so the range is widened evenly about its
    // middle.
    if (high - low < kFewest + 2 * kMargin) {
        const double mid = (low + high) / 2;
        low = mid - (kFewest / 2 + kMargin);
        high = mid + (kFewest / 2 + kMargin);
    }
    setPitchRange(low, high);
}

void NoteView::setHeardShift(double semitones) {
    // This is called on each poll, so an unchanged shift must return before it causes a repaint.
    if (semitones == soundShift_) return;
    // The pitches in view move with the rows.
    const double by = semitones - soundShift_;
    soundShift_ = semitones;
    setPitchRange(low_ + by, high_ + by);
}

void NoteView::setPitchRange(double low, double high) {
    // The span is settled first, then the range is moved as a whole, so reaching an edge does not
    // change the zoom. Up to 8 semitones beyond the outer rows can be seen. std::clamp needs its
    // limits in order, so kMost must not exceed kNotes + 16.
    double span = std::clamp(high - low, kFewest, kMost);
    const double bottom = NoteSalience::kLowest - 0.5 - 8.0, top = kTop + 0.5 + 8.0;
    low = std::clamp(low, bottom, top - span);
    low_ = low;
    high_ = low + span;
    update();
}

// A pitch shift of 2 and a song tuned 20 cents low give 1.8, so note 60 is drawn and sounded at
// 61.8.
double NoteView::rowShift() const { return soundShift_ + (notes_ != nullptr ? notes_->tuningCents / 100.0 : 0.0); }

double NoteView::rowHeard(int note) const { return note + rowShift(); }

// Higher pitches lie further up. With 48 to 84 over 360 pixels a semitone takes 10, and pitch 60
// lies at 240. heardAt() is the inverse.
double NoteView::yOfHeard(double midi) const {
    const double h = height();
    return (high_ - midi) / (high_ - low_) * h;
}

double NoteView::heardAt(double y) const { return high_ - y / std::max(1, height()) * (high_ - low_); }

std::vector<int> NoteView::litKeys() const {
    std::vector<int> lit;
    const PracticeSession& s = shown_.session;
    if (notes_ == nullptr || !s.loaded() || shown_.playhead < 0 || s.rate() == 0) return lit;
    const std::size_t frame = NoteSalience::FrameAt(static_cast<double>(shown_.playhead) / s.rate());
    // Going upwards through the notes leaves the keys sorted, which the binary search in
    // paintEvent() relies on.
    for (int n = NoteSalience::kLowest; n <= kTop; ++n)
        if (notes_->at(frame, n) >= NoteSalience::kSounding) lit.push_back(static_cast<int>(std::lround(rowHeard(n))));
    return lit;
}

std::optional<double> NoteView::pitchAt(QPointF pos) const {
    if (pos.x() < 0 || pos.x() >= width() || pos.y() < 0 || pos.y() >= height()) return std::nullopt;
    const double at = heardAt(pos.y());
    // The keyboard answers with whole keys, the roll with the row's pitch as heard. With a shift
    // of 0.3 and the mouse at 60.4, the keyboard gives 60, while the roll finds row 60 and gives
    // 60.3.
    if (pos.x() < kKeyboardWidth) {
        const double key = std::round(at);
        if (key < NoteSalience::kLowest || key > kTop) return std::nullopt;
        return key;
    }
    const int row = static_cast<int>(std::lround(at - rowShift()));
    if (row < NoteSalience::kLowest || row > kTop) return std::nullopt;
    return rowHeard(row);
}

QString NoteView::ReadoutText(double heardMidi) {
    const auto note = static_cast<int>(std::lround(heardMidi));
    // Cents count from the nearest note, so 59.8 reads as note 60 with -20. The sign is written
    // apart from the number, so that a plus shows as well.
    const auto cents = static_cast<int>(std::lround((heardMidi - note) * 100.0));
    return QStringLiteral("%1 %2 Hz %3%4 c")
        .arg(QString::fromStdString(analysis::NoteName(note)))
        .arg(analysis::NoteHz(heardMidi), 0, 'f', 1)
        .arg(cents < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::abs(cents));
}

void NoteView::setOverlay(Overlay overlay) {
    overlay_ = std::move(overlay);
    update();
}

void NoteView::drawRoll() {
    if (notes_ == nullptr) {
        roll_ = QImage();
        return;
    }
    const auto frames = static_cast<int>(notes_->frames());
    // The top line is the highest note, as on the screen. The 32-bit format is needed because the
    // lines are written as QRgb below.
    roll_ = QImage(std::max(frames, 1), NoteSalience::kNotes, QImage::Format_RGB32);
    QRgb colours[256];
    // The 256 colours are worked out once, so each pixel costs only a look-up.
    for (int i = 0; i < 256; ++i) colours[i] = LevelColour(i);
    for (int r = 0; r < NoteSalience::kNotes; ++r) {
        auto* line = reinterpret_cast<QRgb*>(roll_.scanLine(r));
        const int note = kTop - r;
        for (int f = 0; f < frames; ++f) line[f] = colours[notes_->at(static_cast<std::size_t>(f), note)];
    }
}

void NoteView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = rect();
    p.fillRect(area, kViewGround);
    const TimeAxis& axis = zoom_.axis();
    const PracticeSession& s = shown_.session;
    const double shift = rowShift();
    const double rowHeight = height() / (high_ - low_);
    if (notes_ != nullptr && s.loaded() && s.rate() > 0 && !roll_.isNull()) {
        // What is in view of the roll, scaled onto the view: the frames the
        // axis spans, the rows where they are heard.
        const double perFrame = s.rate() * NoteSalience::kFrameSeconds;
        // The axis counts frames of the song and the image has a column for each step of
        // kFrameSeconds. The fractions are kept, so the roll slides smoothly with the axis instead
        // of jumping by columns.
        const double from = static_cast<double>(axis.from()) / perFrame;
        const double to = static_cast<double>(axis.to()) / perFrame;
        const QRectF source(from, 0.0, std::max(to - from, 1e-3), NoteSalience::kNotes);
        // A row reaches half a semitone to either side of its pitch, so the top edge is at kTop +
        // 0.5.
        const QRectF target(0.0, yOfHeard(kTop + shift + 0.5), axis.width(), NoteSalience::kNotes * rowHeight);
        p.drawImage(target, roll_, source);
    }
    // A faint line between octaves (under each C), for the eye.
    p.setPen(QPen(kRowLine, 1.0));
    for (int c = 24; c <= kTop; c += 12) {
        // Half a semitone below C is its border with B. Rounding and adding 0.5 centres the thin
        // line on a pixel.
        const double y = std::round(yOfHeard(c - 0.5)) + 0.5;
        if (y > 0 && y < height()) p.drawLine(QPointF(kKeyboardWidth, y), QPointF(width(), y));
    }
    if (overlay_) {
        p.save();
        // The overlay gives pitches of the song before the shift; only the shift is added, not the
        // notes' tuning. The painter is saved around it so its pen and clip do not leak into what
        // follows.
        overlay_(p, axis, [this](double midi) { return yOfHeard(midi + soundShift_); });
        p.restore();
    }
    if (s.loaded() && shown_.playhead >= 0) {
        p.setPen(QPen(kViewPlayhead, 1.0));
        const double x = std::round(axis.toPixel(shown_.playhead)) + 0.5;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    // The keyboard: the white keys, then the black over them, the lit ones
    // in the light; C named where there is room.
    const std::vector<int> lit = litKeys();
    const auto isLit = [&](int m) { return std::binary_search(lit.begin(), lit.end(), m); };
    // Painted after the roll, the overlay and the playhead, so the keyboard covers them at the
    // left.
    p.fillRect(QRect(0, 0, kKeyboardWidth, height()), kBlackKey);
    const int first = std::max(NoteSalience::kLowest, static_cast<int>(std::floor(low_)));
    const int last = std::min(kTop, static_cast<int>(std::ceil(high_)));
    QFont font = p.font();
    font.setPixelSize(std::clamp(static_cast<int>(rowHeight * 0.9), 6, 10));
    p.setFont(font);
    for (int pass = 0; pass < 2; ++pass) {
        for (int m = first; m <= last; ++m) {
            const bool black = BlackKey(m);
            if ((pass == 1) != black) continue;
            const double top = yOfHeard(m + 0.5), bottom = yOfHeard(m - 0.5);
            const QRectF key(0, top, black ? kKeyboardWidth * 0.62 : kKeyboardWidth, bottom - top);
            p.fillRect(key, isLit(m) ? kLitKey : (black ? kBlackKey : kWhiteKey));
            if (!black) {
                p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.0));
                p.drawLine(QPointF(0, std::round(bottom) - 0.5), QPointF(kKeyboardWidth, std::round(bottom) - 0.5));
            }
            if (m % 12 == 0 && rowHeight >= 6) {
                p.setPen(QColor(0x40, 0x40, 0x40));
                p.drawText(QRectF(kKeyboardWidth * 0.55, top, kKeyboardWidth * 0.45 - 1, bottom - top),
                           Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(analysis::NoteName(m)));
            }
        }
    }
    if (!readout_.isEmpty()) {
        const QFontMetricsF metrics(font);
        const QRectF box(width() - metrics.horizontalAdvance(readout_) - 10, 1, metrics.horizontalAdvance(readout_) + 8,
                         metrics.height() + 2);
        p.fillRect(box, kViewTextGround);
        p.setPen(kViewChordText);
        p.drawText(box, Qt::AlignCenter, readout_);
    }
}

void NoteView::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<double> pitch = pitchAt(event->position());
    const QString text = pitch ? ReadoutText(*pitch) : QString();
    // Most moves stay within a row, and comparing the text saves a repaint for each of them.
    if (text != readout_) {
        readout_ = text;
        update();
    }
}

void NoteView::leaveEvent(QEvent*) {
    if (readout_.isEmpty()) return;
    readout_.clear();
    update();
}

void NoteView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::optional<double> pitch = pitchAt(event->position());
    if (!pitch) return;
    readout_ = ReadoutText(*pitch);
    update();
    if (onTone) onTone(analysis::NoteHz(*pitch));
}

void NoteView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool sideways = (event->modifiers() & Qt::ShiftModifier) || std::abs(delta.x()) > std::abs(delta.y());
    if (sideways) {
        // An ignored event goes on to the parent, which may scroll with it.
        if (axis_.whole() || !shown_.session.loaded()) {
            event->ignore();
            return;
        }
        // Shift with the wheel can arrive as movement along either x or y, so whichever is there
        // is used. A notch is 120, and pans an eighth of the width: 100 pixels in a view 800 wide.
        const int notches = delta.x() != 0 ? -delta.x() : -delta.y();
        zoom_.axis();
        axis_.pan(notches / 120.0 * width() / 8.0);
        zoom_.invalidateLayers();
        if (onAxisMoved) onAxisMoved();
        update();
    } else if (event->modifiers() & Qt::ControlModifier) {
        // Around the pitch under the mouse.
        const double at = heardAt(event->position().y());
        const double factor = std::pow(kZoomStep, delta.y() / 120.0);
        const double span = std::clamp((high_ - low_) * factor, kFewest, kMost);
        // The pitch under the mouse keeps its share of the height. With 48 to 84 in view, the
        // mouse at 60 and a new span of 24, the share is a third, so the range becomes 52 to 76.
        // The span is limited beforehand, as setPitchRange() would cut it from the lower end and
        // lose that point.
        const double share = (at - low_) / (high_ - low_);
        setPitchRange(at - share * span, at - share * span + span);
    } else {
        // A notch: two semitones, up when turned away.
        const double by = delta.y() / 120.0 * 2.0;
        setPitchRange(low_ + by, high_ + by);
    }
    event->accept();
}

}  // namespace velnoria::practice
