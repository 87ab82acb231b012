// The chords of a piece of music, found from its sound: major, minor, the
// sevenths (7, maj7, min7), diminished, augmented, sus4, the bass note when
// it is not the root, and no chord.
//
// Each frame's spectrum (about 0.37 s long, one every 46 ms) is read on a
// scale of a third of a semitone from A0 up seven octaves, whitened against
// its own running level, and taken apart into the notes that best explain it
// (non-negative least squares over a dictionary of note profiles, each a
// fundamental with its harmonics falling off as 0.7 to the power of the
// harmonic's number). The notes give two chromas: the bass (the lowest three
// octaves) and the treble. Averaged over each beat (or over half a second
// where no beats are given), they are scored against the 24 major and minor
// triads and "no chord" (also wherever the sound has faded 40 dB under the
// piece's median level), and a Viterbi path through those 25 states, which
// would rather stay than change, gives the chords.
//
// Plain C++: no engine, no widgets. Runs on any thread; takes seconds of CPU
// for a song of minutes, so callers run it on a worker.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velnoria::analysis {

// What a chord is beside its root and third.
enum class ChordKind : int {
    Triad = 0,         // major or minor
    Seventh = 1,       // with the minor seventh: "7", or "min7" when minor
    MajorSeventh = 2,  // major with the major seventh: "maj7"
    Diminished = 3,    // minor third and diminished fifth: "dim" (minor)
    Augmented = 4,     // major third and augmented fifth: "aug"
    SusFour = 5,       // the fourth in place of the third: "sus4"
    // Minor with the diminished fifth and the minor seventh: "m7b5"; named
    // by the musician, not found.
    HalfDiminished = 6,
};

struct Chord {
    int root = -1;  // semitones up from C; -1: no chord
    bool minor = false;
    ChordKind kind = ChordKind::Triad;
    int bass = -1;  // the bass note when it is not the root (semitones up from C); -1: the root

    bool none() const { return root < 0; }
    bool operator==(const Chord&) const = default;
};

struct ChordSegment {
    double start = 0;  // seconds
    double end = 0;
    Chord chord;
    // The chords the finder found next likeliest over the segment, the
    // likeliest first (at most three; none where it was not asked).
    std::vector<Chord> alternatives = {};
};

// The chord in the MIREX (Harte) syntax: "C:maj", "A:min", "Eb:maj", "G:7",
// "D:min7", "F:maj7", "B:dim", "C:aug", "D:sus4", "C:maj/3", "G:7/b7", "N".
std::string ChordLabel(const Chord& chord);

// Finds the chords of a piece given block by block, keeping a few numbers for
// every 46 ms of it.
class ChordFinder {
public:
    // Mono audio at `rate` frames a second (8 kHz and up).
    explicit ChordFinder(double rate);
    ~ChordFinder();
    ChordFinder(const ChordFinder&) = delete;
    ChordFinder& operator=(const ChordFinder&) = delete;

    void push(const float* mono, std::size_t frames);
    // The chords of all that was pushed, from 0 to its end, one segment for
    // each chord held, "no chord" included. `beats` (seconds, rising), when
    // given, are where a chord may change; otherwise every half second.
    std::vector<ChordSegment> finish(const std::vector<double>& beats = {});
    // As finish(), each segment with its alternatives.
    std::vector<ChordSegment> finishWithAlternatives(const std::vector<double>& beats = {});

    // How much the pitch classes (bass and treble) change into each beat from
    // the one before: 1 - the cosine of the two beats' chromas; 0 for the
    // first beat and where either is silent.
    std::vector<double> changeAtBeats(const std::vector<double>& beats) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The segments as a label file: "START<TAB>END<TAB>LABEL", seconds with six
// decimals, a line each.
std::string ChordLabels(const std::vector<ChordSegment>& segments);

}  // namespace velnoria::analysis
