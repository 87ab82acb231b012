// The started window of the player tests with what the tests of the position
// poll, seeking and the A-B loop add: loading without the dialog, the
// stream's own position, dragging the position slider.
#pragma once

#include <cstdint>
#include <string>

#include "tests/audio/player_fixture.h"

namespace velnoria::testing {

class PositionTest : public PlayerTest {
protected:
    // Loads `path` as the open dialog leaves it: the path in CMD, then LoadFile.
    void Load(const std::string& path);
    // Loads `path` with the count-in box unticked, so that it plays at once.
    void LoadAndPlay(const std::string& path);

    // The stream's position in seconds of the song, as the engine reports it.
    double StreamSeconds() const;
    // The byte position the window seeks to for `seconds` of the song.
    QWORD BytesOf(std::int32_t seconds) const;
    bool StreamActive() const { return BASS_ChannelIsActive(frm->chan) != 0; }

    // A drag of the thumb to `value` ended by a release on the slider.
    void Drag(std::int32_t value);

    // The state of the play button: "停止中", "カウント中" or "再生中".
    std::string PlayCaption() const { return frm->Play.Caption(); }
};

}  // namespace velnoria::testing
