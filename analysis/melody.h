// The melody of a piece: the pitch of the one line heard, every 10 ms, and
// the notes it is made of.
//
// Each 10 ms frame (about 25 ms of the sound at about 22 kHz) gives YIN's
// cumulative mean normalised difference; its dips are the frame's pitch
// candidates, each with the probability that it is the dip YIN would take,
// over a spread of thresholds (a beta distribution around 0.15), as in
// probabilistic YIN. A hidden Markov model of pitch states a tenth of a
// semitone apart, each voiced or not, is then decoded by Viterbi: the pitch
// moves a little from frame to frame, jumps rarely, and the voicing changes
// seldom, so that a single frame's octave error or gap does not show. The
// path is decided two seconds behind the sound, so that what is kept is the
// pitch found, not the model. Notes are the voiced stretches cut where the
// pitch settles on another semitone or the sound starts again.
//
// Plain C++: no engine, no widgets. Runs on any thread; takes about a
// second of CPU for a song of minutes, so callers run it on a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/pitch.h"

#include "practice/LabelFile.h"

namespace velnoria::analysis {

// One note of the melody.
struct MelodyNote {
    double start = 0;  // seconds from the start
    double end = 0;
    int midi = 0;   // the MIDI note (69 is A4)
    double hz = 0;  // the median frequency heard
    bool operator==(const MelodyNote&) const = default;
};

struct Melody {
    static constexpr double kHopSeconds = 0.01;
    // Frame i is the pitch at i * kHopSeconds: Hz, 0 where nothing is sung.
    std::vector<float> hz;
    std::vector<MelodyNote> notes;

    bool empty() const { return hz.empty(); }
};

// The lowest and highest pitch it follows.
inline constexpr double kMelodyLowestHz = 60.0;
inline constexpr double kMelodyHighestHz = 2000.0;

// Finds the melody of a piece given block by block, keeping only a few
// seconds of it and a value or two a frame.
class MelodyFinder {
public:
    // Mono audio at `rate` frames a second (8 kHz and up).
    explicit MelodyFinder(double rate);
    ~MelodyFinder();
    MelodyFinder(const MelodyFinder&) = delete;
    MelodyFinder& operator=(const MelodyFinder&) = delete;

    // The next `frames` of the piece. Where a part of a song is followed
    // (its sound through a part filter), `whole` is the same frames of the
    // whole song (on the part's side), given from the first block on: the part's pitch is checked
    // against it where the filter took the line's fundamental away with an
    // accompaniment that shares its frequency.
    void push(const float* mono, std::size_t frames, const float* whole = nullptr);
    // The melody of all that was pushed: a frame for every 10 ms of it.
    Melody finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same for a whole piece at once.
Melody FindMelody(const float* mono, std::size_t frames, double rate);

// The notes of a pitch line (Hz every kHopSeconds, 0 unvoiced) and how loud
// each frame is (any scale; empty when not known): runs of a steady
// semitone, cut where another holds for 40 ms or the level jumps up again,
// each at least 50 ms long.
std::vector<MelodyNote> MelodyNotes(const std::vector<float>& hz, const std::vector<float>& level);

// The pitch line as text, a line a frame: "TIME<TAB>HZ", the time in seconds
// with two decimals and the frequency with two, 0 where unvoiced.
std::string MelodyLines(const Melody& melody);
// The notes as a label file: "START<TAB>END<TAB>NOTE", six decimals, NOTE as
// NoteName; and as its labels.
std::string MelodyNoteLabels(const std::vector<MelodyNote>& notes);
std::vector<practice::Label> MelodyNoteLabelList(const std::vector<MelodyNote>& notes);

}  // namespace velnoria::analysis
