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

private:
    std::vector<std::int64_t> beats_;
    std::vector<unsigned char> starts_;
    std::vector<std::int64_t> barStarts_;
    std::int64_t length_ = 0;
    std::int64_t spacing_ = 0;  // frames between beats, from the tempo
    int beatsPerBar_ = 0;
    double bpm_ = 0;
};

}  // namespace velnoria::practice
