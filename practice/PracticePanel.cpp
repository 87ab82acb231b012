#include "practice/PracticePanel.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "practice/Overview.h"
#include "practice/PracticeSession.h"

namespace velnoria::practice {

namespace {

// How often the shown panel reads the position heard and the overview's progress.
constexpr int kPollMs = 40;
// How close to a marker (pixels) a press takes hold of it.
constexpr double kGrip = 5.0;

const QColor kGround(0x20, 0x20, 0x28);
const QColor kLoop(0x3a, 0x3a, 0x58);
const QColor kWave(0x8c, 0xc8, 0xf0);
const QColor kMarkerA(0x50, 0xdc, 0x78);
const QColor kMarkerB(0xf0, 0x50, 0x50);
const QColor kPlayhead(0xff, 0xff, 0xff);

// "1:02.345": minutes, seconds and milliseconds of the song at `frame`.
QString TimeText(std::int64_t frame, std::uint32_t rate) {
    if (rate == 0) return QStringLiteral("-:--.---");
    const std::int64_t ms = (frame * 1000 + rate / 2) / rate;
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

// ---- The panel.

PracticePanel::PracticePanel(PracticeSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(3);

    whole_ = new WaveView(*this, WaveView::Span::Whole, this);
    whole_->setFixedHeight(52);
    whole_->setToolTip(QStringLiteral("曲の全体: クリックで移動、A・B をドラッグ"));
    zoom_ = new WaveView(*this, WaveView::Span::Zoom, this);
    zoom_->setFixedHeight(40);
    zoom_->setToolTip(QStringLiteral("選んだ点のまわり 3 秒: ドラッグ、←→ 10 ms、Shift 100 ms"));
    column->addWidget(whole_);
    column->addWidget(zoom_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    selectA_ = new QPushButton(QStringLiteral("A"), this);
    selectB_ = new QPushButton(QStringLiteral("B"), this);
    timeA_ = new QLabel(this);
    timeB_ = new QLabel(this);
    for (QPushButton* b : {selectA_, selectB_}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFixedSize(33, 22);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    selectA_->setToolTip(QStringLiteral("A を選ぶ"));
    selectB_->setToolTip(QStringLiteral("B を選ぶ"));
    row->addWidget(selectA_);
    row->addWidget(timeA_);
    row->addSpacing(12);
    row->addWidget(selectB_);
    row->addWidget(timeB_);
    row->addStretch(1);
    column->addLayout(row);

    connect(selectA_, &QPushButton::clicked, this, [this] {
        session_.select(Point::A);
        showPoints();
    });
    connect(selectB_, &QPushButton::clicked, this, [this] {
        session_.select(Point::B);
        showPoints();
    });

    setTabOrder(whole_, zoom_);
    setTabOrder(zoom_, selectA_);
    setTabOrder(selectA_, selectB_);

    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start();
    showPoints();
}

PracticePanel::~PracticePanel() = default;

void PracticePanel::setOverview(const Overview* overview) {
    overview_ = overview;
    shownFilled_ = 0;
    playhead_ = -1;
    whole_->invalidatePeaks();
    zoom_->invalidatePeaks();
    showPoints();
}

void PracticePanel::setPositionSource(std::function<std::int64_t()> source) { positionSource_ = std::move(source); }

void PracticePanel::poll() {
    if (!isVisible()) return;
    // More of the overview is filled: both views draw it.
    const std::size_t filled = overview_ != nullptr ? overview_->filled() : 0;
    if (filled != shownFilled_) {
        shownFilled_ = filled;
        whole_->update();
        zoom_->update();
    }
    if (positionSource_) setPlayhead(positionSource_());
}

void PracticePanel::setPlayhead(std::int64_t frame) {
    if (frame == playhead_) return;
    const std::int64_t was = playhead_;
    playhead_ = frame;
    whole_->playheadMoved(was, frame);
    zoom_->playheadMoved(was, frame);
}

void PracticePanel::showPoints() {
    const std::uint32_t rate = session_.loaded() ? session_.rate() : 0;
    timeA_->setText(TimeText(session_.a(), rate));
    timeB_->setText(TimeText(session_.b(), rate));
    (session_.selected() == Point::A ? selectA_ : selectB_)->setChecked(true);
    whole_->update();
    zoom_->update();
}

QString PracticePanel::pointText(int point) const { return (point == 0 ? timeA_ : timeB_)->text(); }

void PracticePanel::pointsMoved() {
    showPoints();
    if (onPointsMoved) onPointsMoved();
}

// ---- A view of the song.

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
    return s.at(s.selected()) - half;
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
    peaks_.fill(kGround);
    if (o == nullptr || filled == 0) return;
    QPainter p(&peaks_);
    p.setPen(kWave);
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

    // The loop, shaded over the peaks.
    const double xa = xOf(s.a()), xb = xOf(s.b());
    if (xb > xa) {
        QColor shade = kLoop;
        shade.setAlpha(110);
        p.fillRect(QRectF(xa, 0, xb - xa, height()), shade);
    }
    // The markers; the selected one thicker, with its letter.
    for (int i = 0; i < 2; ++i) {
        const Point point = i == 0 ? Point::A : Point::B;
        const double x = i == 0 ? xa : xb;
        if (x < -1.0 || x > width() + 1.0) continue;  // outside the zoomed view
        const bool selected = s.selected() == point;
        p.setPen(QPen(i == 0 ? kMarkerA : kMarkerB, selected ? 2.0 : 1.0));
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
        // The letter beside its line, inside the view at either edge.
        const double textX = std::clamp(x + (i == 0 ? 3.0 : -10.0), 2.0, width() - 10.0);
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
    dragging_ = markerNear(x);
    if (span_ == Span::Zoom && dragging_ < 0) dragging_ = s.selected() == Point::A ? 0 : 1;
    if (dragging_ >= 0) {
        s.select(dragging_ == 0 ? Point::A : Point::B);
        if (span_ == Span::Zoom) {
            s.set(s.selected(), frameAt(x));
            panel_.pointsMoved();
        } else {
            panel_.showPoints();
        }
        return;
    }
    // A click on the overview away from the markers seeks.
    if (panel_.onSeek) panel_.onSeek(std::clamp<std::int64_t>(frameAt(x), 0, s.length()));
}

void WaveView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ < 0) return;
    PracticeSession& s = panel_.session_;
    s.set(dragging_ == 0 ? Point::A : Point::B, frameAt(event->position().x()));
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
