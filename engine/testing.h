// Test-only entry points of the sound engine. The program never includes this
// header; tests and benchmarks use it to run the engine without a sound card.
// Like bass.h and velnoria.h it is public: it names nothing of engine/src/.
// Every call is made from the window thread (the one that makes the calls of
// bass.h) unless it says otherwise; errors as bass.h (BASS_ErrorGetCode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bass.h"
#include "engine/velnoria.h"

namespace velnoria::engine::testing {

enum class NullMode {
    // No threads at all: PullFrames decodes and renders synchronously, so a
    // test sees exactly the same output on every run.
    Manual,
    // An output thread pulls blocks as fast as it can and the feeder thread
    // decodes ahead, as with a real device. For soak and thread-safety tests.
    Threaded,
};

// Initialises the engine on the null output instead of a device. Behaves like
// BASS_Init (BASS_ERROR_ALREADY when already initialised); BASS_Free ends it.
BOOL InitNullOutput(DWORD freq = 44100, NullMode mode = NullMode::Manual);

// Manual mode: renders `frames` stereo frames of the mix into `out`
// (interleaved float). Returns the frames written (0 when not in manual mode).
std::size_t PullFrames(float* out, std::size_t frames);

// Frames rendered by the output since initialisation.
std::uint64_t FramesRendered();

// Makes the null output act as one that has lost its sound server (or got it
// back): OutputWaiting() says so. BASS_Free ends it.
void SetOutputWaiting(bool waiting);

// Makes BASS_GetVersion report `version`; 0 restores the real one.
void SetReportedVersion(DWORD version);

// Channel slots in use (decoding channels and tempo streams) plus freed tempo
// streams not yet deleted (they wait for the worker threads' current pass).
int LiveChannelCount();

// Channel slots in use, without the freed streams still waiting.
int SlotsInUse();

// Makes every stretcher built from now on fail (as when the memory for it
// cannot be had), until called with false.
void FailStretcherBuilds(bool fail);

// Holds the render work back, as on a machine too slow for it: while stalled,
// nothing is stretched ahead and the output lives on what is already made.
void StallRender(bool stalled);

// Output frames a tempo stream has left silent because its render thread was
// behind (0 for any other handle).
std::uint64_t FramesRunDry(HSTREAM handle);

// Benchmarks: from now on, the CPU time of each output callback (up to
// `capacity` of them; 0 stops) is noted; CallbackTimes stops and returns them
// in nanoseconds.
void TimeCallbacks(std::size_t capacity);
std::vector<std::uint32_t> CallbackTimes();

// How tempo streams made from now on move between stretcher settings
// (BASS_Free restores the default).
void SetAdaptPolicy(const AdaptPolicy& policy);

}  // namespace velnoria::engine::testing
