// Standard MIDI files read back, as a test checks what was written: the
// header, the tempo and the notes of a file of one track.
#pragma once

#include <string>
#include <vector>

namespace velnoria::testsupport {

struct MidiNote {
    double start = 0;  // seconds, at the file's tempo
    double end = 0;
    int key = 0;
    int velocity = 0;
};

struct MidiRead {
    int format = -1, tracks = -1, division = -1;
    int tempo = -1;               // microseconds a quarter note; -1 for none
    std::vector<MidiNote> notes;  // in order of their starts
    bool ended = false;           // the track's end was read
    // Nothing else in the file: one track, its length right, only notes, the
    // tempo and the end in it, every note ended.
    bool whole = false;
};

MidiRead ReadMidi(const std::string& bytes);

}  // namespace velnoria::testsupport
