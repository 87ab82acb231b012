// Beats and bars of a piece of music, found from its sound alone.
//
// An onset detection function (the complex spectral difference, one value
// every 11.6 ms) is tracked for its tempo (comb-filtered periods, a Viterbi
// path through them, so that the tempo may drift but not jump), and beats are
// placed by dynamic programming on the attacks (the rise of the log
// spectrum; QM DSP's TempoTrackV2), from where the music starts to where it
// ends. The beats are then counted as a musician counts them: in dotted
// quarters, parted in three, where the attacks group in threes (6/8, 12/8);
// moved by half a beat where the low band (the kick, the bass) falls between
// them; halved, given the harmony, where the chords change only on every
// eighth beat of a fast pulse (the eighths of a slow song).
// The bar's first beat is where the spectrum changes most from beat to
// beat, over the bar lengths 4 and 3 (3 only where it stands out clearly
// more; QM DSP's DownBeat), and, given the harmony (PlaceBars), where the
// chord changes too.
//
// Plain C++: no engine, no widgets. Runs on any thread; takes seconds of CPU
// for a song of minutes, so callers run it on a worker.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velnoria::analysis {

struct BeatGrid {
    std::vector<double> times;   // each beat, in seconds from the start
    std::vector<int> beatInBar;  // each beat's place in its bar: 1 is the bar's first
    int beatsPerBar = 0;         // 2, 3 or 4; 0 when no beats were found
    int division = 2;            // the beat's parts: 2, or 3 in compound time (6/8: two beats of three)
    double bpm = 0;              // beats a minute: the median of the beats' spacing
    std::vector<double> change;  // how much the spectrum changes into each beat from the one before
    std::vector<double> low;     // the attacks of the low band (the kick, the bass) at each beat

    bool empty() const { return times.empty(); }
};

// The metre as a musician writes it: "4/4", "3/4", "6/8", "12/8"; empty
// for no beats.
std::string MetreName(const BeatGrid& grid);

// Finds the beats of a piece given block by block, keeping only what it
// measures of it (a value every 11.6 ms and the sound at about 2.8 kHz), so
// that an hour's song costs megabytes, not the song.
class BeatFinder {
public:
    // Mono audio at `rate` frames a second (8 kHz and up).
    explicit BeatFinder(double rate);
    ~BeatFinder();
    BeatFinder(const BeatFinder&) = delete;
    BeatFinder& operator=(const BeatFinder&) = delete;

    // The next `frames` of the piece.
    void push(const float* mono, std::size_t frames);
    // The grid of all that was pushed. A piece too short (under four
    // seconds) or too quiet for a beat gives an empty grid.
    BeatGrid finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The bars placed again with the harmony as well as the spectrum:
// `harmony[i]` is how much the chord changes into beat i (ChordFinder::
// changeAtBeats). Bars mostly start where the chord changes, while the
// spectrum also changes where a bass line or a pattern moves within the bar.
void PlaceBars(BeatGrid& grid, const std::vector<double>& harmony);

// The same for a whole piece at once.
BeatGrid FindBeats(const float* mono, std::size_t frames, double rate);

// The grid as a label file of points, a line for each beat:
// "TIME<TAB>TIME<TAB>BAR.BEAT", the time in seconds with six decimals, bars
// counted from 1 at the first bar start (beats before it belong to bar 0).
std::string BeatLabels(const BeatGrid& grid);

}  // namespace velnoria::analysis
