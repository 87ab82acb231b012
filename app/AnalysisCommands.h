// velnoria --beats, --chords and --key: what a song's sound says of its
// music, found with no window and no sound device, on the calling thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/beats.h"
#include "analysis/chords.h"
#include "analysis/key.h"

namespace velnoria {

// What AnalyseSong finds; what was not asked for stays empty.
struct SongMusic {
    analysis::BeatGrid beats;
    std::vector<analysis::ChordSegment> chords;
    std::optional<analysis::Key> key;
};

// What to find, or-ed together. The chords change on the beats, so asking for
// them finds the beats too.
enum SongFinding : unsigned { kFindBeats = 1, kFindChords = 2, kFindKey = 4 };

// Reads the song at `path` once, mixed to mono, and hands it to the finders
// asked for. A song that cannot be read: one line on `err`, and nothing.
std::optional<SongMusic> AnalyseSong(const std::string& path, unsigned findings, std::FILE* err = stderr);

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

}  // namespace velnoria
