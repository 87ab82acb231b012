// Notes by name and frequency, as the note and melody finders tell them.
//
// Plain C++: no engine, no widgets.
#pragma once

#include <string>

namespace velnoria::analysis {

// The note's name with its octave, sharps for the black keys, as a musician
// writes it: "A4", "C#5", "F#2" (MIDI note numbers, 69 is A4).
std::string NoteName(int midi);
// The note's frequency in Hz at A440 (fractional notes between).
double NoteHz(double midi);
// The MIDI note of `hz`, as a real number (69 is A4 at 440 Hz).
double MidiOfHz(double hz);

}  // namespace velnoria::analysis
