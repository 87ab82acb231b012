/*
 * Converts between MIDI note numbers, names and frequencies in equal temperament, twelve steps to
 * an octave.
 */
#include "analysis/pitch.h"

#include <cmath>

namespace velnoria::analysis {

std::string NoteName(int midi) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The second modulo keeps negative notes in range: -1 gives 11, named "B-2".
    const int pc = ((midi % 12) + 12) % 12;
    const int octave = (midi - pc) / 12 - 1;
    return std::string(kNames[pc]) + std::to_string(octave);
}

double NoteHz(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }

double MidiOfHz(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

}  // namespace velnoria::analysis
