/*
 * Applies the rules for a change of song and turns seconds and milliseconds into frames, leaving
 * the points themselves to `loop_`. A new song comes in through load(), or through songChanged()
 * when the loop's owner has loaded it already. Either way the loop must hold the new song first,
 * because setMusic() works out the bars from its rate and length.
 */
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
    const std::int64_t length = std::max<std::int64_t>(lengthFrames, 0);
    loop_.load(length, rate, static_cast<std::int32_t>(std::nearbyint(static_cast<double>(length) / rate)));
    songChanged();
}

void PracticeSession::unload() {
    loop_.unload();
    selected_ = Point::A;
    songCents_.reset();
    setMusic(std::nullopt);
}

void PracticeSession::songChanged() {
    selected_ = Point::A;
    songCents_.reset();  // the song's own correction and its music went with it
    setMusic(std::nullopt);
    if (trainer_.on()) trainer_.start();
}

void PracticeSession::setMusic(std::optional<SongMusic> music) {
    music_ = std::move(music);
    ++musicChanges_;
    bars_ = music_ ? SongBars(music_->beats, rate(), length()) : SongBars();
}

void PracticeSession::setCents(double cents) {
    // With 5 cents by hand and -12 for the song, setCents(-10) changes the song's alone; 5 is in
    // force again after songChanged().
    if (songCents_) {
        songCents_ = HeldCents(cents);
    } else {
        handCents_ = HeldCents(cents);
    }
}

void PracticeSession::setHandCents(double cents) { handCents_ = HeldCents(cents); }

void PracticeSession::setSongCents(std::optional<double> cents) {
    songCents_ = cents ? std::optional<double>(HeldCents(*cents)) : std::nullopt;
}

std::int64_t PracticeSession::clampToSong(std::int64_t frame) const {
    return std::clamp<std::int64_t>(frame, 0, length());
}

std::int64_t PracticeSession::set(Point p, std::int64_t frame) { return loop_.move(p, frame); }

std::int64_t PracticeSession::nudge(int milliseconds) { return set(selected_, at(selected_) + framesIn(milliseconds)); }

void PracticeSession::takeWholeSeconds(std::int32_t aSeconds, std::int32_t bSeconds, bool bAtEnd) {
    if (!loaded()) return;
    // Widened before multiplying, so that a negative second stays negative and is clamped to 0
    // instead of wrapping round as unsigned.
    loop_.place(Point::A, clampToSong(static_cast<std::int64_t>(aSeconds) * rate()));
    loop_.place(Point::B, bAtEnd ? length() : clampToSong(static_cast<std::int64_t>(bSeconds) * rate()));
}

// 10 ms at 22050 frames a second is 220.5 frames, taken as 220; -10 ms gives -220.
std::int64_t PracticeSession::framesIn(int milliseconds) const {
    // A half frame goes to the even neighbour, as every rounding of the window.
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(milliseconds) * rate() / 1000.0));
}

}  // namespace velnoria::practice
