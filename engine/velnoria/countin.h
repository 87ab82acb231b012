// The engine's count-in: a count in the song's own tempo, played by the
// stream, the song in on the frame after it. Part of engine/velnoria.h, which
// says which thread may make each call and how every call fails.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// A count-in in the song's own tempo, played by the stream itself so that the
// song comes in on the frame: ticks (the click's sounds, higher on the
// accented ones) at given times from the count's start, and the song's first
// frame heard exactly `seconds` after it. The count starts after kLeadSeconds
// of silence, so that an output waking from rest (whose first few
// milliseconds may never be heard) sounds its first tick whole.

struct CountIn {
    double seconds = 0.0;       // from the play to the song's first frame
    std::vector<double> ticks;  // seconds from the play, each before `seconds`
    std::vector<bool> accents;  // by index (shorter: the rest are not)
    float volume = 0.5f;        // as SetClickVolume
    static constexpr std::size_t kMaxTicks = 32;
    static constexpr double kLeadSeconds = 0.1;
};

// As BASS_ChannelPlay(handle, FALSE) from a stop, with `count` before the
// song; a stream that already plays plays on (no count). The stream is
// active throughout: a stop ends the count, and a seek while it runs moves
// where the song comes in, not when. Errors: Failure::NotATempoStream;
// Failure::BadSetting (nothing played) for a count longer than two minutes,
// a tick outside it or not finite, or more than kMaxTicks ticks.
Status PlayAfterCount(DWORD handle, const CountIn& count);
// Seconds of the current play's count-in still to be heard, its lead
// included: 0 once the song is heard, after a stop, or with no count.
Result<double> CountInLeft(DWORD handle);
// Cuts the count-in short: the song comes in at once.
Status EndCountIn(DWORD handle);
// The count-in before each return of a loop that falls silent at its end
// (SetLoop without `wrap`), played by the stream itself so that the pulse
// runs on: from the output frame on which the loop's end is heard (no lead:
// the output runs), or where the beat after the last one before the end
// would be heard when the end lies before it (the click's beats,
// SetClickBeats, tell), its ticks at their times, and the loop's start heard
// `count.seconds` after it, the song held back meanwhile (the position at the
// start). Such a return is one of the loop's (LoopReturns), counted when its
// count begins. A stop or a seek ends the count. Replaces the one given
// before; none (the default): the stream falls silent at the loop's end, for
// the window to return. Errors as PlayAfterCount (nothing changed).
Status SetReturnCount(DWORD handle, const std::optional<CountIn>& count);

}  // namespace velnoria::engine
