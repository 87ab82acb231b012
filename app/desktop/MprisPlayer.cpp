#include "app/desktop/MprisPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/desktop/LocalFile.h"
#include "app/frmTempo.h"
#include "engine/velnoria.h"

namespace velnoria::desktop {

namespace {

constexpr double kMicroseconds = 1e6;
// The all-ones value BASS returns when a position or length can't be had.
constexpr QWORD kNoPosition = static_cast<QWORD>(-1);

std::int64_t Microseconds(DWORD chan, QWORD bytes) {
    if (bytes == kNoPosition) return 0;
    const double seconds = BASS_ChannelBytes2Seconds(chan, bytes);
    // Written as a negation so that a NaN gives 0 too, as does a negative result, the sign of an
    // error in BASS.
    if (!(seconds > 0)) return 0;
    return static_cast<std::int64_t>(std::llround(seconds * kMicroseconds));
}

}  // namespace

MprisPlayer::MprisPlayer(frmTempo& frm) : frm_(frm) {}

void MprisPlayer::Raise() { frm_.BringToFront(); }

void MprisPlayer::Quit() { frm_.Unload(); }

void MprisPlayer::PressPlay() {
    // Play_Click() is called directly, so the enabled state that would stop a real click has to be
    // tested here.
    if (frm_.Play.Enabled()) frm_.Play_Click();
}

void MprisPlayer::PlayPause() { PressPlay(); }

void MprisPlayer::Play() {
    // The button toggles: without this test a second Play would stop the song.
    if (frm_.isPlaying == kFalse) PressPlay();
}

void MprisPlayer::Pause() {
    if (frm_.isPlaying != kFalse) PressPlay();
}

void MprisPlayer::Stop() { Pause(); }

void MprisPlayer::Next() {
    // There is no next track: nothing happens.
}

void MprisPlayer::Seek(std::int64_t offset) {
    if (!Loaded()) return;
    // Any offset, however large: the sum saturates.
    std::int64_t target = 0;
    if (__builtin_add_overflow(Position(), offset, &target))
        target = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    // Beyond the end a seek is a step to the next track.
    if (target > Length()) {
        Next();
        return;
    }
    ReleasePositionAt(std::max<std::int64_t>(target, 0));
}

void MprisPlayer::SetPosition(const std::string& trackId, std::int64_t position) {
    if (!Loaded() || trackId != TrackId()) return;
    if (position < 0 || position > Length()) return;
    ReleasePositionAt(position);
}

void MprisPlayer::ReleasePositionAt(std::int64_t position) {
    // The user has the thumb in hand: the hand wins.
    if (frm_.seeking != kFalse) return;
    ui::Slider& slider = frm_.sldPosition;
    // The slider works in whole seconds, so microseconds are rounded, an exact half to the even
    // neighbour: 2 500 000 gives 2, 3 500 000 gives 4.
    const double seconds = std::nearbyint(static_cast<double>(position) / kMicroseconds);
    // Clamped while still a double, since a huge position would not fit the cast to 32 bits.
    const double held = std::clamp(seconds, static_cast<double>(slider.Min()), static_cast<double>(slider.Max()));
    slider.SetValue(static_cast<std::int32_t>(held));
    constexpr std::int16_t kLeftButton = 1;
    frm_.sldPosition_MouseUp(kLeftButton, 0, 0.0f, 0.0f);
}

void MprisPlayer::OpenUri(const std::string& uri) {
    if (const std::optional<std::string> path = LocalFileOfUrl(uri)) frm_.OpenFile(*path);
}

bool MprisPlayer::Loaded() const { return frm_.fileLoaded != kFalse; }

std::string MprisPlayer::PlaybackStatus() const {
    if (frm_.isPlaying == kFalse) return "Stopped";
    // Counting in: the song waits where it comes in, none of it heard yet.
    if (frm_.Timer1.Enabled()) return "Paused";
    // Without a sound server that plays nothing is heard: the song waits
    // where it stood.
    return engine::OutputWaiting() ? "Paused" : "Playing";
}

std::string MprisPlayer::TrackId() const {
    // A handle is never given to two streams, so each load names a new track.
    if (!Loaded()) return kNoTrack;
    return "/org/velnoria/track/" + std::to_string(frm_.chan);
}

const engine::SongTags& MprisPlayer::Tags() const {
    const std::string track = TrackId();
    if (track != tagsOf_) {
        tags_ = Loaded() ? engine::ReadSongTags(frm_.CMD.FileName()) : engine::SongTags{};
        tagsOf_ = track;
    }
    return tags_;
}

std::string MprisPlayer::Title() const {
    if (!Loaded()) return {};
    const std::string& tagged = Tags().title;
    return tagged.empty() ? frm_.GetFileName(frm_.CMD.FileName()) : tagged;
}

std::string MprisPlayer::Artist() const { return Loaded() ? Tags().artist : std::string(); }

std::string MprisPlayer::Path() const { return Loaded() ? frm_.CMD.FileName() : std::string(); }

std::int64_t MprisPlayer::Length() const {
    return Loaded() ? Microseconds(frm_.chan, BASS_ChannelGetLength(frm_.chan)) : 0;
}

std::int64_t MprisPlayer::Position() const {
    return Loaded() ? Microseconds(frm_.chan, BASS_ChannelGetPosition(frm_.chan)) : 0;
}

double MprisPlayer::Rate() const {
    if (!Loaded()) return kMaximumRate;
    const float ratio = BASS_FX_TempoGetRateRatio(frm_.chan);
    return ratio > 0.0f ? static_cast<double>(ratio) : kMaximumRate;
}

bool MprisPlayer::StreamPlaying() const { return Loaded() && BASS_ChannelIsActive(frm_.chan) == BASS_ACTIVE_PLAYING; }

}  // namespace velnoria::desktop
