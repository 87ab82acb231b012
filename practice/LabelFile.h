// Label files: the plain-text label tracks that audio editors and analysers
// read and write, one label a line: start and end in seconds with decimals,
// then the name, separated by tabs. Loops travel between players, editors and
// people this way.
//
// Reading takes LF and CRLF line ends, a UTF-8 byte-order mark, blank lines,
// the editors' frequency lines (those beginning with a backslash) and lines
// with no name; anything else that is not a label refuses the whole file with
// the number of its line, so that a wrong file adds nothing. Numbers are read
// and written with a point for the decimals, whatever the locale.
//
// Writing gives each label its one whole line, whatever its name holds: a
// control character in a name (a tab, a line end, a NUL, any other below
// 0x20, and DEL) becomes a space, so that the file reads back as written,
// label for label. Reading keeps the tabs in a name (the rest of its line)
// and makes its other control characters spaces. The loops of
// the song library, and the beats and chords found in a song, are all written
// by FormatLabels.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/result.h"

namespace velnoria::practice {

struct Label {
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds; equal to start for a point label
    std::string name;
};

// The labels of a label file's text; Failure::BadSetting, its message naming
// the line, for a line that is not a label.
engine::Result<std::vector<Label>> ParseLabels(const std::string& text);
// The labels as a label file's text, one line each.
std::string FormatLabels(const std::vector<Label>& labels);
// A name as a label file holds it: its control characters as spaces (but
// its tabs, when `keepTabs`).
std::string LabelName(const std::string& name, bool keepTabs = false);
// FormatLabels to `out`, every byte of it, and flushed: false when it could
// not all be written.
bool PrintLabels(const std::vector<Label>& labels, std::FILE* out);

// The file at `path`: its labels, or the error naming the file
// (Failure::NoFile when it cannot be read).
engine::Result<std::vector<Label>> ReadLabelFile(const std::string& path);
// Writes `labels` to `path` whole or not at all (through a temporary file
// beside it); Failure::CannotWrite naming the file and the cause.
engine::Status WriteLabelFile(const std::string& path, const std::vector<Label>& labels);
// Writes `bytes` to `path` in the same way (a MIDI file of notes, say).
engine::Status WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace velnoria::practice
