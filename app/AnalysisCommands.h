// velnoria --beats, --chords, --key, --notes, --melody and --melody-notes: what a song's sound says of its
// music, found with no window and no sound device, on the calling thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "engine/velnoria.h"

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

// Prints the melody of `part` of the song (off: all of it) on `out`, a line
// every 10 ms from the start: "TIME<TAB>HZ", the time in seconds and the
// frequency in Hz with two decimals each, 0 where no note is heard; returns
// 0. A song that cannot be read: one line on `err`, and 1.
int RunMelodyCommand(const std::string& path, const engine::PartSetting& part, std::FILE* out = stdout,
                     std::FILE* err = stderr);

// What --melody-notes writes, by the file's extension in any case: ".mid" or
// ".midi" a standard MIDI file, ".txt" or ".lab" a label file of the notes
// ("START<TAB>END<TAB>NOTE", NOTE as A4, C#5); nothing for another name.
enum class MelodyNotesFormat { Midi, Labels };
std::optional<MelodyNotesFormat> MelodyNotesFormatOf(const std::string& path);

// Saves the notes of the melody of `part` of the song to `output` (whole or
// not at all), in the format its name asks for; returns 0. A song that
// cannot be read or a file that cannot be written: one line on `err`, and 1;
// `output` naming the song itself, or no format: one line, and 2.
int RunMelodyNotesCommand(const std::string& path, const std::string& output, const engine::PartSetting& part,
                          std::FILE* err = stderr);

// Prints the notes played on `out` as a label file, a line for each:
// "START<TAB>END<TAB>NOTE" with the note as its name and octave ("A4",
// "C#5"), in order of start; returns 0. A song that cannot be read: one line
// on `err`, and 1.
int RunNotesCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
