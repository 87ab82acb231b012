#include "practice/TimeAxis.h"

#include <algorithm>
#include <cmath>

namespace velnoria::practice {

void TimeAxis::setSong(std::int64_t length, std::uint32_t rate) {
    length_ = rate == 0 ? 0 : std::max<std::int64_t>(length, 0);
    rate_ = rate;
}

void TimeAxis::centreOn(std::int64_t point, std::int64_t heard) {
    point_ = point;
    heard_ = heard;
}

void TimeAxis::hold() {
    heldFrom_ = from();
    held_ = true;
}

std::int64_t TimeAxis::from() const {
    if (whole() || rate_ == 0) return 0;
    if (held_) return heldFrom_;
    return centre() - static_cast<std::int64_t>(seconds_ * rate_ / 2);
}

std::int64_t TimeAxis::to() const {
    if (whole()) return std::max<std::int64_t>(length_, 1);
    return from() + static_cast<std::int64_t>(seconds_ * rate_);
}

double TimeAxis::toPixel(std::int64_t frame) const {
    const double span = std::max<double>(static_cast<double>(to() - from()), 1.0);
    return static_cast<double>(frame - from()) / span * width_;
}

std::int64_t TimeAxis::toFrame(double x) const {
    // A view narrower than a pixel is taken as one pixel wide.
    const double w = std::max(width_, 1.0);
    const double f = from() + (x / w) * static_cast<double>(to() - from());
    return static_cast<std::int64_t>(std::llround(f));
}

bool TimeAxis::shows(std::int64_t frame, double margin) const {
    const double x = toPixel(frame);
    return x >= -margin && x <= width_ + margin;
}

}  // namespace velnoria::practice
