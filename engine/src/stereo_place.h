// Where a cell of a short-time spectrum sits in the stereo picture, read one
// way for the whole engine: the part filter keeps or lowers each cell by it
// (part_filter.h), and the stereo picture of a section (velnoria.h) places
// each cell's energy by it, so that the picture shows what the filter hears.
#pragma once

#include "private.h"

#include <cstddef>
#include <vector>

namespace velnoria::engine {

// The place of cell `k` of a spectrum (`bins` cells) whose two channels hold
// the energies `left[k]` and `right[k]`: -1 hard left .. +1 hard right, the
// angle of the two magnitudes. It is read from the energy of the cell and its
// neighbours, the cell weighing more, so that quiet cells do not jump about;
// a cell with next to no energy counts as the centre.
float CellPan(const float* left, const float* right, std::size_t bins, std::size_t k);

// The window both read their spectra through, `n` frames long: the square
// root of a Hann window (the part filter's analysis and synthesis window).
std::vector<float> RootHann(std::size_t n);

}  // namespace velnoria::engine
