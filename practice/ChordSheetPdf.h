// The chord sheet (ChordSheet.h) printed to PDF through Qt's own PDF writer:
// A4 upright, the title, the key and the tempo on top; each part's name over
// its rows; a row of four bars a line, each bar between bar lines with its
// number small in its corner and its chords side by side. A part's name never
// ends a page alone, and a page after the first carries the title small, with
// its page's number of the pages.
//
// The writing needs a QGuiApplication (for the type): WriteChordSheetPdf runs
// in the window's, and WriteChordSheetPdfAlone, for the command line, makes
// one of its own on the offscreen platform while it writes, so that no
// display is needed.
//
// Window thread, or a program with no QGuiApplication yet (Alone).
#pragma once

#include <string>

#include "engine/result.h"
#include "practice/ChordSheet.h"

namespace velnoria::practice {

// Writes `sheet` to `path` as a PDF, whole or not at all (through a temporary
// file beside it); the pages written, or Failure::CannotWrite naming the file.
engine::Result<int> WriteChordSheetPdf(const ChordSheet& sheet, const std::string& path);

// The same with no QGuiApplication running: one of its own, offscreen, for
// the while (Qt's own words on the way are not printed).
engine::Result<int> WriteChordSheetPdfAlone(const ChordSheet& sheet, const std::string& path);

}  // namespace velnoria::practice
