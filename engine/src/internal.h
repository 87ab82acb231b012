// Engine internals shared by its translation units.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/bass.h"

namespace velnoria::engine {

void SetError(int code);
int LastError();

// A sound output pulls the mix through `render` from its own thread.
class Output {
public:
    // Fills `out`; false when nothing is playing (the output may then rest).
    using RenderFn = std::function<bool(float* out, std::size_t frames)>;
    virtual ~Output() = default;
    // Global output frames that have reached the listener by now.
    virtual std::int64_t framesHeard() const = 0;
    // Something is about to play, within `holdFrames` at the latest: a
    // resting output starts again, and does not rest before then. Returns at
    // once.
    virtual void wake(std::uint64_t holdFrames = 0) = 0;
    // Stops pulling; after it returns `render` is not called again.
    virtual void stop() = 0;
};

// Real-time priorities (SCHED_FIFO) of the engine's threads, where they get
// one: the thread that carries the mix to the sound output stays above the
// render thread, so that a burst of stretching never delays the output.
constexpr int kRenderThreadPriority = 10;
constexpr int kOutputThreadPriority = 15;
// The render thread's nice level: ahead of ordinary work, behind the sound
// server's own threads where they run at nice -11 for want of real time.
constexpr int kRenderThreadNice = -10;

// Each opens and starts an output; on failure returns null and sets `error`
// to an engine error code.
// An output of type `T` (with `int open()`), opened; null when it could not
// be (its destructor closes what was opened).
template <class T>
std::unique_ptr<Output> OpenAs(DWORD freq, Output::RenderFn render, int& error) {
    auto out = std::make_unique<T>(freq, std::move(render));
    error = out->open();
    if (error != 0) return nullptr;
    return out;
}
// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// natively; BASS_ERROR_DEVICE when none runs.
std::unique_ptr<Output> OpenPulseOutput(DWORD freq, Output::RenderFn render, int& error);
// The default PortAudio device (plain ALSA, JACK).
std::unique_ptr<Output> OpenPortAudioOutput(DWORD freq, Output::RenderFn render, int& error);

}  // namespace velnoria::engine
