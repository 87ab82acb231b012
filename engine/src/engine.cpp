// The engine's public calls: the handle table, the mixer, the feeder thread
// and the outputs.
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
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/bass.h"
#include "engine/testing.h"
#include "engine/velnoria.h"
#include "internal.h"
#include "realtime.h"
#include "source.h"
#include "switches.h"
#include "tempo_stream.h"
#include "wakeup.h"

namespace velnoria::engine {

namespace {

constexpr std::size_t kSlots = 1024;
constexpr int kSlotBits = 11;
constexpr DWORD kSlotMask = (1u << kSlotBits) - 1;
constexpr std::int64_t kBytesPerFrame = 4;  // 16-bit stereo

enum class Kind { Free, FileStream, Music, Tempo };

struct Slot {
    Kind kind = Kind::Free;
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

// Counts passes of a worker thread (audio or feeder) over the streams.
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
    DWORD outputRate = 44100;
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

    // Worker threads: the feeder decodes ahead, the render thread stretches
    // ahead. Both sleep until woken.
    std::thread feederThread, renderThread;
    Wakeup feederWake, renderWake;
    std::atomic<bool> workersStop{false};
    std::atomic<bool> renderStalled{false};  // tests: a render thread too slow to do anything
    testing::AdaptPolicy adaptPolicy;

    // Benchmarks: the CPU time each callback took, in nanoseconds.
    std::atomic<bool> timing{false};
    std::vector<std::uint32_t> callbackNs;
    std::atomic<std::size_t> callbacksTimed{0};
};

Engine& E() {
    static Engine engine;
    return engine;
}

std::atomic<DWORD> g_reportedVersion{0};

// ---- worker passes ----

bool FeedAll() {
    Engine& e = E();
    bool any = false;
    e.feeder.entered.fetch_add(1, std::memory_order_seq_cst);
    for (auto& p : e.live) {
        if (TempoStream* s = p.load(std::memory_order_seq_cst)) any = s->feed() || any;
    }
    e.feeder.left.fetch_add(1, std::memory_order_release);
    return any;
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

// One pass of the render thread over the streams: each does one bounded piece
// of work, so that none waits long behind another.
bool RenderAll() {
    Engine& e = E();
    if (e.renderStalled.load(std::memory_order_relaxed)) return false;
    FlushDenormals flush;
    bool any = false;
    e.render.entered.fetch_add(1, std::memory_order_seq_cst);
    for (auto& p : e.live) {
        if (TempoStream* s = p.load(std::memory_order_seq_cst)) any = s->renderAhead() || any;
    }
    e.render.left.fetch_add(1, std::memory_order_release);
    return any;
}

// The audio callback: mixes every playing tempo stream into `out`; false
// when none of them is playing or fading out.
bool RenderMix(float* out, std::size_t frames) {
    FlushDenormals flush;
    Engine& e = E();
    e.audio.entered.fetch_add(1, std::memory_order_seq_cst);
    // The callback's own CPU time, not the time others took the core from it.
    const bool timed = e.timing.load(std::memory_order_acquire);
    timespec began{};
    if (timed) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &began);
    std::fill(out, out + frames * 2, 0.0f);
    std::uint64_t first = e.framesRendered.load(std::memory_order_relaxed);
    bool busy = false;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t k = std::min(frames - done, TempoStream::kBlock);
        for (auto& p : e.live) {
            if (TempoStream* s = p.load(std::memory_order_seq_cst))
                busy = s->render(out + done * 2, k, first + done) || busy;
        }
        done += k;
    }
    e.framesRendered.store(first + frames, std::memory_order_release);
    if (timed) {
        timespec ended{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ended);
        const long long ns = (ended.tv_sec - began.tv_sec) * 1000000000LL + (ended.tv_nsec - began.tv_nsec);
        const std::size_t at = e.callbacksTimed.fetch_add(1, std::memory_order_relaxed);
        if (at < e.callbackNs.size())
            e.callbackNs[at] = static_cast<std::uint32_t>(std::clamp<long long>(ns, 0, UINT32_MAX));
    }
    e.audio.left.fetch_add(1, std::memory_order_release);
    return busy;
}

// A worker's life: work while there is any, then sleep until woken.
void WorkerLoop(bool (*pass)(), Wakeup& wake) {
    Engine& e = E();
    while (!e.workersStop.load(std::memory_order_acquire)) {
        wake.prepare();
        if (pass()) {
            wake.cancel();
            continue;
        }
        if (e.workersStop.load(std::memory_order_acquire)) break;
        wake.wait();
    }
}

// The render thread runs at nice kRenderThreadNice: ahead of the machine's
// ordinary work, so that busy programs beside the player do not leave it
// short of time (sharing one core with two busy loops, 13 of 16 bursts of
// nine tempo and pitch keys ran it dry at nice 0, none at -10), yet
// time-shared and below every real-time thread, the output's and the sound
// server's included.
// VELNORIA_RENDER_PRIORITY=0 leaves it at normal priority. With a device and
// VELNORIA_RENDER_PRIORITY=1 it asks for a real-time priority instead: on a
// sound server reached through ALSA's PulseAudio plugin, the plugin's own
// thread runs at normal priority, and a real-time render thread's bursts of
// work starve it on a busy core (measured: more gaps, not fewer).
void RaiseRenderPriority(bool device) {
    const std::string asked(SwitchChoice(Switch::RenderPriority));
    if (asked == "0") return;
    if (device && asked == "1") {
        sched_param param{};
        param.sched_priority = kRenderThreadPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        return;
    }
    // The broker is asked on a thread of its own: the render thread starts
    // its work at once, however long the broker takes to answer.
    const pid_t self = CurrentThreadId();
    const bool log = SwitchOn(Switch::LogStretcher);
    const auto told = [self, log](RealtimeBy by) {
        if (!log) return;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
        std::fprintf(stderr, "velnoria: render thread at nice %d%s\n", errno == 0 ? nice : 0,
                     by == RealtimeBy::Rights   ? " (own rights)"
                     : by == RealtimeBy::Broker ? " (RealtimeKit)"
                                                : " (not raised)");
    };
    if (MakeThreadHighPriorityByRights(self, kRenderThreadNice)) return told(RealtimeBy::Rights);
    AskBrokerLater([self, told] {
        told(AskBrokerForHighPriority(self, kRenderThreadNice) ? RealtimeBy::Broker : RealtimeBy::None);
    });
}

// The desktop's sound server where one runs, natively; otherwise the sound
// card through PortAudio. VELNORIA_OUTPUT=pulse or =portaudio takes only that
// one. Sets the error code of the last one tried.
std::unique_ptr<Output> OpenDefaultOutput(DWORD freq) {
    const std::string only(SwitchChoice(Switch::Output));
    int error = 0;
    std::unique_ptr<Output> out;
    if (only != "portaudio") out = OpenPulseOutput(freq, RenderMix, error);
    if (!out && only != "pulse") out = OpenPortAudioOutput(freq, RenderMix, error);
    SetError(out ? BASS_OK : error);
    return out;
}

void WakeWorkers() {
    Engine& e = E();
    e.feederWake.post();
    e.renderWake.post();
}

std::int64_t FramesHeard() {
    Engine& e = E();
    if (e.device) return e.device->framesHeard();
    return static_cast<std::int64_t>(e.framesRendered.load(std::memory_order_acquire));
}

// Deletes unhooked streams that no worker pass can still be using.
void Reclaim() {
    Engine& e = E();
    const std::uint64_t audioLeft = e.audio.left.load(std::memory_order_acquire);
    const std::uint64_t feederLeft = e.feeder.left.load(std::memory_order_acquire);
    const std::uint64_t renderLeft = e.render.left.load(std::memory_order_acquire);
    std::erase_if(e.graveyard, [&](const Grave& g) {
        if (audioLeft < g.audioPass || feederLeft < g.feederPass || renderLeft < g.renderPass) return false;
        delete g.stream;
        return true;
    });
}

void Bury(TempoStream* s) {
    Engine& e = E();
    e.graveyard.push_back({s, e.audio.entered.load(std::memory_order_seq_cst),
                           e.feeder.entered.load(std::memory_order_seq_cst),
                           e.render.entered.load(std::memory_order_seq_cst)});
    Reclaim();
}

// ---- handles ----

DWORD MakeHandle(std::size_t index, DWORD generation) {
    return (generation << kSlotBits) | static_cast<DWORD>(index + 1);
}

Slot* Find(DWORD handle) {
    const DWORD index = handle & kSlotMask;
    if (index == 0 || index > kSlots) return nullptr;
    Slot& s = E().slots[index - 1];
    if (s.kind == Kind::Free || s.generation != (handle >> kSlotBits)) return nullptr;
    return &s;
}

DWORD Allocate(Kind kind, Slot** out) {
    Engine& e = E();
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& s = e.slots[i];
        if (s.kind != Kind::Free) continue;
        const DWORD gen = (s.generation + 1) & ((1u << (32 - kSlotBits)) - 1);
        s = Slot{};
        s.kind = kind;
        s.generation = gen;
        *out = &s;
        return MakeHandle(i, gen);
    }
    return 0;
}

// Frees a slot and what it owns; a tempo stream takes its source along.
void ReleaseSlot(Slot& s) {
    Engine& e = E();
    if (s.kind == Kind::Tempo) {
        const std::size_t index = static_cast<std::size_t>(&s - e.slots.data());
        e.live[index].store(nullptr, std::memory_order_seq_cst);
        Bury(s.tempo);
        const DWORD src = s.sourceHandle;
        const DWORD gen = s.generation;
        s = Slot{};
        s.generation = gen;
        if (Slot* source = Find(src)) {
            const DWORD g = source->generation;
            *source = Slot{};
            source->generation = g;
        }
        return;
    }
    const DWORD gen = s.generation;
    s = Slot{};
    s.generation = gen;
}

template <class T>
T Fail(int code, T value) {
    SetError(code);
    return value;
}

std::string PathOf(const void* file) { return file ? std::string(static_cast<const char*>(file)) : std::string(); }

DWORD OpenDecoding(BOOL mem, const void* file, QWORD offset, QWORD length, Kind kind) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    if (!e.initialised) return Fail<DWORD>(BASS_ERROR_INIT, 0);
    if (mem || offset || length) return Fail<DWORD>(BASS_ERROR_ILLPARAM, 0);
    const std::string path = PathOf(file);
    OpenResult r = kind == Kind::Music ? OpenModule(path, e.outputRate) : OpenSndfile(path);
    if (!r.source) return Fail<DWORD>(r.error, 0);
    Slot* s = nullptr;
    const DWORD h = Allocate(kind, &s);
    if (!h) return Fail<DWORD>(BASS_ERROR_MEM, 0);
    s->rate = r.source->rate();
    s->length = r.source->length();
    s->source = std::move(r.source);
    SetError(BASS_OK);
    return h;
}

BOOL FreeOfKind(DWORD handle, bool music) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    Slot* s = Find(handle);
    const bool fits = s && (music ? s->kind == Kind::Music : (s->kind == Kind::FileStream || s->kind == Kind::Tempo));
    if (!fits || s->owner != 0) return Fail(BASS_ERROR_HANDLE, 0);
    ReleaseSlot(*s);
    SetError(BASS_OK);
    return 1;
}

void FreeEverything() {
    Engine& e = E();
    // Stop every worker first, then nothing can be using a stream.
    if (e.device) {
        e.device->stop();
        e.device.reset();
    }
    if (e.nullThread.joinable()) {
        e.nullRun.store(false);
        e.nullThread.join();
    }
    e.workersStop.store(true, std::memory_order_release);
    e.feederWake.post();
    e.renderWake.post();
    if (e.feederThread.joinable()) e.feederThread.join();
    if (e.renderThread.joinable()) e.renderThread.join();
    e.renderStalled.store(false);
    e.adaptPolicy = testing::AdaptPolicy{};
    for (std::size_t i = 0; i < kSlots; ++i) {
        e.live[i].store(nullptr);
        Slot& s = e.slots[i];
        if (s.kind == Kind::Tempo) delete s.tempo;
        const DWORD gen = s.generation;
        s = Slot{};
        s.generation = gen;
    }
    for (const Grave& g : e.graveyard) delete g.stream;
    e.graveyard.clear();
    e.initialised = false;
    e.nullOutput = false;
}

void StartWorkers(bool device) {
    Engine& e = E();
    e.workersStop.store(false);
    e.feederThread = std::thread([] { WorkerLoop(FeedAll, E().feederWake); });
    e.renderThread = std::thread([device] {
        RaiseRenderPriority(device);
        WorkerLoop(RenderAll, E().renderWake);
    });
}

// Tempo stream of a handle, or null with BASS_ERROR_HANDLE / BASS_ERROR_DECODE.
TempoStream* TempoOf(DWORD handle, Slot** slotOut = nullptr) {
    Slot* s = Find(handle);
    if (!s) return Fail<TempoStream*>(BASS_ERROR_HANDLE, nullptr);
    if (slotOut) *slotOut = s;
    if (s->kind != Kind::Tempo) return Fail<TempoStream*>(BASS_ERROR_DECODE, nullptr);
    return s->tempo;
}

constexpr QWORD kFailPos = static_cast<QWORD>(-1);

}  // namespace

}  // namespace velnoria::engine

using namespace velnoria::engine;

// ---------------------------------------------------------------- output

DWORD BASS_GetVersion() {
    SetError(BASS_OK);
    const DWORD v = g_reportedVersion.load();
    return v ? v : BASSVERSION_IMPLEMENTED;
}

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, void*) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (e.initialised) return Fail(BASS_ERROR_ALREADY, 0);
    if (device != -1 && device != 1) return Fail(BASS_ERROR_DEVICE, 0);
    if (freq < 8000 || freq > 192000) return Fail(BASS_ERROR_FREQ, 0);
    e.outputRate = freq;
    e.framesRendered.store(0);
    e.device = OpenDefaultOutput(freq);
    if (!e.device) return Fail(LastError() ? LastError() : BASS_ERROR_DRIVER, 0);
    e.initialised = true;
    StartWorkers(true);
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_SetConfig(DWORD, DWORD) {
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_Free() {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, 0);
    FreeEverything();
    SetError(BASS_OK);
    return 1;
}

// ---------------------------------------------------------------- decoding channels

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    if (!(flags & BASS_STREAM_DECODE)) return Fail<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
    return OpenDecoding(mem, file, offset, length, Kind::FileStream);
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags, DWORD) {
    if (!(flags & BASS_STREAM_DECODE)) return Fail<HMUSIC>(BASS_ERROR_ILLPARAM, 0);
    return OpenDecoding(mem, file, offset, length, Kind::Music);
}

BOOL BASS_StreamFree(HSTREAM handle) { return FreeOfKind(handle, false); }
BOOL BASS_MusicFree(HMUSIC handle) { return FreeOfKind(handle, true); }

// ---------------------------------------------------------------- any channel

namespace {

// Rate and length of any channel.
bool Shape(DWORD handle, std::uint32_t& rate, std::int64_t& length) {
    Slot* s = Find(handle);
    if (!s) return false;
    if (s->kind == Kind::Tempo) {
        rate = s->tempo->sourceRate();
        length = s->tempo->length();
    } else {
        rate = s->rate;
        length = s->length;
    }
    return true;
}

}  // namespace

QWORD BASS_ChannelGetLength(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    std::uint32_t rate;
    std::int64_t length;
    if (!Shape(handle, rate, length)) return Fail(BASS_ERROR_HANDLE, kFailPos);
    SetError(BASS_OK);
    return static_cast<QWORD>(length * kBytesPerFrame);
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    Slot* s = Find(handle);
    if (!s) return Fail(BASS_ERROR_HANDLE, kFailPos);
    SetError(BASS_OK);
    const std::int64_t frame = s->kind == Kind::Tempo ? s->tempo->position(FramesHeard()) : s->position;
    return static_cast<QWORD>(frame * kBytesPerFrame);
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos) {
    std::lock_guard lock(E().apiMutex);
    std::uint32_t rate;
    std::int64_t length;
    if (!Shape(handle, rate, length)) return Fail(BASS_ERROR_HANDLE, kFailPos);
    // Whole frames, rounded down (a frame "at" a time starts at or before it);
    // a time whose bytes would not fit in 63 bits is no position.
    constexpr double kMaxFrames = 0x1p61;
    const double frames = std::floor(static_cast<double>(pos) * rate + 1e-6);
    if (!std::isfinite(pos) || pos < 0 || !(frames < kMaxFrames)) return Fail(BASS_ERROR_ILLPARAM, kFailPos);
    SetError(BASS_OK);
    return static_cast<QWORD>(frames) * kBytesPerFrame;
}

float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    std::lock_guard lock(E().apiMutex);
    std::uint32_t rate;
    std::int64_t length;
    if (!Shape(handle, rate, length)) return Fail(BASS_ERROR_HANDLE, -1.0f);
    SetError(BASS_OK);
    return static_cast<float>(static_cast<double>(pos / kBytesPerFrame) / rate);
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Slot* s = Find(handle);
    if (!s) return Fail(BASS_ERROR_HANDLE, 0);
    std::uint32_t rate = 0;
    std::int64_t length = 0;
    Shape(handle, rate, length);
    const auto frame = static_cast<std::int64_t>(pos / kBytesPerFrame);
    if (frame > length) return Fail(BASS_ERROR_POSITION, 0);
    if (s->kind == Kind::Tempo) {
        s->tempo->seek(frame);
    } else {
        s->position = frame;
    }
    SetError(BASS_OK);
    return 1;
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    Slot* s = Find(handle);
    if (!s) return Fail<DWORD>(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
    SetError(BASS_OK);
    if (s->kind != Kind::Tempo) return s->position < s->length ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    return s->tempo->playing() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    std::lock_guard lock(E().apiMutex);
    Reclaim();
    TempoStream* t = TempoOf(handle);
    if (!t) return 0;
    if (restart) t->seek(0);
    t->play();
    if (E().device) E().device->wake();
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelStop(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return 0;
    t->stop(FramesHeard());
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelGetAttributes(DWORD handle, DWORD* freq, DWORD* volume, int* pan) {
    std::lock_guard lock(E().apiMutex);
    std::uint32_t rate;
    std::int64_t length;
    if (!Shape(handle, rate, length)) return Fail(BASS_ERROR_HANDLE, 0);
    if (freq) *freq = rate;
    if (volume) *volume = 100;
    if (pan) *pan = 0;
    SetError(BASS_OK);
    return 1;
}

// ---------------------------------------------------------------- tempo streams

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    if (!e.initialised) return Fail<HSTREAM>(BASS_ERROR_INIT, 0);
    Slot* src = Find(chan);
    if (!src || src->kind == Kind::Tempo || src->owner != 0 || !src->source) return Fail<HSTREAM>(BASS_ERROR_HANDLE, 0);
    src->source->seek(0);
    Slot* s = nullptr;
    const DWORD h = Allocate(Kind::Tempo, &s);
    if (!h) return Fail<HSTREAM>(BASS_ERROR_MEM, 0);
    const bool threads = e.feederThread.joinable();
    testing::AdaptPolicy policy = e.adaptPolicy;
    // VELNORIA_LOG_STRETCHER=1: each change of setting is told on stderr.
    policy.log = policy.log || SwitchOn(Switch::LogStretcher);
    try {
        s->tempo = new TempoStream(src->source, e.outputRate, threads ? &e.feederWake : nullptr,
                                   threads ? &e.renderWake : nullptr, policy);
    } catch (...) {
        // Out of memory, or a stretcher that cannot be built: no stream, and
        // the decoding channel keeps its source.
        s->kind = Kind::Free;
        return Fail<HSTREAM>(BASS_ERROR_MEM, 0);
    }
    s->sourceHandle = chan;
    src->owner = h;
    e.live[static_cast<std::size_t>(s - e.slots.data())].store(s->tempo, std::memory_order_seq_cst);
    WakeWorkers();
    SetError(BASS_OK);
    return h;
}

BOOL BASS_FX_TempoSet(HSTREAM chan, float tempo, float rate, float pitch) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(chan);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    const bool bad = !std::isfinite(tempo) || !std::isfinite(pitch) || !std::isfinite(rate);
    if (bad) return Fail(BASS_ERROR_ILLPARAM, 0);
    if (tempo != -100.0f) t->setTempo(std::clamp(tempo, -95.0f, 5000.0f));
    if (pitch != -100.0f) t->setPitch(std::clamp(pitch, -60.0f, 60.0f));
    SetError(BASS_OK);
    return 1;
}

float BASS_FX_TempoGetRateRatio(DWORD chan) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(chan);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0.0f);
    SetError(BASS_OK);
    return t->rateRatio();
}

namespace velnoria::engine {

void WakeOutput(double playWithinSeconds) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    const double hold = std::clamp(playWithinSeconds, 0.0, 60.0) * e.outputRate;
    if (e.device) e.device->wake(static_cast<std::uint64_t>(hold));
}

namespace {

// The tempo stream of `handle` for a call of velnoria.h (which leaves the
// thread's BASS_ErrorGetCode alone), or null.
TempoStream* HintTarget(DWORD handle) {
    Slot* s = Find(handle);
    return s && s->kind == Kind::Tempo ? s->tempo : nullptr;
}

Error NoTempoStream(DWORD handle) {
    return Error{Failure::NotATempoStream, "handle " + std::to_string(handle) + " is no tempo stream"};
}

}  // namespace

Status AwaitTempoAndPitch(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    t->awaitTempoAndPitch();
    return {};
}

Status StreamHealth(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    switch (t->failure()) {
        case 0: return {};
        case BASS_ERROR_MEM: return Error{Failure::NoMemory, "the song stopped: out of memory for its stretcher"};
        default: return Error{Failure::NotASong, "the song stopped: its decoder gave up"};
    }
}

Status SetLoop(DWORD handle, QWORD start, QWORD end, bool wrap) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    t->setLoop(static_cast<std::int64_t>(start) / kBytesPerFrame, static_cast<std::int64_t>(end) / kBytesPerFrame, wrap,
               FramesHeard());
    return {};
}

Result<std::uint64_t> LoopReturns(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    return t->loopReturns(FramesHeard());
}

Result<StretchSetting> TempoStretchSetting(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = HintTarget(handle);
    if (!t) return NoTempoStream(handle);
    return t->setting();
}

}  // namespace velnoria::engine

// ---------------------------------------------------------------- equaliser

BOOL BASS_FX_DSP_Set(DWORD handle, int dspFx, int) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    if (dspFx != BASS_FX_DSPFX_PEAKEQ) return Fail(BASS_ERROR_ILLTYPE, 0);
    t->equaliser().install();
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_FX_DSP_SetParameters(DWORD handle, int dspFx, void* params) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    if (dspFx != BASS_FX_DSPFX_PEAKEQ || !t->equaliser().installed()) return Fail(BASS_ERROR_NOFX, 0);
    if (!params) return Fail(BASS_ERROR_ILLPARAM, 0);
    // The filter runs after the tempo stage, at the output rate, so it is
    // designed for that rate: centres are true frequencies.
    if (!t->equaliser().setBand(*static_cast<const BASS_FX_DSPPEAKEQ*>(params), e.outputRate))
        return Fail(BASS_ERROR_ILLPARAM, 0);
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_FX_DSP_GetParameters(DWORD handle, int dspFx, void* params) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    if (dspFx != BASS_FX_DSPFX_PEAKEQ || !t->equaliser().installed()) return Fail(BASS_ERROR_NOFX, 0);
    if (!params || !t->equaliser().getBand(*static_cast<BASS_FX_DSPPEAKEQ*>(params)))
        return Fail(BASS_ERROR_ILLPARAM, 0);
    SetError(BASS_OK);
    return 1;
}

// ---------------------------------------------------------------- test entry points

namespace velnoria::engine::testing {

BOOL InitNullOutput(DWORD freq, NullMode mode) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (e.initialised) return Fail(BASS_ERROR_ALREADY, 0);
    e.outputRate = freq;
    e.initialised = true;
    e.nullOutput = true;
    e.nullMode = mode;
    e.framesRendered.store(0);
    if (mode == NullMode::Threaded) {
        StartWorkers(false);
        e.nullRun.store(true);
        // Pulls a block whenever a device would: in real time.
        e.nullThread = std::thread([freq] {
            std::vector<float> buf(TempoStream::kBlock * 2);
            const auto period = std::chrono::nanoseconds(TempoStream::kBlock * 1000000000ull / freq);
            auto due = std::chrono::steady_clock::now();
            while (E().nullRun.load(std::memory_order_relaxed)) {
                RenderMix(buf.data(), TempoStream::kBlock);
                due += period;
                std::this_thread::sleep_until(due);
            }
        });
    }
    SetError(BASS_OK);
    return 1;
}

std::size_t PullFrames(float* out, std::size_t frames) {
    Engine& e = E();
    // Taken so that calls of this thread and renders never interleave; the
    // manual null output has no other thread.
    std::lock_guard lock(e.apiMutex);
    if (!e.initialised || !e.nullOutput || e.nullMode != NullMode::Manual) return 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t k = std::min(frames - done, TempoStream::kBlock);
        // The workers' share of the block first, as far as they get, then the
        // callback's.
        for (bool fed = true, rendered = true; fed || rendered;) {
            fed = FeedAll();
            rendered = RenderAll();
        }
        RenderMix(out + done * 2, k);
        done += k;
    }
    Reclaim();
    return frames;
}

std::uint64_t FramesRendered() { return E().framesRendered.load(std::memory_order_acquire); }

void SetReportedVersion(DWORD version) { g_reportedVersion.store(version); }

void FailStretcherBuilds(bool fail) { SetStretcherBuildsFail(fail); }

void StallRender(bool stalled) {
    E().renderStalled.store(stalled);
    if (!stalled) E().renderWake.post();
}

void SetAdaptPolicy(const AdaptPolicy& policy) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    e.adaptPolicy = policy;
}

void TimeCallbacks(std::size_t capacity) {
    Engine& e = E();
    e.timing.store(false, std::memory_order_seq_cst);
    const std::uint64_t pass = e.audio.entered.load(std::memory_order_seq_cst);
    while (e.audio.left.load(std::memory_order_acquire) < pass) std::this_thread::yield();
    e.callbackNs.assign(capacity, 0);
    e.callbacksTimed.store(0);
    if (capacity > 0) e.timing.store(true, std::memory_order_release);
}

std::vector<std::uint32_t> CallbackTimes() {
    Engine& e = E();
    e.timing.store(false, std::memory_order_seq_cst);
    // Wait for a callback that may still be writing its time.
    const std::uint64_t pass = e.audio.entered.load(std::memory_order_seq_cst);
    while (e.audio.left.load(std::memory_order_acquire) < pass) std::this_thread::yield();
    const std::size_t n = std::min(e.callbacksTimed.load(), e.callbackNs.size());
    return {e.callbackNs.begin(), e.callbackNs.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint64_t FramesRunDry(HSTREAM handle) {
    std::lock_guard lock(E().apiMutex);
    const TempoStream* t = TempoOf(handle);
    return t ? t->framesRunDry() : 0;
}

int SlotsInUse() {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    int n = 0;
    for (const Slot& s : e.slots) n += s.kind != Kind::Free;
    return n;
}

int LiveChannelCount() {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    int n = 0;
    for (const Slot& s : e.slots) n += s.kind != Kind::Free;
    return n + static_cast<int>(e.graveyard.size());
}

}  // namespace velnoria::engine::testing
