// A standard MIDI file of notes: type 0 (one track), 480 ticks a quarter
// note at one tempo of 120 a minute, so that a tick is 1/960 s and the notes
// sit at the times they were heard.
//
// Plain C++: no engine, no widgets. Any thread.
#pragma once

#include <string>
#include <vector>

#include "analysis/melody.h"

namespace velnoria::analysis {

inline constexpr int kMidiTicksPerQuarter = 480;
inline constexpr int kMidiMicrosecondsPerQuarter = 500000;  // 120 a minute

// The file's bytes: the tempo, then each note on channel 1 at velocity 100
// from its start to its end (an end and a start at the same tick, the end
// first), then the track's end.
std::string MidiFileOfNotes(const std::vector<MelodyNote>& notes);

}  // namespace velnoria::analysis
