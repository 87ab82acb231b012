// velnoria --chord-sheet OUT FILE: the song's chord sheet (practice/
// ChordSheet.h) written with no window and no sound device: its chords as
// found in its sound, at its own pitch, in rows of four bars, with the
// loops it has named in the song library as its sections; as PDF when OUT
// ends in ".pdf", else as ChordPro text.
//
// The PDF needs Qt's type and PDF writer, which this target does not link:
// the program hands in the writer (practice::WriteChordSheetPdfAlone, which
// draws on Qt's offscreen platform), so that the command still needs no display.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "engine/result.h"
#include "practice/ChordSheet.h"

namespace velnoria {

// Writes a sheet to a path as a PDF: the pages written, or the error.
using SheetPdfWriter = std::function<engine::Result<int>(const practice::ChordSheet&, const std::string&)>;

// Whether `path` names a PDF (its extension ".pdf", in any case).
bool IsPdfName(const std::string& path);

// The sheet of `song` as it is written (its title the file's name without
// its extension); a song that cannot be read: the error. A song library that
// cannot be read leaves the sheet without sections, said on `err`.
engine::Result<practice::ChordSheet> SongChordSheet(const std::string& song, std::FILE* err = stderr);

// Writes the sheet of `song` to `out` (`pdf` for a PDF name) and returns 0; a
// song that cannot be read or an OUT that cannot be written: one line on
// `err`, and 1.
int RunChordSheetCommand(const std::string& out, const std::string& song, const SheetPdfWriter& pdf,
                         std::FILE* err = stderr);

}  // namespace velnoria
