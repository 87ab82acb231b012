// The classic BASS / BASS_FX calls (engine/bass.h): the output, decoding
// channels, any channel, tempo streams and the peaking equaliser. Each takes
// the engine's apiMutex; none waits for the audio or worker threads.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "engine.h"
#include "switches.h"

namespace velnoria::engine {

namespace {

// All bits set: the QWORD form of the -1 that length and position calls return on failure, which
// no real byte count reaches.
constexpr QWORD kFailPos = static_cast<QWORD>(-1);

// A null file becomes an empty path, because building a std::string from a null pointer is
// undefined.
std::string PathOf(const void* file) { return file ? std::string(static_cast<const char*>(file)) : std::string(); }

// Shared body of BASS_StreamCreateFile and BASS_MusicLoad. The source is opened before a slot is
// taken, so a file that cannot be opened never uses up a slot. The slot then holds the source
// until a tempo stream is made over it or the channel is freed.
DWORD OpenDecoding(BOOL mem, const void* file, QWORD offset, QWORD length, SlotKind kind) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    if (!e.initialised) return Fail<DWORD>(BASS_ERROR_INIT, 0);
    if (mem || offset || length) return Fail<DWORD>(BASS_ERROR_ILLPARAM, 0);
    const std::string path = PathOf(file);
    // A module is rendered at the rate asked of BASS_Init, not at the device's. With 44100 asked
    // and a device at 48000, the module's frames and positions count at 44100, and the tempo
    // stream is handed 48000 as its output rate.
    OpenResult r = kind == SlotKind::Music ? OpenModule(path, e.askedRate) : OpenFile(path);
    if (!r.source) return Fail<DWORD>(r.error, 0);
    Slot* s = nullptr;
    const DWORD h = Allocate(kind, &s);
    if (!h) return Fail<DWORD>(BASS_ERROR_MEM, 0);
    // Rate and length are copied before the move below empties r.source. Shape answers from these
    // copies for decoding channels.
    s->rate = r.source->rate();
    s->length = r.source->length();
    s->source = std::move(r.source);
    SetError(BASS_OK);
    return h;
}

// Frees a handle only if its kind matches the call. A decoding channel with a nonzero owner
// belongs to a tempo stream and is refused like an unknown handle, since freeing it here would
// pull the source from under that stream.
BOOL FreeOfKind(DWORD handle, bool music) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    Reclaim();
    Slot* s = Find(handle);
    const bool fits =
        s && (music ? s->kind == SlotKind::Music : (s->kind == SlotKind::FileStream || s->kind == SlotKind::Tempo));
    if (!fits || s->owner != 0) return Fail(BASS_ERROR_HANDLE, 0);
    ReleaseSlot(*s);
    SetError(BASS_OK);
    return 1;
}

// The caller must hold apiMutex. Besides freeing the slots, it puts the engine's state back to its
// defaults, so that a later BASS_Init does not inherit the stretcher policy or the null output of
// this session.
void FreeEverything() {
    Engine& e = E();
    // Stop every worker first, then nothing can be using a stream.
    StopOutputs();
    StopWorkers();
    e.renderStalled.store(false);
    e.adaptPolicy = AdaptPolicy{};
    FreeAllSlots();
    e.initialised = false;
    e.nullOutput = false;
    e.nullWaiting.store(false);
}

// Rate and length of any channel.
bool Shape(DWORD handle, std::uint32_t& rate, std::int64_t& length) {
    // On false, rate and length are left unwritten. Several callers pass them uninitialised, so
    // they must test the result before reading either.
    Slot* s = Find(handle);
    if (!s) return false;
    // BASS_FX_TempoCreate does not fill the rate and length of a tempo slot, so the stream itself
    // is asked for its source's values.
    if (s->kind == SlotKind::Tempo) {
        rate = s->tempo->sourceRate();
        length = s->tempo->length();
    } else {
        rate = s->rate;
        length = s->length;
    }
    return true;
}

}  // namespace

}  // namespace velnoria::engine

using namespace velnoria::engine;

// ---------------------------------------------------------------- output

DWORD BASS_GetVersion() {
    SetError(BASS_OK);
    // Zero means that no other version has been set, and the built-in one is reported. The value
    // is atomic, so this call does without apiMutex.
    const DWORD v = E().reportedVersion.load();
    return v ? v : BASSVERSION_IMPLEMENTED;
}

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, void*) {
    Engine& e = E();
    std::lock_guard lock(e.apiMutex);
    if (e.initialised) return Fail(BASS_ERROR_ALREADY, 0);
    // Devices -1 and 1 lead to the same default output; other numbers, 0 included, are refused.
    if (device != -1 && device != 1) return Fail(BASS_ERROR_DEVICE, 0);
    if (freq < 8000 || freq > 192000) return Fail(BASS_ERROR_FREQ, 0);
    // Both rates start as the asked one. After a successful open, outputRate takes the device's
    // rate, while askedRate stays for modules. If the open fails, initialised is still false and
    // BASS_Init can be called again.
    e.outputRate = e.askedRate = freq;
    e.framesRendered.store(0);
    e.device = OpenDefaultOutput(freq);
    // A nonzero error code already set on this thread is kept; BASS_ERROR_DRIVER stands in only
    // when there is none.
    if (!e.device) return Fail(LastError() ? LastError() : BASS_ERROR_DRIVER, 0);
    // The sound server's or the device's own rate: songs are converted to it.
    e.outputRate = e.device->rate();
    e.initialised = true;
    // The workers start last, when the device and the final output rate are in place.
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
    // apiMutex stays held during the whole shutdown, so no call that takes it can open or touch a
    // channel while the threads stop and the slots are freed.
    FreeEverything();
    SetError(BASS_OK);
    return 1;
}

// ---------------------------------------------------------------- decoding channels

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    // Tested before the lock and the initialised check, so a call without the flag gets
    // BASS_ERROR_ILLPARAM even before BASS_Init.
    if (!(flags & BASS_STREAM_DECODE)) return Fail<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
    return OpenDecoding(mem, file, offset, length, SlotKind::FileStream);
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags, DWORD) {
    if (!(flags & BASS_STREAM_DECODE)) return Fail<HMUSIC>(BASS_ERROR_ILLPARAM, 0);
    return OpenDecoding(mem, file, offset, length, SlotKind::Music);
}

BOOL BASS_StreamFree(HSTREAM handle) { return FreeOfKind(handle, false); }
BOOL BASS_MusicFree(HMUSIC handle) { return FreeOfKind(handle, true); }

// ---------------------------------------------------------------- any channel

QWORD BASS_ChannelGetLength(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    std::uint32_t rate;
    std::int64_t length;
    if (!Shape(handle, rate, length)) return Fail(BASS_ERROR_HANDLE, kFailPos);
    SetError(BASS_OK);
    // One second at 44100 Hz is 44100 frames, or 176400 bytes.
    return static_cast<QWORD>(length * kBytesPerFrame);
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    Slot* s = Find(handle);
    if (!s) return Fail(BASS_ERROR_HANDLE, kFailPos);
    SetError(BASS_OK);
    // A tempo stream is asked where its source stood at the output frames heard so far, because
    // rendering runs ahead of the ear. A decoding channel reports the number last stored by
    // BASS_ChannelSetPosition.
    const std::int64_t frame = s->kind == SlotKind::Tempo ? s->tempo->position(FramesHeard()) : s->position;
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
    // The small addition lets a product that rounding left just under a whole frame count as that
    // frame: 22049.9999995 gives 22050, not 22049.
    const double frames = std::floor(static_cast<double>(pos) * rate + 1e-6);
    // These tests must come before the cast, which is undefined for a double out of range. The
    // sign is tested on pos itself, because a tiny negative time such as -1e-12 would be lifted to
    // frame 0 by the addition above. The negated comparison also catches a NaN.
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
    // The integer division drops a partial frame first: 176403 bytes at 44100 Hz are 44100 whole
    // frames, so 1.0 second.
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
    // Rounds down to a whole frame: byte 7 is in frame 1. The division also keeps the largest
    // QWORD within the signed range, so the comparison below never sees a negative frame.
    const auto frame = static_cast<std::int64_t>(pos / kBytesPerFrame);
    if (frame > length) return Fail(BASS_ERROR_POSITION, 0);
    if (s->kind == SlotKind::Tempo) {
        s->tempo->seek(frame);
    } else {
        // Only the number is stored; the decoder is not moved. BASS_FX_TempoCreate rewinds the
        // source anyway, so a tempo stream made later starts at 0.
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
    // A decoding channel counts as playing while its stored position is before the end: with 100
    // frames, position 99 is playing and 100 is stopped.
    if (s->kind != SlotKind::Tempo) return s->position < s->length ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    return s->tempo->playing() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    std::lock_guard lock(E().apiMutex);
    Reclaim();
    TempoStream* t = TempoOf(handle);
    // No code is set here, so the caller reads the one TempoOf left. BASS_FX_TempoSet and the
    // equaliser calls replace it with BASS_ERROR_HANDLE instead.
    if (!t) return 0;
    if (restart) t->seek(0);
    t->play();
    // The output is woken after play(), so that it finds the stream already playing when it starts
    // again.
    if (E().device) E().device->wake();
    SetError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelStop(DWORD handle) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return 0;
    // The frames heard are passed in so that the stream keeps the place the listener reached, not
    // the later one already rendered.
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
    // A source can feed one tempo stream only: a channel that already has an owner is refused, as
    // is a tempo stream given as a source.
    if (!src || src->kind == SlotKind::Tempo || src->owner != 0 || !src->source)
        return Fail<HSTREAM>(BASS_ERROR_HANDLE, 0);
    src->source->seek(0);
    Slot* s = nullptr;
    const DWORD h = Allocate(SlotKind::Tempo, &s);
    if (!h) return Fail<HSTREAM>(BASS_ERROR_MEM, 0);
    // Without a running feeder thread the stream gets null wake pointers, as there is no worker to
    // signal.
    const bool threads = e.feederThread.joinable();
    // A copy, so the log switch below changes this stream's policy and not the engine's.
    AdaptPolicy policy = e.adaptPolicy;
    // VELNORIA_LOG_STRETCHER=1: each change of setting is told on stderr.
    policy.log = policy.log || SwitchOn(Switch::LogStretcher);
    try {
        s->tempo = new TempoStream(src->source, e.outputRate, threads ? &e.feederWake : nullptr,
                                   threads ? &e.renderWake : nullptr, policy);
    } catch (...) {
        // Out of memory, or a stretcher that cannot be built: no stream, and
        // the decoding channel keeps its source.
        s->kind = SlotKind::Free;
        return Fail<HSTREAM>(BASS_ERROR_MEM, 0);
    }
    // The two slots now name each other. The owner mark is what makes BASS_StreamFree,
    // BASS_MusicFree and a second BASS_FX_TempoCreate refuse the source.
    s->sourceHandle = chan;
    src->owner = h;
    // The pointer is published only once the stream is built and linked, so a thread that loads it
    // finds a finished object. The index is the slot's own place in the table: slot 3 goes to
    // live[3].
    e.live[static_cast<std::size_t>(s - e.slots.data())].store(s->tempo, std::memory_order_seq_cst);
    NoteMixEdit();
    // Woken after the store above; woken earlier, the workers could look, miss the new stream and
    // go back to sleep.
    WakeWorkers();
    SetError(BASS_OK);
    return h;
}

BOOL BASS_FX_TempoSet(HSTREAM chan, float tempo, float rate, float pitch) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(chan);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    // All three values are tested before either setter runs, so a bad pitch cannot leave a new
    // tempo half applied.
    const bool bad = !std::isfinite(tempo) || !std::isfinite(pitch) || !std::isfinite(rate);
    if (bad) return Fail(BASS_ERROR_ILLPARAM, 0);
    // The exact value -100 must be compared before clamping, or it would turn into -95 and slow
    // the song. A tempo of -100 with pitch 2 changes only the pitch, while a tempo of -99 becomes
    // -95.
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

// ---------------------------------------------------------------- equaliser

BOOL BASS_FX_DSP_Set(DWORD handle, int dspFx, int) {
    std::lock_guard lock(E().apiMutex);
    TempoStream* t = TempoOf(handle);
    if (!t) return Fail(BASS_ERROR_HANDLE, 0);
    // The handle is judged before the effect number, so a bad handle with a wrong effect reports
    // BASS_ERROR_HANDLE.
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
    // BASS_FX_DSP_Set must have come first. This is tested before params, so a null record on a
    // stream without the equaliser gives BASS_ERROR_NOFX.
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
    // The record is both input and output: its lBand picks the band before the rest is filled in.
    // The null test comes first, so the dereference is never reached without a record.
    if (!params || !t->equaliser().getBand(*static_cast<BASS_FX_DSPPEAKEQ*>(params)))
        return Fail(BASS_ERROR_ILLPARAM, 0);
    SetError(BASS_OK);
    return 1;
}
