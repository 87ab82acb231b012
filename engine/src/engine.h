// The engine's own state behind its public calls, and what its parts share:
//   handles.cpp  the handle table (slots, their reuse, freed streams' graves);
//   mixer.cpp    the audio callback's mix, the frames heard, the outputs;
//   workers.cpp  the feeder and render threads;
//   bass.cpp     the classic BASS / BASS_FX calls (engine/bass.h);
//   hints.cpp    the calls beyond them (engine/velnoria.h);
//   testing.cpp  the hooks for tests and benchmarks (engine/testing.h).
//
// Handles index a fixed table of slots, with a generation count above the
// slot number so that a freed handle never names a later channel. The table
// belongs to the calling (window) thread, under `apiMutex`, which the worker
// threads (audio, feeder, render) never take. They see the tempo streams
// through an array of atomic pointers; a freed stream is unhooked there and
// deleted only once every worker has finished the pass that might still be
// using it.
//
// The feeder and render threads sleep until there is work: the window's calls,
// the callback taking frames and the feeder decoding them wake them.
#pragma once

#include "private.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/bass.h"
#include "engine/testing.h"
#include "internal.h"
#include "source.h"
#include "tempo_stream.h"
#include "wakeup.h"

namespace velnoria::engine {

constexpr std::size_t kSlots = 1024;
constexpr int kSlotBits = 11;
constexpr DWORD kSlotMask = (1u << kSlotBits) - 1;
constexpr std::int64_t kBytesPerFrame = 4;  // 16-bit stereo

enum class SlotKind { Free, FileStream, Music, Tempo };

struct Slot {
    SlotKind kind = SlotKind::Free;
    DWORD generation = 0;
    // Decoding channels: the source until a tempo stream takes it, and the
    // position (decoding channels are never played).
    std::unique_ptr<Source> source;
    std::uint32_t rate = 0;
    std::int64_t length = 0;
    std::int64_t position = 0;
    DWORD owner = 0;  // tempo stream that took this decoding channel
    // Tempo streams.
    TempoStream* tempo = nullptr;
    DWORD sourceHandle = 0;
};

// Counts passes of a worker thread (audio, feeder or render) over the streams.
struct Passes {
    std::atomic<std::uint64_t> entered{0};
    std::atomic<std::uint64_t> left{0};
};

struct Grave {
    TempoStream* stream;
    std::uint64_t audioPass, feederPass, renderPass;
};

struct Engine {
    std::mutex apiMutex;
    bool initialised = false;
    // The rate the output plays at (the sound server's or the device's own),
    // and the one asked for at the start, at which tracker modules are
    // rendered, so that their frames (the loops a library keeps) are the same
    // whatever the output's rate.
    DWORD outputRate = 44100;
    DWORD askedRate = 44100;
    std::array<Slot, kSlots> slots{};
    std::vector<Grave> graveyard;

    // Seen by the worker threads.
    std::array<std::atomic<TempoStream*>, kSlots> live{};
    Passes audio, feeder, render;
    std::atomic<std::uint64_t> framesRendered{0};

    // Outputs.
    std::unique_ptr<Output> device;
    bool nullOutput = false;
    testing::NullMode nullMode = testing::NullMode::Manual;
    std::thread nullThread;
    std::atomic<bool> nullRun{false};
    std::atomic<bool> nullWaiting{false};  // tests: the null output as one without its server

    // Worker threads: the feeder decodes ahead, the render thread stretches
    // ahead. Both sleep until woken.
    std::thread feederThread, renderThread;
    Wakeup feederWake, renderWake;
    std::atomic<bool> workersStop{false};
    std::atomic<bool> renderStalled{false};  // tests: a render thread too slow to do anything
    AdaptPolicy adaptPolicy;

    // Benchmarks: the CPU time each callback took, in nanoseconds.
    std::atomic<bool> timing{false};
    std::vector<std::uint32_t> callbackNs;
    std::atomic<std::size_t> callbacksTimed{0};

    // Tests: the version BASS_GetVersion reports instead of its own (0: its own).
    std::atomic<DWORD> reportedVersion{0};
};

inline Engine& E() {
    static Engine engine;
    return engine;
}

// Sets the thread's error code and returns `value`.
template <class T>
T Fail(int code, T value) {
    SetError(code);
    return value;
}

// Denormal numbers (the tails of decaying filters) are very slow on x86;
// the audio work treats them as zero, as audio software usually does.
class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

// ---- handles.cpp: the slot table (window thread, under apiMutex) ----

DWORD MakeHandle(std::size_t index, DWORD generation);
// The slot a live handle names, or null.
Slot* Find(DWORD handle);
// A fresh slot of `kind` in `*out` and its handle; 0 when the table is full.
DWORD Allocate(SlotKind kind, Slot** out);
// Frees a slot and what it owns; a tempo stream takes its source along.
void ReleaseSlot(Slot& s);
// Deletes unhooked streams that no worker pass can still be using.
void Reclaim();
// Keeps an unhooked stream until no worker pass can still be using it.
void Bury(TempoStream* s);
// Tempo stream of a handle, or null with BASS_ERROR_HANDLE / BASS_ERROR_DECODE.
TempoStream* TempoOf(DWORD handle, Slot** slotOut = nullptr);
// Every slot freed and every grave emptied, once no worker runs.
void FreeAllSlots();
// Slots in use; with the graves not yet emptied when `buried` is set.
int CountChannels(bool buried);

// ---- mixer.cpp: the mix and the outputs ----

// The audio callback: mixes every playing tempo stream into `out`; false
// when none of them is playing or fading out.
bool RenderMix(float* out, std::size_t frames);
// Global output frames that have reached the listener by now.
std::int64_t FramesHeard();
// The desktop's sound server, else the sound card; sets the error code.
std::unique_ptr<Output> OpenDefaultOutput(DWORD freq);
// The threaded null output: pulls a block whenever a device would.
void StartNullClock(DWORD freq);
// Stops whatever output pulls the mix; after it returns RenderMix is not
// called again.
void StopOutputs();

// ---- workers.cpp: the feeder and render threads ----

// One pass of the feeder (decoding ahead) or of the render thread (one
// bounded piece of work per stream); true if any stream did something.
bool FeedAll();
bool RenderAll();
// Starts both threads; `device`: the mix goes to a sound device.
void StartWorkers(bool device);
// Stops and joins both threads.
void StopWorkers();
void WakeWorkers();

}  // namespace velnoria::engine
