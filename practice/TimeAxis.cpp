/*
 * Turns frames of the song into pixels and back, with every conversion resting on from() and to().
 * A window's left edge is worked out afresh from its centre, the panned offset and half its span,
 * unless it is held, when a stored edge is used. Zooming and panning therefore change the offset
 * or the held edge, whichever is in force.
 */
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
    // Read before held_ is set, since from() would otherwise answer with the edge of an earlier
    // hold.
    heldFrom_ = from();
    held_ = true;
}

std::int64_t TimeAxis::from() const {
    if (whole() || rate_ == 0) return 0;
    if (held_) return heldFrom_;
    // Not held within the song: a 10 s window centred on frame 0 at 44100 Hz starts at -220500.
    return centre() + offset_ - static_cast<std::int64_t>(seconds_ * rate_ / 2);
}

void TimeAxis::zoom(double factor, double x) {
    if (whole() || rate_ == 0 || !(factor > 0.0)) return;
    // Taken while seconds_ is still the old span; afterwards x would fall on another frame.
    const std::int64_t anchor = toFrame(x);
    const double w = std::max(width_, 1.0);
    const double song = static_cast<double>(length_) / rate_;
    const double widest = std::max(song, seconds_);
    // Capped at widest, as std::clamp needs its lower bound no higher than its upper one.
    const double finest = std::min(kFinestSecondsPerPixel * w, widest);
    seconds_ = std::clamp(seconds_ * factor, finest, widest);
    // The anchor's frame back at x: from = anchor - x / w of the new span.
    const std::int64_t span = static_cast<std::int64_t>(seconds_ * rate_);
    // With a width of 800, x at 200 and a new span of 220500 frames, the left edge lies 55125
    // frames before the anchor.
    const std::int64_t from = anchor - static_cast<std::int64_t>(std::llround(x / w * static_cast<double>(span)));
    if (held_) {
        heldFrom_ = from;
    } else {
        // The sum in from() solved for offset_, with the same truncated half span, so that from()
        // gives exactly this edge.
        offset_ = from - (centre() - static_cast<std::int64_t>(seconds_ * rate_ / 2));
    }
}

void TimeAxis::pan(double pixels) {
    if (whole() || rate_ == 0) return;
    const double w = std::max(width_, 1.0);
    const auto frames = static_cast<std::int64_t>(std::llround(pixels / w * static_cast<double>(to() - from())));
    if (held_) {
        heldFrom_ += frames;
    } else {
        offset_ += frames;
    }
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
