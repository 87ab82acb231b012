// The engine's click: a tick on each of the song's beats, mixed in as it is
// heard. Part of engine/velnoria.h, which says which thread may make each call
// and how every call fails.
#pragma once

#include <vector>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// A click on the song's beats, to play in time with: a short tick on each
// beat, higher on the accented ones (the bar's first), mixed into a tempo
// stream after the stretcher, so that it falls on the beats as they are
// heard at any tempo, on every pass of the loop and after every seek.
// Slowed, it comes where the stretcher sounds the beat's attack, which is a
// little before the beat's own place in time (about 6 ms for each unit the
// time is stretched by: 9 ms at 40 %). Only beats of the song heard tick:
// none in a count-in's silence, none from the loop's 5 ms fade before its
// end on (a beat at the end is heard as the one at its start, if there is
// one there).
// `seconds`: the beats in seconds of the song (any order; negative or not
// finite ones left out); `accents`: which of them are accented, by index
// (shorter: the rest are not). Replaces the beats given before. Window
// thread, at once; Failure::NotATempoStream when `handle` is not one.
Status SetClickBeats(DWORD handle, const std::vector<double>& seconds, const std::vector<bool>& accents);
// How loud the click is: 0 (off, the default: the stream as without it, bit
// for bit) to 1 (its ticks peak at -6 dBFS, the accented ones at -4.4).
Status SetClickVolume(DWORD handle, float volume);
// A short tone of `hz` (a note clicked, at the pitch it is heard): 0.6 s, a
// sine with two harmonics that fades away, at `volume` 0 to 1 (as the
// click's), mixed into what `handle` gives after the stretcher, whether it
// plays or not; a new one replaces the one sounding. Window thread, at once;
// Failure::NotATempoStream when `handle` is not one, Failure::BadSetting for
// a frequency not from 20 Hz to half the output's rate or a volume not 0 to 1.
Status PlayTone(DWORD handle, double hz, float volume);

}  // namespace velnoria::engine
