/*
 * Keeps an A-B loop as frame numbers and converts them to and from whole seconds. Points are
 * stored as given and clamped to the track only in at(). Passes come from passDone() directly or
 * from the engine's running total, and both routes call onPass if it is set.
 */
#include "transport/ABLoop.h"

#include <algorithm>
#include <cmath>

namespace velnoria {

void ABLoop::load(FramePos length, std::uint32_t rate, std::int32_t endSeconds) {
    if (rate == 0) {
        unload();
        return;
    }
    loaded_ = true;
    length_ = std::max<FramePos>(length, 0);
    rate_ = rate;
    endSeconds_ = endSeconds;
    a_ = 0;
    b_ = length_;
    passes_ = 0;
    engineReturns_ = 0;
}

void ABLoop::unload() {
    loaded_ = false;
    passes_ = 0;
    engineReturns_ = 0;
}

FramePos ABLoop::at(LoopPoint p) const {
    if (!loaded_) return 0;
    return std::clamp<FramePos>(raw(p), 0, length_);
}

void ABLoop::place(LoopPoint p, FramePos frame) {
    (p == LoopPoint::A ? a_ : b_) = frame;
    passes_ = 0;
}

std::int32_t ABLoop::seconds(LoopPoint p) const {
    const FramePos frame = raw(p);
    if (rate_ != 0 && frame == length_) return endSeconds_;
    if (frame % unit() == 0) return static_cast<std::int32_t>(frame / unit());
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(frame) / unit()));
}

void ABLoop::setSeconds(LoopPoint p, std::int32_t seconds) {
    // The end second stands for the exact end: with length 4432050 at 44100 Hz (100.5 s) and
    // endSeconds 100, B = 100 stores 4432050, keeping the last half second.
    const bool end = rate_ != 0 && p == LoopPoint::B && seconds == endSeconds_;
    place(p, end ? length_ : static_cast<FramePos>(seconds) * unit());
}

bool ABLoop::finerThanSeconds() const {
    if (!loaded_) return false;
    // B at the track's end counts as whole even when the length is no multiple of the rate.
    const bool bWhole = b_ == length_ || b_ % rate_ == 0;
    return a_ % rate_ != 0 || !bWhole;
}

double ABLoop::secondsAt(FramePos frame) const { return rate_ == 0 ? 0.0 : static_cast<double>(frame) / rate_; }

std::optional<FrameRange> ABLoop::frameExact() const {
    if (!finerThanSeconds() || b() >= length_) return std::nullopt;
    return FrameRange{a(), b()};
}

bool ABLoop::pastB(FramePos heard) const { return frameExact().has_value() && heard >= b(); }

void ABLoop::passDone() {
    ++passes_;
    if (onPass) onPass();
}

void ABLoop::engineReturns(std::uint64_t total) {
    // The total is cumulative: going from 2 to 5 reports three passes, a lower total none.
    while (engineReturns_ < total) {
        ++engineReturns_;
        passDone();
    }
    engineReturns_ = total;
}

}  // namespace velnoria
