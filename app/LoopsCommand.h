// velnoria --import-loops LABELS SONG and --list-loops SONG: the song
// library from the command line, with no window and no sound device.
#pragma once

#include <cstdio>
#include <string>

#include "practice/SongLibrary.h"

namespace velnoria {

// Adds the loops of the label file `labels` to the memory of `song` (known by
// its content, as the window knows it) in the user's song library; labels
// that mark a point or lie outside the song make no loop, one running past
// its end is cut there, and a loop the song already has is not added again.
// Says so in one line on `out` (ImportReportLine) and returns 0; a label
// file, song or library that cannot be read or written: one line on `err`,
// and 1. A library moved aside as damaged is told on `err` too.
int RunImportLoopsCommand(const std::string& labels, const std::string& song, std::FILE* out = stdout,
                          std::FILE* err = stderr);
// "3 loops added, 1 already there, 1 cut at the song's ends, 2 outside the
// song, 1 point label skipped" (the parts that are not 0, but for the first).
std::string ImportReportLine(const practice::ImportReport& report);

// Prints the loops of `song` on `out` as a label file (nothing for a song
// the library does not know) and returns 0; a song or library that cannot be
// read: one line on `err`, and 1.
int RunListLoopsCommand(const std::string& song, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
