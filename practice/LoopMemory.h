// A song's named loops as the song library keeps them, with the speed
// trainer's settings and the part heard on each, and their way to and from
// label files.
//
// Plain C++, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "practice/LabelFile.h"

namespace velnoria::practice {

// The speed trainer's settings on a loop, and how far it got.
struct TrainerMemory {
    bool on = false;
    int step = 5;                // percent of normal speed added at each raise
    int passes = 1;              // passes of the loop heard at each speed
    int ceiling = 100;           // the speed it stops at, percent of normal
    std::optional<int> reached;  // the tempo slider's value it had reached, if it ran
    bool operator==(const TrainerMemory&) const = default;
};

struct LoopMemory {
    std::int64_t id = 0;  // the library's, 0 for one not stored yet
    std::int64_t a = 0;   // frames of the song's own rate
    std::int64_t b = 0;
    std::string name;
    TrainerMemory trainer;
    // The part of the song heard on it (the whole song too), as last left;
    // none for a loop that never kept one (imported, or from an older
    // library), which leaves the part heard as it is.
    std::optional<engine::PartSetting> part;
    bool operator==(const LoopMemory&) const = default;
};

// A loop's name when it is given none: "mm:ss.s - mm:ss.s".
std::string DefaultLoopName(std::int64_t a, std::int64_t b, std::uint32_t rate);

// What became of a label file's labels on a song.
struct ImportReport {
    int added = 0;    // loops added
    int outside = 0;  // labels wholly outside the song: no loop
    int cut = 0;      // labels running past the song's ends, cut there (and added)
    int already = 0;  // loops the song already had: not added again
    int points = 0;   // labels marking a point, not a stretch: no loop
    bool operator==(const ImportReport&) const = default;
};

// Loops from a label file's labels for a song of `length` frames at `rate`:
// seconds held within the song (however far past it, or infinite), then to
// the nearest frame; a time that is not a number makes a label count as a
// point; a label with no name
// gets the default one. Labels that mark a point, or lie wholly outside the
// song, make no loop. `report` (when given) counts those, and the loops cut.
std::vector<LoopMemory> LoopsFromLabels(const std::vector<Label>& labels, std::uint32_t rate, std::int64_t length,
                                        ImportReport* report = nullptr);
// The labels a song's loops export as.
std::vector<Label> LabelsFromLoops(const std::vector<LoopMemory>& loops, std::uint32_t rate);

}  // namespace velnoria::practice
