/*
 * Keeps A and B as raw song frames and turns them into clamped frames, whole seconds or a
 * frame-exact range when they are read. Both setters store through place(), which restarts the
 * pass count. Passes come from passDone() directly or from the engine's running total. load() must
 * have given a rate before the frame readings mean anything.
 */
#include "loop/ABLoop.h"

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

// Length, rate and points stay, since seconds() reads them without asking loaded_.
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
    // engineReturns_ is left alone: the engine's total runs on when a point moves, and clearing it
    // would count old returns again.
    passes_ = 0;
}

FramePos ABLoop::minLength() const {
    if (!loaded_) return 0;
    const FramePos frames = static_cast<FramePos>(std::nearbyint(static_cast<double>(rate_) * kMinLengthMs / 1000.0));
    return std::clamp<FramePos>(frames, 1, std::max<FramePos>(length_, 1));
}

FramePos ABLoop::move(LoopPoint p, FramePos frame) {
    if (!loaded_) return 0;
    // A song too short for two distinct points keeps them where they are.
    if (length_ < 1) return at(p);
    const FramePos gap = std::min(minLength(), length_);
    frame = std::clamp<FramePos>(frame, 0, length_);
    FramePos a = this->a();
    FramePos b = this->b();
    if (p == LoopPoint::A) {
        // With a gap of 2205 and B at 10000, asking for 9000 puts A at 7795.
        a = std::min(frame, std::max<FramePos>(b - gap, 0));
        // B below A (from the window) and A pushed onto it: B makes room.
        if (b < a + gap) b = std::min(a + gap, length_);
        if (b < a + gap) a = b - gap;
    } else {
        b = std::max(frame, std::min<FramePos>(a + gap, length_));
        if (b < a + gap) a = std::max<FramePos>(b - gap, 0);
    }
    place(LoopPoint::A, a);
    place(LoopPoint::B, b);
    return at(p);
}

std::int32_t ABLoop::seconds(LoopPoint p) const {
    const FramePos frame = raw(p);
    // Tested before the division, as a song rarely ends on a whole second.
    if (rate_ != 0 && frame == length_) return endSeconds_;
    if (frame % unit() == 0) return static_cast<std::int32_t>(frame / unit());
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(frame) / unit()));
}

void ABLoop::setSeconds(LoopPoint p, std::int32_t seconds) {
    // At rate 44100, length 461000 and endSeconds 10, B set to 10 is stored as 461000, but A as
    // 441000.
    const bool end = rate_ != 0 && p == LoopPoint::B && seconds == endSeconds_;
    place(p, end ? length_ : static_cast<FramePos>(seconds) * unit());
}

bool ABLoop::finerThanSeconds() const {
    if (!loaded_) return false;
    const bool bWhole = b_ == length_ || b_ % rate_ == 0;
    return a_ % rate_ != 0 || !bWhole;
}

double ABLoop::secondsAt(FramePos frame) const { return rate_ == 0 ? 0.0 : static_cast<double>(frame) / rate_; }

std::optional<FrameRange> ABLoop::frameExact() const {
    if (!loaded_ || (!finerThanSeconds() && !toTheFrame_) || b() >= length_) return std::nullopt;
    return FrameRange{a(), b()};
}

bool ABLoop::pastB(FramePos heard) const { return frameExact().has_value() && heard >= b(); }

void ABLoop::passDone() {
    ++passes_;
    if (onPass) onPass();
}

void ABLoop::engineReturns(std::uint64_t total) {
    // From 3 to a total of 5, onPass runs twice; a smaller total counts nothing and becomes the
    // new base.
    while (engineReturns_ < total) {
        ++engineReturns_;
        passDone();
    }
    engineReturns_ = total;
}

}  // namespace velnoria
