// velnoria --import-loops LABELS SONG and --list-loops SONG: the song
// library from the command line, with no window and no sound device.
#pragma once

#include <cstdio>
#include <string>

namespace velnoria {

// Adds the loops of the label file `labels` to the memory of `song` (known by
// its content, as the window knows it) in the user's song library; labels
// that mark a point or lie past the song's end make no loop. Returns 0; a
// label file, song or library that cannot be read or written: one line on
// `err`, and 1. A library moved aside as damaged is told on `err` too.
int RunImportLoopsCommand(const std::string& labels, const std::string& song, std::FILE* err = stderr);

// Prints the loops of `song` on `out` as a label file (nothing for a song
// the library does not know) and returns 0; a song or library that cannot be
// read: one line on `err`, and 1.
int RunListLoopsCommand(const std::string& song, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
