// What the tempo and pitch controls mean to the stretcher: a tempo change in
// percent (the tempo slider, -60 .. 0) and a pitch shift in semitones (the
// pitch slider, -7 .. +7). Shared by the playing tempo stream and the
// offline render, so that a saved file sounds as the player does.
#pragma once

#include "private.h"

#include <algorithm>
#include <cmath>

namespace velnoria::engine {

// Playback speed relative to the source: tempo -30 plays at 0.7.
inline double SpeedOf(float tempo) { return std::clamp(1.0 + static_cast<double>(tempo) / 100.0, 0.05, 50.0); }

// Frequency factor of a shift in semitones: +12 doubles.
inline double PitchScaleOf(float semitones) {
    return std::pow(2.0, std::clamp(static_cast<double>(semitones), -60.0, 60.0) / 12.0);
}

}  // namespace velnoria::engine
