/*
 * Draws a stereo picture as a map, pan across and frequency upward on a logarithmic scale, and
 * lets a dragged box choose a part of the song. setPicture renders the cells once into an image,
 * which painting stretches to the widget; the outlines are worked out from the current part and
 * size at each paint. On release, partOf turns the box into a part and onBox is handed it. The map
 * does not change its own part then: that comes in through setPart.
 */
#include "practice/StereoMap.h"
#include "practice/ViewColours.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMouseEvent>
#include <QPainter>

namespace velnoria::practice {

namespace {

using engine::StereoPicture;

// The darkest cell drawn is this far below the loudest (dB); quieter ones
// are the ground.
constexpr double kRangeDb = 50.0;

const QColor kHot(0xff, 0xff, 0xff);
const QColor kGuide(0x50, 0x50, 0x60);
const QColor kKept(0xf0, 0xd0, 0x40);
const QColor kAway(0xf0, 0x50, 0x50);
const QColor kDrag(0xff, 0xff, 0xff);
// The guides across, with their labels.
constexpr std::pair<float, const char*> kGuides[] = {{100.0f, "100"}, {1000.0f, "1k"}, {10000.0f, "10k"}};

QColor Mix(const QColor& a, const QColor& b, double t) {
    const auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

// `v` to two decimals, and to three significant digits.
float Hundredths(float v) { return std::round(v * 100.0f) / 100.0f; }
// The step is the place of the third digit: for 1234 the logarithm's floor is 3, the step 10 and
// the result 1230. Zero, negative values and NaN give 0.
float ThreeDigits(float v) {
    if (!(v > 0)) return 0.0f;
    const float step = std::pow(10.0f, std::floor(std::log10(v)) - 2.0f);
    return std::round(v / step) * step;
}

double Octaves(float hz) { return std::log2(hz / StereoPicture::kLowHz); }
const double kSpanOctaves = Octaves(StereoPicture::kHighHz);

}  // namespace

StereoMap::StereoMap(QWidget* parent) : QWidget(parent) {
    setMinimumWidth(100);
    setCursor(Qt::CrossCursor);
}

void StereoMap::setPicture(std::optional<engine::StereoPicture> picture) {
    picture_ = std::move(picture);
    drawPicture();
    update();
}

void StereoMap::setPart(const engine::PartSetting& part) {
    if (part == part_) return;
    part_ = part;
    update();
}

double StereoMap::xOf(float pan) const { return (std::clamp(pan, -1.0f, 1.0f) + 1.0) / 2.0 * width(); }

// The max() keeps a widget of no width from dividing by zero. On a map 200 wide, x = 50 gives 2 *
// 50 / 200 - 1 = -0.5.
float StereoMap::panAt(double x) const {
    return std::clamp(static_cast<float>(2.0 * x / std::max(width(), 1) - 1.0), -1.0f, 1.0f);
}

// y grows downward, so the share of the octaves is turned over. A frequency of 0 or less has no
// logarithm and is put on the bottom edge.
double StereoMap::yOf(float hz) const {
    const double up = hz > 0 ? Octaves(hz) / kSpanOctaves : 0.0;
    return (1.0 - std::clamp(up, 0.0, 1.0)) * height();
}

float StereoMap::hzAt(double y) const {
    const double up = 1.0 - std::clamp(y / std::max(height(), 1), 0.0, 1.0);
    return static_cast<float>(StereoPicture::kLowHz * std::exp2(up * kSpanOctaves));
}

// The band's upper end has the smaller y, so it makes the top corner.
QRectF StereoMap::boxOf(std::pair<float, float> pan, std::pair<float, float> band) const {
    return QRectF(QPointF(xOf(pan.first), yOf(band.second)), QPointF(xOf(pan.second), yOf(band.first)));
}

// A part limited on one axis only is outlined across the full range of the other.
std::optional<QRectF> StereoMap::keptBox() const {
    if (!part_.pan && !part_.band) return std::nullopt;
    return boxOf(part_.pan.value_or(std::pair{-1.0f, 1.0f}), part_.band.value_or(std::pair{kBottomHz, kTopHz}));
}

std::optional<QRectF> StereoMap::awayBox() const {
    if (!part_.voiceAway) return std::nullopt;
    const float half = engine::PartSetting::kCentreHalfWidth;
    return boxOf({-half, half}, {engine::PartSetting::kVoiceAwayHz, kTopHz});
}

std::optional<QRectF> StereoMap::dragBox() const {
    if (!pressed_) return std::nullopt;
    return QRectF(*pressed_, dragTo_).normalized();
}

std::optional<engine::PartSetting> StereoMap::partOf(const QRectF& box) const {
    const QRectF b = box.normalized().intersected(QRectF(rect()));
    // Measured after clipping to the widget, so a drag mostly outside it can also be too small to
    // count.
    if (b.width() < kClick || b.height() < kClick) return std::nullopt;
    // An edge within kSnap of the border takes the exact end of the range, so a drag need not hit
    // the last pixel to leave that side open.
    const float left = b.left() <= kSnap ? -1.0f : Hundredths(panAt(b.left()));
    const float right = b.right() >= width() - kSnap ? 1.0f : Hundredths(panAt(b.right()));
    const float low = b.bottom() >= height() - kSnap ? kBottomHz : ThreeDigits(hzAt(b.bottom()));
    const float high = b.top() <= kSnap ? kTopHz : ThreeDigits(hzAt(b.top()));
    // Rounding can bring two close edges to the same value; such a box makes no part.
    if (!(left < right) || !(low < high)) return std::nullopt;
    engine::PartSetting part;
    // A full range is left unset, so a box over the whole map gives a part with neither limit.
    if (left > -1.0f || right < 1.0f) part.pan = std::pair{left, right};
    if (low > kBottomHz || high < kTopHz) part.band = std::pair{low, high};
    return part;
}

void StereoMap::drawPicture() {
    image_ = QImage();
    if (!picture_ || picture_->columns <= 0 || picture_->rows <= 0) return;
    const StereoPicture& p = *picture_;
    image_ = QImage(p.columns, p.rows, QImage::Format_RGB32);
    image_.fill(kViewGround);
    const float loudest = p.loudest();
    // With nothing above zero the image stays plain ground, and the division by the loudest below
    // is not reached.
    if (!(loudest > 0)) return;
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.columns; ++c) {
            const float e = p.at(r, c);
            if (!(e > 0)) continue;
            // A cell at a hundredth of the loudest is 20 dB down: t = 1 - 20 / 50 = 0.6, which is
            // 0.8 of the way from the ground to the sound colour.
            const double t = std::clamp(1.0 + 10.0 * std::log10(e / loudest) / kRangeDb, 0.0, 1.0);
            const QColor colour =
                t < 0.75 ? Mix(kViewGround, kViewSound, t / 0.75) : Mix(kViewSound, kHot, (t - 0.75) / 0.25);
            // Row 0 goes to the bottom of the image, where yOf puts the low frequencies.
            image_.setPixel(c, p.rows - 1 - r, colour.rgb());
        }
    }
}

void StereoMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kViewGround);
    if (!image_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), image_);
    }
    // The centre of the stereo picture, and a few frequencies.
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(QPen(kGuide, 1.0, Qt::DotLine));
    p.drawLine(QPointF(xOf(0.0f), 0), QPointF(xOf(0.0f), height()));
    for (const auto& [hz, label] : kGuides) {
        const double y = yOf(hz);
        p.setPen(QPen(kGuide, 1.0, Qt::DotLine));
        p.drawLine(QPointF(0, y), QPointF(width(), y));
        p.setPen(kGuide.lighter(160));
        p.drawText(QPointF(2, y + 9), QString::fromLatin1(label));
    }
    // The part heard, and the box being dragged.
    p.setBrush(Qt::NoBrush);
    const auto outline = [&p](const std::optional<QRectF>& box, const QPen& pen) {
        if (!box) return;
        p.setPen(pen);
        // Drawn one pixel inside the box, so that a pen two wide still shows whole along the
        // widget's border.
        p.drawRect(box->adjusted(1, 1, -1, -1));
    };
    outline(awayBox(), QPen(kAway, 2.0, Qt::DashLine));
    outline(keptBox(), QPen(kKept, 2.0));
    outline(dragBox(), QPen(kDrag, 1.0, Qt::DashLine));
}

void StereoMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = event->position();
    dragTo_ = *pressed_;
}

void StereoMap::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    dragTo_ = event->position();
    update();
}

void StereoMap::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    dragTo_ = event->position();
    // Taken before pressed_ is cleared, since dragBox() gives nothing afterwards. Clearing it
    // before onBox means the callback finds the drag already over.
    const QRectF box = *dragBox();
    pressed_.reset();
    update();
    if (const std::optional<engine::PartSetting> part = partOf(box); part && onBox) onBox(*part);
}

}  // namespace velnoria::practice
