// The song's beats and bars in frames of its own rate, from the beats found
// in its sound (analysis::BeatGrid): which bar a frame lies in, where a bar
// starts and ends, the beat nearest a frame. Bars are counted from 1 at the
// first bar's first beat, as the beats' label files count them; what comes
// before it (a pickup) is bar 0.
//
// Plain C++, window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/beats.h"
#include "engine/velnoria.h"

namespace velnoria::practice {

class SongBars {
public:
    // None: no beats.
    SongBars() = default;
    // `grid` of a song of `length` frames at `rate` frames a second; beats
    // outside the song are left out.
    SongBars(const analysis::BeatGrid& grid, std::uint32_t rate, std::int64_t length);

    bool empty() const { return beats_.empty(); }
    // Each beat's frame, ascending.
    const std::vector<std::int64_t>& beats() const { return beats_; }
    // The beat is a bar's first.
    bool barStart(std::size_t beat) const { return starts_[beat] != 0; }
    int beatsPerBar() const { return beatsPerBar_; }
    double bpm() const { return bpm_; }

    // Bars counted: the last bar's number (0 with no bar start).
    int bars() const { return static_cast<int>(barStarts_.size()); }
    // The bar `frame` lies in: 0 before the first bar (or with none).
    int barAt(std::int64_t frame) const;
    // Bar `n`'s frames, [start, end): from its first beat to the next bar's
    // (the last bar ends a bar of beats later, within the song; bar 0 starts
    // at the song's start). Nothing for a bar there is not.
    std::optional<std::pair<std::int64_t, std::int64_t>> bar(int n) const;
    // The beat nearest `frame` (nothing with no beats).
    std::optional<std::int64_t> nearestBeat(std::int64_t frame) const;

    // A count-in of `bars` bars of the song's beats, heard at `speed` (1: as
    // recorded; `rate`: the song's), for a song starting at `start`: its
    // ticks run on into the song's beats, so that it counts the bar or bars
    // before the beat at or just after `start` (a beat up to a quarter of a
    // beat before it counts as at it), the bar's first accented; the beats
    // go on at their spacing there before the first and after the last. Its
    // first tick at 0, and the song from `seconds` on. Nothing without beats
    // and bars, or for a count over two minutes. The volume is left as it is.
    std::optional<engine::CountIn> countIn(std::int64_t start, std::uint32_t rate, double speed, int bars) const;

private:
    // The position of beat `i` in its bar, from 0 (the bar's first); beats
    // before the first and after the last go on at the song's metre.
    int positionInBar(std::int64_t i) const;

    std::vector<std::int64_t> beats_;
    std::vector<unsigned char> starts_;
    std::vector<std::int64_t> barStarts_;
    std::int64_t length_ = 0;
    std::int64_t spacing_ = 0;  // frames between beats, from the tempo
    int beatsPerBar_ = 0;
    double bpm_ = 0;
};

}  // namespace velnoria::practice
