#include "stereo_place.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace velnoria::engine {

namespace {

// Cells whose energies are read together: the cell and one on either side,
// the cell weighing twice as much. More neighbours steady quiet cells but mix
// parts that lie close in frequency (a voice beside plucked notes kept 2 dB
// more of each other at two).
constexpr int kSpread = 1;
// Below this a cell has no place in the picture: it counts as the centre.
constexpr float kQuiet = 1e-20f;

}  // namespace

float CellPan(const float* left, const float* right, std::size_t bins, std::size_t k) {
    float l = 0, r = 0;
    for (int d = -kSpread; d <= kSpread; ++d) {
        const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k) + d;
        if (j < 0 || j >= static_cast<std::ptrdiff_t>(bins)) continue;
        const float weight = static_cast<float>(kSpread + 1 - std::abs(d));
        l += weight * left[static_cast<std::size_t>(j)];
        r += weight * right[static_cast<std::size_t>(j)];
    }
    if (l + r < kQuiet) return 0.0f;
    return 4.0f / std::numbers::pi_v<float> * std::atan2(std::sqrt(r), std::sqrt(l)) - 1.0f;
}

std::vector<float> RootHann(std::size_t n) {
    std::vector<float> shape(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        shape[i] = static_cast<float>(std::sqrt(hann));
    }
    return shape;
}

}  // namespace velnoria::engine
