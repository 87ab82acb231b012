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

// Where the key changes: from `start` (seconds) on, the piece is in `key`.
struct KeyRegion {
    double start = 0;
    Key key;
    bool operator==(const KeyRegion&) const = default;
};

// The piece's keys in turn, from its chords and the starts of its bars
// (seconds, rising; none: a bar every two seconds), the first `songKey` from
// the start (the key the piece is said to be in). Each bar counts for each
// key as its chords fit there (as in KeyOfChords); the keys are the path
// through the bars that fits best, a change costing as much as a few bars
// fitting well, and a key is kept only when it holds for eight bars and more
// and fits its bars clearly better than the key before it: a bridge of a
// few bars in the relative minor or a borrowed chord changes nothing. A
// change starts at the bar where the new key's chords begin. Nothing with no
// key; one region when the key does not change.
std::vector<KeyRegion> KeyRegions(const std::vector<ChordSegment>& chords, const std::vector<double>& barStarts,
                                  const std::optional<Key>& songKey);

std::optional<Key> FindKey(const float* mono, std::size_t frames, double rate);

}  // namespace velnoria::analysis
