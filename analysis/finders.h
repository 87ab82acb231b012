// The finders of a song's music as one list, run over one reading of the
// song: each is fed the sound block by block, then finishes with the results
// of the finders before it, and has a version and a result of its own, which
// the song library keeps under the versions that found it. The list and what
// each finder takes from the others:
//
//   beats   the beats, and bars by the spectrum alone (BeatFinder)
//   chords  the chords, changing on the beats, and how much the harmony
//           changes into each beat (ChordFinder); takes the beats
//   bars    the bars placed again with the harmony (PlaceBars); takes the
//           beats and the chords' harmony, and needs no sound
//   key     the key the chords fit (KeyFinder); takes the chords
//   notes   how strongly each note sounds every 10 ms (NoteFinder)
//
// A result kept under the versions of today is read back, and its finder
// does not run; a finder whose version changed runs again, and so do those
// that take its result. A finder kept runs again too when one that runs
// needs what it measured on the way and that was not kept.
//
// Plain C++: no engine, no widgets. Runs on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "analysis/kept.h"
#include "analysis/music.h"

namespace velnoria::analysis {

// What the finders have found of a song so far, each its own part.
struct Findings {
    BeatGrid grid;                // beats: bars by the spectrum, and the change into each beat
    std::vector<double> harmony;  // chords: how much the harmony changes into each beat
    SongMusic music;              // the beats with their bars placed (bars), the chords, the key
};

class Finder {
public:
    virtual ~Finder() = default;

    // A finder whose result this one takes, before it in the list; with
    // `measures`, it needs what that one measured on the way as well.
    struct Input {
        std::string finder;
        bool measures = false;
    };

    virtual std::string name() const = 0;
    // Raised whenever the finder changes what it finds.
    virtual int version() const = 0;
    virtual std::vector<Input> inputs() const { return {}; }
    // Whether it is fed the song's sound; one that is not works on the
    // others' results alone.
    virtual bool listens() const { return true; }

    // Before the first block: mono audio at `rate` frames a second.
    virtual void initialize(double rate) { (void)rate; }
    virtual void processSamples(const float* mono, std::size_t frames) {
        (void)mono;
        (void)frames;
    }
    // After the last block: its result into `found`, from its inputs' there.
    virtual void storeResults(Findings& found) = 0;

    // Its result in `found` as the library keeps it (the versions left empty).
    virtual KeptResult keep(const Findings& found) const = 0;
    // A kept result back into `found`; false for one it cannot read, which
    // is as none kept.
    virtual bool restore(const KeptResult& kept, Findings& found) const = 0;
};

using FinderList = std::vector<std::unique_ptr<Finder>>;

// The finders' versions as they are today.
struct FinderVersions {
    int beats = 4;
    int chords = 3;
    int bars = 3;
    int key = 3;
    int notes = 1;
};

// beats, chords, bars, key and notes, in that order, at `versions`.
FinderList MusicFinders(const FinderVersions& versions = {});

// What a run of the finders gives: the song's music, and the results of the
// finders that ran, to be kept.
struct Analysed {
    SongMusic music;
    KeptResults fresh;
};

// A run of a list of finders on one song, with what the library kept of it.
class FinderRun {
public:
    FinderRun(FinderList finders, const KeptResults& kept);
    FinderRun(const FinderRun&) = delete;
    FinderRun& operator=(const FinderRun&) = delete;

    // Whether the finder named runs (false for one not in the list).
    bool runs(const std::string& finder) const;
    // Whether a finder that runs is fed the sound: when none is, the song
    // need not be read at all.
    bool listens() const;

    // The song's sound, for the finders that run and listen.
    void start(double rate);
    void push(const float* mono, std::size_t frames);
    // The results, each finder in the list's order. A run that listens and
    // was never started (no sound heard) finds nothing, and keeps nothing.
    Analysed finish();

private:
    FinderList finders_;
    std::vector<std::string> versions_;  // each finder's, as KeptResult::versions
    std::vector<bool> runs_;
    bool started_ = false;
    Findings found_;
};

}  // namespace velnoria::analysis
