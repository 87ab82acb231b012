/*
 * Maps a floating-point range onto the whole steps of a QProgressBar. The setters keep the value
 * inside the range as they change it, then Repaint turns its position into a step count.
 */
#include "app/toolkit/ProgressBar.h"

#include <algorithm>
#include <cmath>

#include <QProgressBar>

namespace velnoria::ui {

namespace {
// The Qt bar counts in whole steps; this many make up the full bar.
constexpr int kSteps = 10000;
}  // namespace

ProgressBar::ProgressBar(Control& parent, const Twips& rect) : Control(new QProgressBar(parent.Widget())) {
    Place(rect);
    auto* bar = static_cast<QProgressBar*>(Widget());
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setRange(0, kSteps);
    Repaint();
}

void ProgressBar::SetMin(float min) {
    min_ = min;
    value_ = std::max(value_, min_);
    Repaint();
}

void ProgressBar::SetMax(float max) {
    max_ = max;
    value_ = std::min(value_, max_);
    Repaint();
}

void ProgressBar::SetValue(float value) {
    // NaN passes through std::clamp unchanged and has no step to round to, so the old value stays.
    if (std::isnan(value)) return;
    // std::clamp needs its lower bound first, and the two setters allow a minimum above the
    // maximum.
    value_ = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
    Repaint();
}

void ProgressBar::Repaint() {
    const float span = max_ - min_;
    // An empty or reversed range shows an empty bar and avoids dividing by zero. With 0 to 100 and
    // value 25, the part is 0.25, which is step 2500.
    const float part = span > 0.0f ? (value_ - min_) / span : 0.0f;
    static_cast<QProgressBar*>(Widget())->setValue(static_cast<int>(std::lround(part * kSteps)));
}

}  // namespace velnoria::ui
