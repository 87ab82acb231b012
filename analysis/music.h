// What a song's sound says of its music: its beats and bars, its chords and
// its key, as the finders of this folder find them.
#pragma once

#include <optional>
#include <vector>

#include "analysis/beats.h"
#include "analysis/chords.h"
#include "analysis/key.h"

namespace velnoria::analysis {

struct SongMusic {
    BeatGrid beats;
    std::vector<ChordSegment> chords;
    std::optional<Key> key;
};

}  // namespace velnoria::analysis
