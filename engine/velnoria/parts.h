// The engine's parts: which part of the song is heard: a place in the stereo
// picture, a range of notes, or the voice taken away. Part of
// engine/velnoria.h, which says which thread may make each call and how every
// call fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// Which part of the song is heard: what lies in a range of the stereo
// picture and of frequency is kept, the rest lowered to `restDb`. Written as
// text (the command line, the song library) by items joined by commas:
//   voice-away     takes away what sits in the centre above about 150 Hz,
//                  keeping everything else, bass and kick included
//   centre         keeps only what sits in the centre
//   pan=FROM..TO   keeps what sits between FROM and TO (-1 hard left .. +1
//                  hard right)
//   band=LO..HI    keeps LO .. HI Hz
//   rest=DB        how loud everything else stays, -60 .. 0 dB (default -60)
// "off" (or nothing) is the whole song as it is.
struct PartSetting {
    static constexpr float kCentreHalfWidth = 0.15f;  // "centre": pan -0.15 .. +0.15
    static constexpr float kVoiceAwayHz = 150.0f;     // "voice-away" leaves what lies below
    static constexpr float kDefaultRestDb = -60.0f;

    bool voiceAway = false;
    std::optional<std::pair<float, float>> pan;   // kept: FROM .. TO, within -1 .. +1
    std::optional<std::pair<float, float>> band;  // kept: LO .. HI Hz
    float restDb = kDefaultRestDb;

    // Anything taken away at all.
    bool on() const { return voiceAway || pan.has_value() || band.has_value(); }
    bool operator==(const PartSetting&) const = default;
};

// The setting written as text; Failure::BadSetting with a line naming the
// item that cannot be read. Any thread.
Result<PartSetting> ParsePartSetting(std::string_view text);
// The text that reads back as `setting` ("off" for none).
std::string PartSettingText(const PartSetting& setting);

// The part of a tempo stream's song that is heard. A change goes on from what
// is heard a few tens of milliseconds ahead, crossfaded in as a new tempo is;
// positions and the loop stay exact to the frame (the filter's latency is
// made up for). Off (the default) is the song untouched, bit for bit. Window
// thread, at once; Failure::NotATempoStream when `handle` is not one.
Status SetPart(DWORD handle, const PartSetting& part);

}  // namespace velnoria::engine
