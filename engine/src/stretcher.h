// The tempo stage's stretchers: one small interface, one implementation per
// setting, and one place (MakeStretcher) that decides each setting's options.
// A tempo stream primes one, feeds it source frames and retrieves output
// frames; stepping down to a cheaper setting when the machine falls behind is
// a matter of priming another one. Saving what is heard uses the offline
// setting: it studies the whole section first, then stretches it.
//
// Used by one thread at a time (the render thread of the stream that owns it,
// or the thread that saves).
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/velnoria.h"

namespace velnoria::engine {

// The settings (StretchSetting, engine/velnoria.h) a tempo stream plays with
// (Finer .. Bypass), and those it steps between as the machine keeps up.
inline constexpr int kPlaySettings = 4;
inline constexpr int kStretchLevels = 3;  // Finer, FinerShort, Faster

class Stretcher {
public:
    virtual ~Stretcher() = default;
    // Forgets all input and output and takes new ratios: `timeRatio` output
    // frames per input frame, pitch scaled by `pitchScale`.
    virtual void reset(double timeRatio, double pitchScale) = 0;
    // Offline: the whole input, in order, before any of it is processed, its
    // last call `final`; `total` is the number of frames to come, told once
    // before the first call. The played settings need no study and ignore it.
    virtual void study(const float* const* /*in*/, std::size_t /*frames*/, bool /*final*/) {}
    virtual void expectInput(std::size_t /*total*/) {}
    // Input frames to feed before the start point when priming.
    virtual std::size_t startPad() const = 0;
    // Output frames to drop after priming: the first one kept is the start point.
    virtual std::size_t startDelay() const = 0;
    // Input frames it wants before it can give more output.
    virtual std::size_t inputWanted() const = 0;
    // Planar input (one pointer per channel), at most kMaxProcess frames;
    // `final` on the last input, after which everything left comes out.
    virtual void process(const float* const* in, std::size_t frames, bool final = false) = 0;
    virtual std::size_t available() const = 0;
    // Planar output; returns the frames written.
    virtual std::size_t retrieve(float* const* out, std::size_t frames) = 0;

    static constexpr std::size_t kMaxProcess = 4096;
};

// Rubber Band in the given setting (real-time, or offline), or the bit-exact
// bypass (stereo only), for `channels` channels (1 or 2). Throws when it
// cannot be built.
std::unique_ptr<Stretcher> MakeStretcher(StretchSetting setting, std::uint32_t sourceRate, int channels = 2);

// Tests: every build from now on throws, as when its memory cannot be had.
void SetStretcherBuildsFail(bool fail);

}  // namespace velnoria::engine
