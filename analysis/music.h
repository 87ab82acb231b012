// What a song's sound says of its music: its beats and bars, its chords,
// its key and its notes, as the finders of this folder find them.
#pragma once

#include <optional>
#include <vector>

#include "analysis/beats.h"
#include "analysis/chords.h"
#include "analysis/key.h"
#include "analysis/notes.h"

namespace velnoria::analysis {

struct SongMusic {
    BeatGrid beats;
    std::vector<ChordSegment> chords;
    std::optional<Key> key;
    NoteSalience notes{};  // how strongly each note sounds, every 10 ms
};

}  // namespace velnoria::analysis
