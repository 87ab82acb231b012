#include "practice/PracticeSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "practice/FineTuning.h"

namespace velnoria::practice {

void PracticeSession::load(std::int64_t lengthFrames, std::uint32_t rate) {
    if (rate == 0) {
        unload();
        return;
    }
    rate_ = rate;
    length_ = std::max<std::int64_t>(lengthFrames, 0);
    a_ = 0;
    b_ = length_;
    selected_ = Point::A;
    passes_ = 0;
    if (trainer_.on()) trainer_.start();
}

void PracticeSession::unload() {
    PracticeSession none;
    none.trainer_ = trainer_;
    none.cents_ = cents_;
    *this = std::move(none);
}

void PracticeSession::setCents(double cents) { cents_ = HeldCents(cents); }

std::int64_t PracticeSession::clampToSong(std::int64_t frame) const {
    return std::clamp<std::int64_t>(frame, 0, length_);
}

std::int64_t PracticeSession::set(Point p, std::int64_t frame) {
    if (!loaded()) return 0;
    frame = clampToSong(frame);
    // A song too short for two distinct points keeps them where they are.
    if (length_ < 1) return at(p);
    if (p == Point::A) {
        a_ = std::min(frame, std::max<std::int64_t>(b_ - 1, 0));
        // B below A (from the window) and A pushed onto it: B moves on.
        if (b_ <= a_) b_ = std::min(a_ + 1, length_);
        if (b_ <= a_) a_ = b_ - 1;
    } else {
        b_ = std::max(frame, std::min<std::int64_t>(a_ + 1, length_));
        if (b_ <= a_) a_ = b_ - 1;
    }
    passes_ = 0;
    return at(p);
}

std::int64_t PracticeSession::nudge(int milliseconds) { return set(selected_, at(selected_) + framesIn(milliseconds)); }

void PracticeSession::takeWholeSeconds(std::int32_t aSeconds, std::int32_t bSeconds, bool bAtEnd) {
    if (!loaded()) return;
    a_ = clampToSong(static_cast<std::int64_t>(aSeconds) * rate_);
    b_ = bAtEnd ? length_ : clampToSong(static_cast<std::int64_t>(bSeconds) * rate_);
    passes_ = 0;
}

std::int32_t PracticeSession::wholeSeconds(Point p) const {
    if (!loaded()) return 0;
    return static_cast<std::int32_t>(std::nearbyint(seconds(at(p))));
}

bool PracticeSession::finerThanSeconds() const {
    if (!loaded()) return false;
    // B at the song's end is where the window puts it too.
    const bool bWhole = b_ == length_ || b_ % rate_ == 0;
    return a_ % rate_ != 0 || !bWhole;
}

std::int64_t PracticeSession::framesIn(int milliseconds) const {
    // A half frame goes to the even neighbour, as every rounding of the window.
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(milliseconds) * rate_ / 1000.0));
}

double PracticeSession::seconds(std::int64_t frame) const {
    return rate_ == 0 ? 0.0 : static_cast<double>(frame) / rate_;
}

}  // namespace velnoria::practice
