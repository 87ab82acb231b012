// velnoria sound engine: the playback interface the window talks to.
//
// The engine offers the operations of the classic BASS 2.3 / BASS_FX audio
// interface under their usual names, argument orders, flag values and meanings,
// implemented over the desktop's sound server (libpulse) or PortAudio (output),
// libsndfile and libopenmpt (decoding) and Rubber Band (tempo and pitch).
// What the program needs beyond these calls is in engine/velnoria.h, with an
// error rule of its own; the codes below are this header's alone.
//
// Signal path of a playing tempo stream:
//
//   source (libsndfile | libopenmpt)   read ahead on the feeder thread
//     -> tempo stage (Rubber Band | bit-exact bypass, crossfaded)
//     -> peaking equaliser (three biquads, 0 dB bands skipped)
//     -> output (sound server | PortAudio default device | null output for tests)
//
// Threads
//   * Window thread: every function below is called from it (or from any one
//     non-audio thread, one at a time). None of them waits on another thread,
//     except BASS_Free, which shuts them all down, and BASS_Init, which waits
//     (3 seconds at most in all) for the sound server or the sound card.
//   * Audio thread: the output's own (libpulse's client thread for the sound
//     server, PortAudio's callback thread, or the null output's), real-time
//     where the system allows it. It mixes the playing tempo streams: copies,
//     fades, crossfades and equalises what the render thread made. It
//     allocates nothing, takes no lock and never waits; it reads controls
//     published by the calls below through atomics.
//   * Feeder thread: decodes each tempo stream's source ahead into a
//     lock-free ring, so the audio thread never touches the disk.
//   * Render thread: stretches (Rubber Band) a quarter of a second ahead of
//     the audio thread into each stream's segment rings; nice -10 where the
//     system allows it (ahead of ordinary work, below every real-time
//     thread).
//   * PortAudio only: a control thread starts and stops the device stream
//     (a rest, a play) and raises each new callback thread's priority.
//   The feeder and render threads sleep until the window thread, the audio
//   thread or each other have work for them.
//
// Rings (each single-producer, single-consumer, neither side waiting):
//   decode ring: feeder thread -> render thread;
//   segment rings: render thread -> audio thread;
//   position tags (source frame heard per output frame): audio thread ->
//   window thread.
//
// Errors: every call sets the calling thread's error code, read with
// BASS_ErrorGetCode (0 after success, otherwise one of BASS_ERROR_*).
//
// Byte positions count 16-bit stereo PCM: 4 bytes per frame at the source's own
// sample rate, whatever the decoder, so lengths, positions and conversions agree
// for every kind of channel. A tempo stream reports the positions of its source.
// A track's length in bytes fits in 32 bits: a file or module of more than
// 2^30 - 1 frames is refused at open with BASS_ERROR_FILEFORM.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;
using HMUSIC = DWORD;
using HFX = DWORD;

// Version the engine implements (2.3.0.3: one byte each, major in the top byte).
inline constexpr DWORD BASSVERSION_IMPLEMENTED = 0x02030003;

// Error codes.
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_DRIVER = 3;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_FORMAT = 6;
inline constexpr int BASS_ERROR_POSITION = 7;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_START = 9;
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_ILLTYPE = 19;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_FREQ = 25;
inline constexpr int BASS_ERROR_NOHW = 29;
inline constexpr int BASS_ERROR_NOFX = 34;
inline constexpr int BASS_ERROR_DECODE = 38;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

// Flags.
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;  // a decoding channel, played through a tempo stream
inline constexpr DWORD BASS_MUSIC_PRESCAN = 0x20000;   // module length computed at load (always done)
inline constexpr DWORD BASS_MUSIC_RAMP = 0x200;        // volume ramping (always on)
inline constexpr DWORD BASS_SAMPLE_LOOP = 4;           // tempo stream: go on from the start at the end
inline constexpr DWORD BASS_FX_FREESOURCE = 0x10000;   // tempo stream: free the source with the stream

// Channel states reported by BASS_ChannelIsActive.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;

// Effect numbers of BASS_FX_DSP_Set.
inline constexpr int BASS_FX_DSPFX_PEAKEQ = 5;

// Parameter record of the peaking equaliser (effect 5). One record describes
// one band, chosen by lBand.
struct BASS_FX_DSPPEAKEQ {
    std::int32_t lBand;  // band index
    DWORD lFreq;         // sample rate of the channel, as the caller gives it
    float fBandwidth;    // bandwidth in octaves (used when fQ is 0)
    float fQ;            // quality factor; 0 means "use fBandwidth"
    float fCenter;       // centre frequency in Hz
    float fGain;         // gain in dB; 0 leaves the band untouched, bit for bit
};

// ---- Output ---------------------------------------------------------------

// Version of the interface: 2.3.0.3 (tests may make it report another one).
DWORD BASS_GetVersion();

// Opens the output: device -1 is the system's default output through
// the desktop's sound server where one runs (PulseAudio, or PipeWire's
// PulseAudio service), otherwise the default sound card through PortAudio;
// stereo. The stream plays at the rate the sound server or the device runs
// at (48 kHz on most PipeWire desktops), so that nothing after the engine
// resamples; `freq` is taken where that cannot be known, and tracker modules
// are rendered at it. Songs at any other rate are converted before the
// stretcher; positions stay in their own frames. `win` and `clsid` are
// accepted and unused.
// Fails with BASS_ERROR_ALREADY when already initialised, and with
// BASS_ERROR_DRIVER / BASS_ERROR_DEVICE / BASS_ERROR_FREQ / BASS_ERROR_START
// when there is no usable device. Never blocks for long.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, void* clsid);

// Accepts any option; option 0x10500 is the only one the program sets.
// Never fails.
BOOL BASS_SetConfig(DWORD option, DWORD value);

// Stops the output, then frees every channel. Waits for the audio, feeder and
// render threads to finish their current pass. Errors: BASS_ERROR_INIT.
BOOL BASS_Free();

// The error code of the latest call on the calling thread.
int BASS_ErrorGetCode();

// ---- Decoding channels ----------------------------------------------------

// Opens a file as a decoding stream through libsndfile (WAV, AIFF, Ogg Vorbis,
// MPEG layers 1-3, FLAC, Opus), else through FFmpeg (M4A with AAC or Apple
// Lossless, WebM and Matroska with Opus or Vorbis, WMA, the sound of MP4,
// QuickTime, Matroska and AVI videos...); any rate, more than two channels
// folded to the first two. Nothing is decoded whole; a tempo stream reads it
// from disk as it plays. `mem`, `offset` and `length` must be 0. `flags` must
// hold BASS_STREAM_DECODE.
// The length is what decodes: an MPEG file's frame headers are walked at open
// (a few milliseconds for an hour), so a download cut short reports the part
// that plays, whatever its Xing header says; a file through FFmpeg is decoded
// once at open to count its frames, the encoder's delay and padding left out.
// Errors: BASS_ERROR_INIT, BASS_ERROR_FILEOPEN (missing, a folder,
// unreadable), BASS_ERROR_FILEFORM (empty, unknown or damaged, a module, less
// than one MPEG frame of sound, a video with no sound).
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);

// Loads a tracker module (MO3, XM, MOD, S3M, IT, MTM, ...) through libopenmpt as
// a decoding channel rendered at the rate given to BASS_Init, with volume ramping. Its
// length is computed at load; a song that loops forever still has a finite one.
// Errors as BASS_StreamCreateFile.
HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags, DWORD freq);

// Free a stream (file stream or tempo stream, with its owned source) or a
// module. A handle of the other kind is left alone (BASS_ERROR_HANDLE).
BOOL BASS_StreamFree(HSTREAM handle);
BOOL BASS_MusicFree(HMUSIC handle);

// ---- Any channel ----------------------------------------------------------

// Bytes; -1 and BASS_ERROR_HANDLE for an unknown handle.
QWORD BASS_ChannelGetLength(DWORD handle);
QWORD BASS_ChannelGetPosition(DWORD handle);
// Whole frames at or before `pos`; a time that is no number, negative or
// beyond 2^61 frames fails with BASS_ERROR_ILLPARAM (result -1). An unknown
// handle: BASS_ERROR_HANDLE (-1, and -1.0 from Bytes2Seconds).
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos);
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);

// Frame-accurate seek. For a playing tempo stream the first sound heard after
// it is from the new place, faded in; nothing of the old place is left over.
// Errors: BASS_ERROR_HANDLE, BASS_ERROR_POSITION (beyond the end; the end
// itself is taken, as the last frame).
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos);

// 0 stopped, 1 playing; 0 and BASS_ERROR_HANDLE for an unknown handle.
DWORD BASS_ChannelIsActive(DWORD handle);

// Plays a tempo stream on from its current position (restart must be 0 or the
// stream starts over). Errors: BASS_ERROR_HANDLE; BASS_ERROR_DECODE for a
// decoding channel, which cannot be played.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);

// Stops a tempo stream and keeps the position that was being heard. Errors as
// BASS_ChannelPlay.
BOOL BASS_ChannelStop(DWORD handle);

// freq: the source's sample rate; volume 100; pan 0. Any output may be null.
// Errors: BASS_ERROR_HANDLE.
BOOL BASS_ChannelGetAttributes(DWORD handle, DWORD* freq, DWORD* volume, int* pan);

// ---- Tempo streams ----------------------------------------------------------

// Makes a playable tempo stream over a decoding channel. The engine always owns
// the source (BASS_FX_FREESOURCE) and always loops (BASS_SAMPLE_LOOP): at the end
// it goes on from the start with no gap. Errors: BASS_ERROR_HANDLE (not a free
// decoding channel), BASS_ERROR_INIT, BASS_ERROR_MEM (no free slot, or the
// stream or one of its stretchers could not be built; the decoding channel is
// then left as it was).
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);

// tempo: percent change (0 = normal, -30 = 70 % speed), clamped to -95 .. 5000;
// pitch: semitones, clamped to -60 .. 60. -100 leaves that value as it is.
// rate must be 0 (keep the sample rate). Heard within 100 ms, without a click.
// Errors: BASS_ERROR_HANDLE (not a tempo stream), BASS_ERROR_ILLPARAM (a
// value that is no number).
BOOL BASS_FX_TempoSet(HSTREAM chan, float tempo, float rate, float pitch);

// Playback speed relative to the source (tempo -30 gives 0.7); 0 and
// BASS_ERROR_HANDLE when `chan` is not a tempo stream.
float BASS_FX_TempoGetRateRatio(DWORD chan);

// ---- Equaliser --------------------------------------------------------------

// Installs effect 5, the peaking equaliser, on a tempo stream. Installing it
// again changes nothing. Errors: BASS_ERROR_HANDLE, BASS_ERROR_ILLTYPE (another
// effect).
BOOL BASS_FX_DSP_Set(DWORD handle, int dspFx, int priority);

// Reads the band named by params->lBand into *params. Errors:
// BASS_ERROR_HANDLE, BASS_ERROR_NOFX (not installed, or another effect),
// BASS_ERROR_ILLPARAM (no params, or no such band).
BOOL BASS_FX_DSP_GetParameters(DWORD handle, int dspFx, void* params);

// Sets (or adds) the band named by params->lBand. Errors as
// BASS_FX_DSP_GetParameters, and BASS_ERROR_ILLPARAM for a band the filter
// cannot be designed for.
BOOL BASS_FX_DSP_SetParameters(DWORD handle, int dspFx, void* params);
