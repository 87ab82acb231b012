// The notes of a piece of music, found from its sound: how strongly each note
// of a piano's range (A0 to C8) sounds every 10 ms, and from that the notes
// played, each with its start, end and pitch.
//
// The sound is brought down to about 11 kHz and read in frames of 186 ms,
// one every 10 ms, each centred on its moment; each frame's spectrum is read
// on a scale of a third of a semitone, whitened against its own running level
// over an octave, and taken apart into the notes that best explain it
// (non-negative least squares, with a little weight against every note used,
// over a dictionary of note profiles: a fundamental and its harmonics, each
// weaker than the one before). The piece's tuning is measured first from the
// whole of it (where its notes sit among the thirds of a semitone), so that a
// song a quarter of a tone off A440 reads as its own notes, not as two.
// Where the piece is quiet (50 dB under its loud parts), no note sounds.
//
// Each frame keeps a byte a note: a few megabytes for a song of minutes.
//
// Plain C++: no engine, no widgets. Runs on any thread; takes a few seconds
// of CPU for a song of minutes, so callers run it on a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/pitch.h"

namespace velnoria::analysis {

// How strongly each note sounds, frame by frame.
struct NoteSalience {
    static constexpr int kLowest = 21;  // A0, as a MIDI note
    static constexpr int kNotes = 88;   // up to C8 (108)
    static constexpr double kFrameSeconds = 0.01;
    // A level of this or more: the note sounds (NoteEvents, the keyboard).
    static constexpr std::uint8_t kSounding = 48;

    // How far the piece's notes sit from A440, in cents (-50 to +50): a row
    // is the note of the piece, heard this much off the note at A440.
    double tuningCents = 0;
    // frames() * kNotes levels, a frame's notes one after another from A0:
    // 0 (nothing) to 255 (as strong as the piece's strong notes).
    std::vector<std::uint8_t> levels;

    std::size_t frames() const { return levels.size() / kNotes; }
    bool empty() const { return levels.empty(); }
    // The level of MIDI note `note` in frame `frame` (0 outside either).
    std::uint8_t at(std::size_t frame, int note) const {
        if (frame >= frames() || note < kLowest || note >= kLowest + kNotes) return 0;
        return levels[frame * kNotes + static_cast<std::size_t>(note - kLowest)];
    }
    // The frame that stands for the moment `seconds` in (the nearest).
    static std::size_t FrameAt(double seconds);
    bool operator==(const NoteSalience&) const = default;
};

// A note played: from `start` to `end` seconds, MIDI note `note`.
struct NoteEvent {
    double start = 0;
    double end = 0;
    int note = 0;
    bool operator==(const NoteEvent&) const = default;
};

// Finds how strongly each note sounds in a piece given block by block.
class NoteFinder {
public:
    // Mono audio at `rate` frames a second (8 kHz and up).
    explicit NoteFinder(double rate);
    ~NoteFinder();
    NoteFinder(const NoteFinder&) = delete;
    NoteFinder& operator=(const NoteFinder&) = delete;

    void push(const float* mono, std::size_t frames);
    // The notes of all that was pushed, a frame every 10 ms from 0 to its end.
    NoteSalience finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The notes played, from the levels: a note starts where its level reaches
// NoteSalience::kSounding and lasts while it stays over three quarters of
// that (a short dip bridged), again where it rises sharply after falling; shorter than
// 50 ms, it is left out. In order of start, then pitch.
std::vector<NoteEvent> NoteEvents(const NoteSalience& salience);

// The levels as the song library keeps them, compact: runs of silence
// counted, six bytes to a number (each a whole number, exactly held); and
// back, nothing for numbers that are not such or do not give `count` levels.
std::vector<double> PackLevels(const std::vector<std::uint8_t>& levels);
std::optional<std::vector<std::uint8_t>> UnpackLevels(const std::vector<double>& packed, std::size_t count);

// The events as a label file: "START<TAB>END<TAB>NOTE", seconds with six
// decimals, a line each.
std::string NoteLabels(const std::vector<NoteEvent>& events);

}  // namespace velnoria::analysis
