// What the media-player interface (MPRIS 2, app/desktop/MprisService.h) sees
// of the window and does to it, in plain C++: the keyboard's media keys and
// the desktop's sound menu reach the window through here.
//
// Its commands act as the window's own controls do: play, pause and stop as
// the Play button (the count-in included), a new position as a release of the
// position slider (held within A to B), a file as one chosen in the open
// dialog. With no file loaded, play, pause, stop and seeking do nothing.
// Everything runs on the window's thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/velnoria.h"

namespace velnoria {
class frmTempo;
}

namespace velnoria::desktop {

class MprisPlayer {
public:
    // `frm` must outlive this object.
    explicit MprisPlayer(frmTempo& frm);

    // ---- org.mpris.MediaPlayer2
    void Raise();
    void Quit();

    // ---- org.mpris.MediaPlayer2.Player
    void PlayPause();
    void Play();   // only when not playing or counting in
    void Pause();  // only when playing or counting in: stops, as the Play button does
    void Stop();   // the same
    // There is only the one track: does nothing.
    void Next();
    // Moves the position by `offset` microseconds (any offset: the sum
    // saturates), to the start at the most; past the end of the track it acts
    // as Next, which does nothing.
    void Seek(std::int64_t offset);
    // Moves the position to `position` microseconds of the track `trackId`;
    // ignored for another track, or for a position before the start or past
    // the end.
    void SetPosition(const std::string& trackId, std::int64_t position);
    // A file:// URL opens as a file chosen in the open dialog; others are
    // ignored. Its path is taken byte for byte (LocalFile.h). The interface
    // itself runs this from the event loop after the caller has its answer
    // (MprisService::OpenUri).
    void OpenUri(const std::string& uri);

    bool Loaded() const;
    // What is heard: "Playing" while playing, otherwise "Stopped" (a stop
    // returns to A, so there is no pause to resume from), and "Paused" when
    // the song waits to be heard, the position standing still: while the
    // count-in runs (the song comes in by itself at its end), and while the
    // sound output waits for its sound server (until the server is back).
    std::string PlaybackStatus() const;
    // An object path naming the loaded track, new with every load; the
    // interface's "no track" path while nothing is loaded.
    std::string TrackId() const;
    // The title of the loaded track (its tag, else its file name), its
    // artist (its tag; empty without one), its path and its length in
    // microseconds; empty and 0 while nothing is loaded.
    std::string Title() const;
    std::string Artist() const;
    std::string Path() const;
    std::int64_t Length() const;
    // The position heard, in microseconds of the track.
    std::int64_t Position() const;
    // Playing speed: 1.0 at tempo 0, 0.4 at tempo -60.
    double Rate() const;
    // Whether the stream itself is playing (not stopped, not counting in).
    bool StreamPlaying() const;

    static constexpr double kMinimumRate = 0.4;
    static constexpr double kMaximumRate = 1.0;
    static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

private:
    // What a press of the Play button does, when it is enabled.
    void PressPlay();
    // What a release of the position slider at `position` microseconds does.
    void ReleasePositionAt(std::int64_t position);

    // The loaded track's tags, read once for each track.
    const engine::SongTags& Tags() const;

    frmTempo& frm_;
    mutable std::string tagsOf_;  // the TrackId they were read for
    mutable engine::SongTags tags_;
};

}  // namespace velnoria::desktop
