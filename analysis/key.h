// The key of a piece of music, found from its sound: a chromagram tuned to
// A440 and averaged over several seconds, correlated with the profiles of the
// 24 major and minor keys (QM DSP's key detector); the piece's key is the one
// found for most of it, or, given the piece's chords, the one they fit best
// (the earlier chords counting more: a piece that changes key is in the key
// it starts in).
//
// Plain C++: no engine, no widgets. Runs on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/chords.h"

namespace velnoria::analysis {

struct Key {
    int tonic = 0;  // semitones up from C: 0 C, 7 G, 10 B-flat
    bool minor = false;
    bool operator==(const Key&) const = default;
};

// "G major", "E minor", "Bb major", "F# minor": the spelling musicians use for
// the key (flats for F, B-flat, E-flat, A-flat, D-flat major and D, G, C, F
// minor, sharps for the rest).
std::string KeyName(const Key& key);

// Finds the key of a piece given block by block, keeping only a count for
// each key.
class KeyFinder {
public:
    // Mono audio at `rate` frames a second (8 kHz and up).
    explicit KeyFinder(double rate);
    ~KeyFinder();
    KeyFinder(const KeyFinder&) = delete;
    KeyFinder& operator=(const KeyFinder&) = delete;

    void push(const float* mono, std::size_t frames);
    // The key found for most of the piece; nothing for a piece with no clear
    // key (silence, noise, drums alone) or too short to tell. With the
    // piece's chords (ChordFinder), the key is the one they fit best, which
    // tells a minor key from its relative major far better than the notes'
    // counts do (KeyOfChords).
    std::optional<Key> finish(const std::vector<ChordSegment>& chords = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The key that the chords fit best: each chord, for the time it is held,
// counts by its function in the key (the tonic most, then the subdominant
// and the dominant, major even in minor, then the other chords of the key's
// scale; a chord from outside the key counts against it), and the first and
// the last chord count once more when they are the key's tonic. Nothing when
// fewer than two chords sound.
std::optional<Key> KeyOfChords(const std::vector<ChordSegment>& chords);

std::optional<Key> FindKey(const float* mono, std::size_t frames, double rate);

}  // namespace velnoria::analysis
