// velnoria --beats, --chords, --key and --notes: what a song's sound says of its
// music, found with no window and no sound device, on the calling thread.
#pragma once

#include <cstdio>
#include <string>

namespace velnoria {

// Prints the beats on `out` as a label file of points, a line for each:
// "TIME<TAB>TIME<TAB>BAR.BEAT" (nothing for a song with no beat to find);
// returns 0. A song that cannot be read: one line on `err`, and 1.
int RunBeatsCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

// Prints the chords on `out` as a label file, a line for each chord held:
// "START<TAB>END<TAB>LABEL" with the label in the MIREX syntax ("C:maj",
// "A:min", "N" for no chord), from 0 to the song's end; returns 0. A song
// that cannot be read: one line on `err`, and 1.
int RunChordsCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

// Prints the key on `out`, one line: "G major", "E minor", or "none" for a
// song with no clear key; returns 0. A song that cannot be read: one line on
// `err`, and 1.
int RunKeyCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

// Prints the notes played on `out` as a label file, a line for each:
// "START<TAB>END<TAB>NOTE" with the note as its name and octave ("A4",
// "C#5"), in order of start; returns 0. A song that cannot be read: one line
// on `err`, and 1.
int RunNotesCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
