// The song's chords as a musician reads them: each chord held, in frames of
// the song, named for what is heard (MusicNames.h); the chord heard at a
// frame and the one after it, for the panel's chord lanes; and the chord
// sheet of the song, its bars in rows of four with their chords, headed by
// the sections its named loops mark, with the key and the tempo on top,
// written as ChordPro text.
//
// Plain C++, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/music.h"
#include "engine/result.h"

namespace velnoria::practice {

class SongBars;

// A chord held, as heard.
struct HeardChord {
    std::int64_t start = 0;  // frames, [start, end)
    std::int64_t end = 0;
    std::string name;         // "Am", "B♭7" (never empty)
    std::size_t segment = 0;  // its place in the song's chord segments (SongMusic::chords)
    bool operator==(const HeardChord&) const = default;
};

// The chords of `music` at `rate` frames a second, `shift` semitones up, in
// the key's spelling; "no chord" is left out.
std::vector<HeardChord> HeardChords(const analysis::SongMusic& music, std::uint32_t rate, int shift);

// The chord heard at `frame` (nothing in a stretch of no chord, or outside
// the chords) and the next chord after it (after `frame`, when none is heard).
struct ChordsAt {
    std::optional<std::size_t> now;  // index in the list
    std::optional<std::size_t> next;
    bool operator==(const ChordsAt&) const = default;
};
ChordsAt ChordsAtFrame(const std::vector<HeardChord>& chords, std::int64_t frame);

// A named stretch of the song: a loop the musician named.
struct SheetSection {
    std::string name;
    std::int64_t a = 0;  // frames, [a, b)
    std::int64_t b = 0;
};

// What the sheet is made from.
struct SheetSource {
    std::string title;
    std::string key;  // as heard ("Em"); empty: none
    double bpm = 0;   // the song's own tempo; 0: none
    const SongBars* bars = nullptr;
    std::vector<HeardChord> chords;
    std::vector<SheetSection> sections;
    // Where the key changes (a bar's first frame) and to what, as heard.
    std::vector<std::pair<std::int64_t, std::string>> keyChanges = {};
};

// A bar of the sheet: its number (SongBars' count: 0 the pickup) and its
// chords in the order heard, each once in a row (none: no chord in it).
struct SheetBar {
    int number = 0;
    std::vector<std::string> chords;
    std::string key = {};  // the key from this bar on, where it changes here
    bool operator==(const SheetBar&) const = default;
};

// A part of the sheet: the name of the section it is (empty: none), and its
// bars in rows of at most four.
struct SheetPart {
    std::string name;
    std::vector<std::vector<SheetBar>> rows;
    bool operator==(const SheetPart&) const = default;
};

struct ChordSheet {
    static constexpr int kBarsPerRow = 4;
    std::string title;
    std::string key;
    int bpm = 0;
    std::vector<SheetPart> parts;
    // Every row of every part.
    std::size_t rows() const;
};

// The sheet of `source`: every bar from 1 to the last (and the pickup, bar
// 0, when a chord is heard in it). A bar's chords are those held for at
// least half a beat of it. A section heads the bars that start within it
// (from a quarter of a beat before its start); a later section starts where
// it starts, and bars no section holds make parts with no name. Each part
// begins a row of its own, and so does a bar where the key changes.
ChordSheet LayOutChordSheet(const SheetSource& source);

// The sheet as ChordPro: {title:}, {key:} and {tempo:} on top (braces
// and line ends in the names turned to what cannot end a directive), each
// part's name as {comment:}, a change of key as {key:} before its row, then a line for each row of bars, each bar its
// chords in brackets between bar lines: "| [C] | [G] [D] | [N.C.] | [Am] |".
std::string ChordProText(const ChordSheet& sheet);

// Writes `text` to `path` whole or not at all (through a temporary file
// beside it); Failure::CannotWrite naming the file and the cause.
engine::Status WriteSheetText(const std::string& path, const std::string& text);

// What a bar with no chord shows.
inline constexpr const char* kNoChordName = "N.C.";

}  // namespace velnoria::practice
