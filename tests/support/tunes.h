// Tunes made for the melody's tests: a line of notes as a synth plays it,
// and a glide, each with what a listener hears at every moment.
#pragma once

#include <cstddef>
#include <vector>

namespace velnoria::testsupport {

struct TuneNote {
    double start = 0;  // seconds
    double end = 0;
    int midi = 69;
};

// A line of `notes` in `seconds` of mono sound at `rate`: each a tone with
// four harmonics falling off (a reed's), 10 ms of attack and 20 ms of
// release inside its start and end, at `amplitude`; silence elsewhere.
std::vector<float> MakeTune(const std::vector<TuneNote>& notes, double seconds, int rate, double amplitude = 0.3);

// A sine gliding from `fromHz` at `start` to `toHz` at `end` (evenly in
// pitch), silence before and after, in `seconds` of mono sound at `rate`.
struct Glide {
    double fromHz = 220;
    double toHz = 880;
    double start = 0.5;
    double end = 2.5;
    double seconds = 3.0;
    // The frequency heard at `t`, 0 outside the glide.
    double hzAt(double t) const;
};
std::vector<float> MakeGlide(const Glide& glide, int rate, double amplitude = 0.3);

// `left` hard left and `right` hard right, interleaved stereo (the longer's length).
std::vector<float> Stereo(const std::vector<float>& left, const std::vector<float>& right);

}  // namespace velnoria::testsupport
