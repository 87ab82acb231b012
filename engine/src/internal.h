// Engine internals shared by its translation units.
#pragma once

#include "private.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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
    // The rate it plays at (frames a second): the sound server's own or the
    // device's default, which may differ from the one asked for.
    virtual std::uint32_t rate() const = 0;
    // Global output frames that have reached the listener by now.
    virtual std::int64_t framesHeard() const = 0;
    // Something is about to play, within `holdFrames` at the latest: a
    // resting output starts again, and does not rest before then. Returns at
    // once.
    virtual void wake(std::uint64_t holdFrames = 0) = 0;
    // True while the output has lost its sound server and waits for it to
    // come back (nothing is pulled from the mix meanwhile), or its server has
    // stopped asking for frames.
    virtual bool waiting() const { return false; }
    // Stops pulling; after it returns `render` is not called again.
    virtual void stop() = 0;
};

// A count of what the window has told the mix that changes what it plays
// from here on (a play, a stop, a seek, a stream made or freed; not a new
// tempo or pitch, which the mix crossfades into as it goes). Any thread.
void NoteMixEdit();
std::uint64_t MixEdits();

// Real-time priorities (SCHED_FIFO) of the engine's threads, where they get
// one: the thread that carries the mix to the sound output stays above the
// render thread, so that a burst of stretching never delays the output.
constexpr int kRenderThreadPriority = 10;
constexpr int kOutputThreadPriority = 15;
// The render thread's nice level: ahead of ordinary work, behind the sound
// server's own threads where they run at nice -11 for want of real time.
constexpr int kRenderThreadNice = -10;

// Each opens and starts an output; on failure returns null and sets `error`
// to an engine error code. `freq` is the rate asked for; each plays at the
// rate its server or device runs at where that is known, so that nothing
// after it converts the rate again (Output::rate() tells).
// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// natively; BASS_ERROR_DEVICE when none runs or when it does not answer within
// `timeoutSeconds`. `serverFailed` is set when a server was there (it took the
// connection) and failed or did not answer, as opposed to no server at all.
std::unique_ptr<Output> OpenPulseOutput(DWORD freq, Output::RenderFn render, double timeoutSeconds, int& error,
                                        bool& serverFailed);
// The default PortAudio device (plain ALSA, JACK). With `avoidSoundServer`,
// the ALSA devices that lead to a sound server (its plugin, "default" where
// that is the plugin) are passed over for the sound card itself.
std::unique_ptr<Output> OpenPortAudioOutput(DWORD freq, Output::RenderFn render, bool avoidSoundServer, int& error);
// Whether an ALSA device of this name (as PortAudio lists it) goes to a sound
// server: the PulseAudio or PipeWire plugin, or "default", which desktops
// route to the server.
bool AlsaDeviceLeadsToSoundServer(std::string_view name);
// Whether a sound card's open that was given up on by its deadline is still
// running on its own thread (PortAudio is not entered again until it is over).
bool CardOpenStillRunning();

}  // namespace velnoria::engine
