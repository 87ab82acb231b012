// What the song library keeps of each finder's result: its numbers, and the
// versions of the finders that found it (its own and those whose results it
// took), so that a result is used again only while every one of them finds
// what it found then.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnoria::analysis {

struct KeptResult {
    // "beats=1 chords=1": each finder's name and version, in the order of
    // the list of finders (FinderVersionsText).
    std::string versions;
    std::optional<std::int64_t> whole;  // a whole number of the result's own, if it has one
    std::optional<double> real;         // a real one, if it has one
    std::vector<double> numbers;        // the result itself
    // What the finder measured on the way, for the finders after it (the
    // beats' spectral change, the chords' harmony); none when not kept.
    std::optional<std::vector<double>> measures;
    bool operator==(const KeptResult&) const = default;
};

// By the finder's name.
using KeptResults = std::map<std::string, KeptResult>;

}  // namespace velnoria::analysis
