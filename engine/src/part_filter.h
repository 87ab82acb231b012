// The part filter: keeps what lies in a range of the stereo picture and of
// frequency, cell by cell of the short-time spectrum, and lowers the rest
// (engine/velnoria.h, PartSetting).
//
// Both channels go through the same short-time spectra (a Hann-root window of
// about 46 ms, a quarter of it a hop). Each cell's place in the stereo picture
// is the angle of its two magnitudes, -1 hard left .. +1 hard right, read from
// the energy of the cell and its two neighbours so that quiet cells do not jump
// about. A cell's gain is 1 where it is kept and the rest level where it is
// not, with soft edges (a twelfth of the picture, a sixth of an octave),
// smoothed over time (quickly down, slowly up) so that nothing pumps or twitters. The same gain goes to
// both channels of a cell: a guitar on the left stays on the left.
//
// Its output lags its input by latency() frames. With nothing taken away it
// hands its input on untouched and with no lag: that is the bit-exact path.
//
// Not for the audio callback: it runs where the stretcher runs (the render
// thread, or the thread that saves). Built and destroyed on any thread.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/velnoria.h"

namespace velnoria::engine {

class Source;

class PartFilter {
public:
    // Stereo at `rate` frames a second. With `ready` everything it works with
    // is made now, so that configure() never allocates; otherwise only once
    // something is taken away.
    PartFilter(std::uint32_t rate, const PartSetting& setting, bool ready = false);
    ~PartFilter();
    PartFilter(const PartFilter&) = delete;
    PartFilter& operator=(const PartFilter&) = delete;

    // Takes another setting and starts afresh (reset()).
    void configure(const PartSetting& setting);
    const PartSetting& setting() const { return setting_; }
    bool on() const { return on_; }

    // The frames the output lags the input by (0 with nothing taken away).
    std::size_t latency() const { return on_ ? window_ : 0; }
    // What latency() is whenever something is taken away.
    std::size_t lag() const { return window_; }
    // Interleaved stereo, `frames` in and as many out (`in` and `out` may be
    // the same); the first latency() frames out after a reset are silence.
    void process(const float* in, float* out, std::size_t frames);
    // Forgets what it has heard, as a new start.
    void reset();

    // The gain the filter aims at for a cell at `hz` whose place in the
    // stereo picture is `pan` (before smoothing).
    float gainAt(float hz, float pan) const;

private:
    void make();
    void frame();

    const std::uint32_t rate_;
    PartSetting setting_;
    bool on_;
    const std::size_t window_;  // frames in a spectrum
    const std::size_t hop_;     // frames between spectra
    const std::size_t bins_;
    std::vector<float> shape_;      // the analysis and synthesis window
    std::vector<float> input_[2];   // the last window_ frames of each channel
    std::vector<float> output_[2];  // overlap-added output, window_ frames
    std::vector<float> gains_;      // smoothed gain of each cell
    std::vector<float> energy_[2];  // energy of each cell, each channel
    std::size_t filled_ = 0;        // frames of the hop taken in so far
    std::unique_ptr<RealFft<float>> fft_;
};

// `source` read through a part filter of `part`, its latency made up for (a
// frame comes out where it went in; the length stays); `source` itself when
// nothing is taken away (part_source.cpp).
std::unique_ptr<Source> PartOfSource(std::unique_ptr<Source> source, const PartSetting& part);

}  // namespace velnoria::engine
