// What the musician corrects of the song's music where the finders got it
// wrong, and the corrections themselves as plain functions on the grid of
// beats and on the chords.
//
// The beats corrected replace the finder's grid whole (a grid is one thing:
// a tempo halved, a beat dragged, a bar moved are all the grid anew), and an
// empty grid corrected is "no beat": free music, with no click, no count-in
// in bars and no bars. The chords corrected are laid over the finder's,
// each over its own span, so that a chord put right stays right where the
// finders later find the others anew. The library keeps the corrections
// beside the finder's results, which a newer finder may replace; undone,
// the finder's are heard again.
//
// Plain C++: no engine, no widgets. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/music.h"

namespace velnoria::practice {

struct MusicCorrections {
    // The musician's beats in place of the finder's; an empty grid: no beat.
    std::optional<analysis::BeatGrid> beats;
    // The musician's chords, each over its span, over the finder's; rising
    // and apart.
    std::vector<analysis::ChordSegment> chords;

    bool empty() const { return !beats && chords.empty(); }
    bool freeMusic() const { return beats && beats->empty(); }
};

bool SameGrid(const analysis::BeatGrid& a, const analysis::BeatGrid& b);
bool operator==(const MusicCorrections& a, const MusicCorrections& b);

// The finder's music with the corrections on it: their beats in place of its
// own, their chords over its chords (cutting those they overlap).
analysis::SongMusic Corrected(const analysis::SongMusic& found, const MusicCorrections& corrections);

// ---- the beats (seconds; each gives the grid anew, its tempo measured again) ----

// Each beat's place in its bar counted again from beat `downbeat`, a bar's first.
void CountBarsFrom(analysis::BeatGrid& grid, std::size_t downbeat);
// The index of the grid's first bar start (0 with none).
std::size_t FirstDownbeat(const analysis::BeatGrid& grid);
// The beat nearest `seconds` (0 for no beats).
std::size_t NearestBeat(const analysis::BeatGrid& grid, double seconds);
// The tempo of the grid as its beats stand: beats a minute from the median spacing.
double MeasuredBpm(const analysis::BeatGrid& grid);

// Every other beat, keeping the bar starts' beats: at half the tempo.
analysis::BeatGrid HalfTempo(const analysis::BeatGrid& grid);
// A beat between every two, the last spacing once more after the last: at
// twice the tempo; the bars of as many beats as before, so half as long.
analysis::BeatGrid DoubleTempo(const analysis::BeatGrid& grid);
// The beat nearest `seconds` a bar's first, the bars around it counted from it.
analysis::BeatGrid DownbeatAt(const analysis::BeatGrid& grid, double seconds);
// `beatsPerBar` beats a bar (1 .. 12), each of `division` parts (2, or 3 in
// compound time: 6/8 is two beats of three), counted from the first bar start.
analysis::BeatGrid WithMetre(const analysis::BeatGrid& grid, int beatsPerBar, int division);
// Beat `beat` moved to `seconds`, the beats around it following smoothly
// (the nearer the more: the four on each side, less by a fifth each), the
// bars keeping their numbering. Held so that no beat passes its neighbour.
analysis::BeatGrid MoveBeat(const analysis::BeatGrid& grid, std::size_t beat, double seconds);
// The beats of a song `length` seconds long, placed from taps on its beats
// (`taps`, in seconds of the song, rising): the tempo the taps' straight
// line through them gives, their phase, the first tap a bar's first, bars
// of `beatsPerBar` beats of `division` parts. Nothing for fewer than four
// taps, or taps too uneven to be a tempo.
std::optional<analysis::BeatGrid> TappedGrid(const std::vector<double>& taps, double length, int beatsPerBar,
                                             int division);

// The metres offered: name ("3/4", "6/8") and beats a bar and division.
struct Metre {
    const char* name;
    int beatsPerBar;
    int division;
};
inline constexpr Metre kMetres[] = {{"2/4", 2, 2}, {"3/4", 3, 2}, {"4/4", 4, 2}, {"5/4", 5, 2},
                                    {"6/8", 2, 3}, {"9/8", 3, 3}, {"12/8", 4, 3}};

// ---- the chords ----

// A chord's name as musicians write it or as label files hold it: "G7",
// "C/E", "F#m7b5", "B♭maj7", "Am", "Dsus4", "N" (no chord), or "C:maj",
// "A:min/b3". Nothing for a name it cannot read, with why in the window's
// words (Japanese).
struct ChordName {
    std::optional<analysis::Chord> chord;
    std::string why;
};
ChordName ParseChordName(const std::string& name);

// The corrections with the chord at `seconds` (the segment of `music`, the
// music as corrected, that holds it) made `chord`. Nothing at `seconds`
// (before or after every chord): the corrections as they were.
MusicCorrections WithChordAt(const MusicCorrections& corrections, const analysis::SongMusic& music, double seconds,
                             const analysis::Chord& chord);
// The chords the finder thought next likeliest at `seconds`, its own first
// when the corrections changed it, never the chord now there.
std::vector<analysis::Chord> ChordAlternatives(const analysis::SongMusic& found, const analysis::SongMusic& corrected,
                                               double seconds);

// ---- label files ----

// The beats of a label file's text, as editors write them: Audacity's
// ("START<TAB>END<TAB>BAR.BEAT", as --beats writes) and Sonic Visualiser's
// ("TIME<TAB>LABEL" or "TIME,LABEL", or a time alone). A label "3.1" or
// "1" is a bar's first beat; without such labels the first beat is. Nothing,
// with the line in English, for a line it cannot read.
struct ReadGrid {
    std::optional<analysis::BeatGrid> grid;
    std::string why;
};
ReadGrid BeatsFromLabels(const std::string& text);
// The chords of a label file's text: segments (Audacity's "START<TAB>END<TAB>
// NAME") or points (Sonic Visualiser's "TIME<TAB>NAME", each chord held to
// the next, the last to `length`). Names as ParseChordName reads them.
struct ReadChords {
    std::optional<std::vector<analysis::ChordSegment>> chords;
    std::string why;
};
ReadChords ChordsFromLabels(const std::string& text, double length);

}  // namespace velnoria::practice
