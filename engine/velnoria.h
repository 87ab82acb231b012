// velnoria sound engine: everything beyond the classic BASS / BASS_FX calls.
//
// engine/bass.h holds the classic BASS 2.3 / BASS_FX calls the window makes,
// under their usual names and meanings. This header holds the rest, in these
// parts:
//
//   Hints       what the window tells a playing tempo stream, or asks it,
//               beyond those calls: the loop kept to the frame and its
//               passes, a play announced ahead, a song that fails as it plays
//   Quality     which stretcher setting a tempo stream plays with, and when
//               it steps down to a cheaper one
//   Reading     a song opened on its own, beside whatever plays, for the
//               analyses (overview, tuning) and the command line
//   Parts       which part of the song is heard: a place in the stereo
//               picture, a range of notes, or the voice taken away
//   Picture     where the sound of a section sits in the stereo picture and
//               in frequency, as the part filter sees it
//   The click   a tick on each of the song's beats, mixed in as it is heard
//   The count-in  a count in the song's own tempo, played by the stream, the
//               song in on the frame after it
//   Saving      a song or a section of it rendered to a file as it is heard
//   Spectra     a real transform through FFTW, planned under the program's
//               one planner lock
//
// Every other header of engine/ is private to it (engine/src/); tests and
// benchmarks also have engine/testing.h.
//
// Threads. Each call says which thread may make it. "Window thread" means
// the thread that makes the calls of bass.h (or any one thread at a time in
// their stead); none of those calls waits for the audio thread, and none
// takes a lock the audio thread takes.
//
// ---- Errors: one rule for every call in this header ----
//
// A call that can fail returns a Result<T> (its value, or an Error) or a
// Status (nothing, or an Error): engine/result.h. None throws. None reads or
// sets BASS_ErrorGetCode: those error codes belong to bass.h and to the
// window's message boxes that are worded by them (which turn a Failure into
// one at their own edge, audio/ErrorMessages.h).
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// ============================================================== hints
//
// On tempo streams of bass.h (BASS_FX_TempoCreate). Window thread; each
// returns at once. Any of them: Failure::NotATempoStream when `handle` is not
// a tempo stream.

// An idle output rests (its stream stopped at the sound server) and a play
// starts it again, which takes a few milliseconds more than playing on a
// running one. A caller that knows a play is coming within
// `playWithinSeconds` (a count-in has begun) wakes it ahead and keeps it
// awake until then (at most a minute), so the sound comes on time. Harmless
// when there is no output or it already runs.
void WakeOutput(double playWithinSeconds);

// True while the output has lost the sound server (gone, restarted, the
// stream killed) and waits for it to come back, trying again in the
// background, and while a server that is there has asked for nothing for two
// seconds though the output runs (a hung server, a sink held); nothing plays
// on meanwhile, so positions stand still. When it is back the songs go on
// from where they were. Window thread; returns at once.
bool OutputWaiting();

// The window starts a stream and then sets its tempo and pitch (they reach
// only a playing stream). Said before the play, the start waits for both, up
// to a few tens of milliseconds, so that a window thread held up between the
// calls does not let the song begin at the tempo it had before.
Status AwaitTempoAndPitch(DWORD handle);

// A song that fails while it plays (its decoder gives up or stops giving
// frames, or its stretcher cannot go on) falls silent; the window asks
// whether that has happened. Success while all is well; otherwise why:
// Failure::NotASong (the decoder) or Failure::NoMemory (the stretcher).
Status StreamHealth(DWORD handle);

// A place in a song, in frames of its own rate: the unit the engine keeps the
// loop in. A type of its own, so that a byte position or a second cannot be
// passed in its place.
struct SongFrame {
    std::int64_t value = 0;
    constexpr SongFrame() = default;
    constexpr explicit SongFrame(std::int64_t frame) : value(frame) {}
    auto operator<=>(const SongFrame&) const = default;
};

// The loop of the practice panel, kept to the frame by the engine itself: from
// frame `start` to `end` of a tempo stream's song,
// the song fades out over the 5 ms before `end` and nothing after it is heard;
// then it goes on from `start`, fading in, with no gap (`wrap`), or falls
// silent with the position running on, for the window to return with a
// count-in. `end` at or beyond the song's end, or not after `start`: no loop
// (the stream goes on from the song's start at its end, as ever). A new end
// before what is already decoded restarts the stream where it is heard, or at
// `start` when that is past the new end. So does a loop taken away, or one
// whose end moves later or goes on another way, once the old end is decoded
// ahead of the listener: after the call no return to the old start (and no
// silence after the old end) is heard.
Status SetLoop(DWORD handle, SongFrame start, SongFrame end, bool wrap);

// How many times the heard output has gone back from the loop's end to its
// start by the loop of SetLoop itself (`wrap`): a count that only grows, over
// the stream's whole life, from 0 at its creation. A return counts once the
// output has played the first frame after it, not when it is decoded or
// stretched. A seek, a stop and a play, a new SetLoop, the window's own return
// to A, and the song going on from its start at its end (with no loop set, or
// past a loop's end without wrap) are not returns. It reads what the audio
// thread recorded with each frame, never waiting for it. Exact while fewer
// than 2^23 returns are heard between two calls.
Result<std::uint64_t> LoopReturns(DWORD handle);

// ============================================================== quality

// Best sound first, cheapest last. Bypass leaves the stretcher out and is
// used at normal tempo and pitch: the source unchanged, or, at another rate
// than the output's, only converted to it.
// Offline is never played: it is the setting a section is saved with.
enum class StretchSetting : int { Finer = 0, FinerShort = 1, Faster = 2, Bypass = 3, Offline = 4 };

// The name a user sees for a setting ("finer", ...). Any thread.
const char* SettingName(StretchSetting setting);

// When a tempo stream moves between stretcher settings: it steps down to a
// cheaper one as soon as its render falls behind, and tries a better one again
// after a healthy while. These defaults are the engine's; tests and
// benchmarks may set others (engine/testing.h).
struct AdaptPolicy {
    double upWaitSeconds = 15.0;                   // healthy output before trying a better setting
    double maxUpWaitSeconds = 240.0;               // the wait doubles after each failed try, up to this
    double failSeconds = 30.0;                     // a step down this soon after a step up is a failed try
    StretchSetting start = StretchSetting::Finer;  // where a stream starts
    bool adapt = true;                             // false: it stays there (for measuring one setting)
    bool log = false;                              // tell each change on stderr
};

// The setting a tempo stream plays with now (or will, when stopped): the best
// one the machine keeps up with, or the untouched source at normal tempo and
// pitch. Window thread, at once.
Result<StretchSetting> TempoStretchSetting(DWORD handle);

// ============================================================== reading

// A song opened for reading on its own, beside whatever plays: frames as the
// player decodes them (a tracker module rendered at the rate it was opened
// with), read and sought by one thread at a time, any thread (a worker's).
class SongReader {
public:
    class Impl;
    explicit SongReader(std::unique_ptr<Impl> impl);
    SongReader(SongReader&&) noexcept;
    SongReader& operator=(SongReader&&) noexcept;
    ~SongReader();

    // Frames per second of the decoded audio.
    std::uint32_t rate() const;
    // Length in frames.
    std::int64_t length() const;
    // Channels the song itself has: 1 for a mono file, 2 for anything else
    // (the frames read are stereo all the same).
    int channels() const;
    // Up to `frames` interleaved stereo frames into `out`: the frames read,
    // fewer only at the end of the song (0 there). Failure::NotASong when the
    // decoder gives up.
    Result<std::size_t> read(float* out, std::size_t frames);
    // Moves to `frame` (0 <= frame <= length). Failure::NotASong when the
    // decoder cannot.
    Status seek(std::int64_t frame);

private:
    std::unique_ptr<Impl> impl_;
};

// The song at `path` as a load opens it: a file (libsndfile, else FFmpeg),
// else a tracker module (libopenmpt) rendered at `moduleRate`.
// Failure::NoFile (missing, a folder, unreadable) or Failure::NotASong, with
// the message "cannot read 'PATH': no such file, or not readable" / "...: not
// a song this program plays" / "...: no sound in this file" (a video with no
// sound, subtitles alone). Any thread.
Result<SongReader> OpenSong(const std::string& path, std::uint32_t moduleRate);
// Only as a file, never as a module (a file can be read in parts at once,
// with a reader for each). Errors as OpenSong.
Result<SongReader> OpenSongFile(const std::string& path);

// The title and artist in a song file's tags (MP4, Matroska, Ogg, WMA, MP3,
// FLAC, WAV...); each empty where the file has none, or cannot be read.
// Any thread.
struct SongTags {
    std::string title;
    std::string artist;
};
SongTags ReadSongTags(const std::string& path);

// The chapters a song file marks (M4A, MP4, Matroska...): each one's start
// and end in seconds of the song and its title (empty where it has none), in
// order; none for a file without, or one that cannot be read. Any thread.
struct SongChapter {
    double start = 0.0;
    double end = 0.0;
    std::string title;
};
std::vector<SongChapter> ReadSongChapters(const std::string& path);

// ============================================================== parts

// Which part of the song is heard: what lies in a range of the stereo
// picture and of frequency is kept, the rest lowered to `restDb`. Written as
// text (the command line, the song library) by items joined by commas:
//   voice-away     takes away what sits in the centre above about 150 Hz,
//                  keeping everything else, bass and kick included
//   centre         keeps only what sits in the centre
//   pan=FROM..TO   keeps what sits between FROM and TO (-1 hard left .. +1
//                  hard right)
//   band=LO..HI    keeps LO .. HI Hz
//   rest=DB        how loud everything else stays, -60 .. 0 dB (default -60)
// "off" (or nothing) is the whole song as it is.
struct PartSetting {
    static constexpr float kCentreHalfWidth = 0.15f;  // "centre": pan -0.15 .. +0.15
    static constexpr float kVoiceAwayHz = 150.0f;     // "voice-away" leaves what lies below
    static constexpr float kDefaultRestDb = -60.0f;

    bool voiceAway = false;
    std::optional<std::pair<float, float>> pan;   // kept: FROM .. TO, within -1 .. +1
    std::optional<std::pair<float, float>> band;  // kept: LO .. HI Hz
    float restDb = kDefaultRestDb;

    // Anything taken away at all.
    bool on() const { return voiceAway || pan.has_value() || band.has_value(); }
    bool operator==(const PartSetting&) const = default;
};

// The setting written as text; Failure::BadSetting with a line naming the
// item that cannot be read. Any thread.
Result<PartSetting> ParsePartSetting(std::string_view text);
// The text that reads back as `setting` ("off" for none).
std::string PartSettingText(const PartSetting& setting);

// The part of a tempo stream's song that is heard. A change goes on from what
// is heard a few tens of milliseconds ahead, crossfaded in as a new tempo is;
// positions and the loop stay exact to the frame (the filter's latency is
// made up for). Off (the default) is the song untouched, bit for bit. Window
// thread, at once; Failure::NotATempoStream when `handle` is not one.
Status SetPart(DWORD handle, const PartSetting& part);

// ============================================================== picture
//
// Where the sound of a section of a song sits: its energy in a grid of the
// stereo picture across (-1 hard left .. +1 hard right, in columns of equal
// width) and of frequency upwards (kLowHz .. kHighHz, in rows of equal
// ratio). Each cell of the section's short-time spectrum is placed in the
// picture as the part filter places it when it keeps or lowers that cell, so
// that a part chosen from the picture keeps what the picture shows there.

struct StereoPicture {
    static constexpr float kLowHz = 40.0f;
    static constexpr float kHighHz = 16000.0f;
    static constexpr int kColumns = 41;  // an odd number: the centre has a column of its own
    static constexpr int kRows = 44;     // about five to an octave

    int columns = 0;  // across, hard left first
    int rows = 0;     // upwards, the lowest first
    // Row by row (rows * columns values, row 0 the lowest): the energy of
    // both channels in each cell, the mean over the section's spectra. Only
    // the ratios between cells mean anything; none where nothing sounds.
    std::vector<float> energy;

    float at(int row, int column) const { return energy[static_cast<std::size_t>(row * columns + column)]; }
    // The highest energy of any cell (0 for a silent section).
    float loudest() const;
    // The column a place in the picture falls in (held within -1 .. +1),
    // and the row a frequency does (-1 outside kLowHz .. kHighHz).
    int columnOf(float pan) const;
    int rowOf(float hz) const;
    // The left edge of a column in the picture (`columns`: +1), and the
    // lower edge of a row in Hz (`rows`: kHighHz).
    float panAt(int column) const;
    float hzAt(int row) const;
};

// The picture of the section from `fromSeconds` to `toSeconds` of the song at
// `path`, opened as a load opens it (a file, else a tracker module rendered
// at `moduleRate`), `columns` by `rows` (at least 1 each). A negative end is
// the song's end; both are held within the song. Runs on the calling thread
// (a worker's), about as long as decoding the section takes; `stop`, when
// given and set, ends it within a block of the song. Errors:
// Failure::NoFile or NotASong (the song cannot be opened, or not read to the
// section's end), EmptySection (its end at or before its start), NoMemory,
// Cancelled.
Result<StereoPicture> ReadStereoPicture(const std::string& path, std::uint32_t moduleRate, double fromSeconds,
                                        double toSeconds, int columns = StereoPicture::kColumns,
                                        int rows = StereoPicture::kRows, const std::atomic<bool>* stop = nullptr);

// ============================================================== the click

// A click on the song's beats, to play in time with: a short tick on each
// beat, higher on the accented ones (the bar's first), mixed into a tempo
// stream after the stretcher, so that it falls on the beats as they are
// heard at any tempo, on every pass of the loop and after every seek.
// Slowed, it comes where the stretcher sounds the beat's attack, which is a
// little before the beat's own place in time (about 6 ms for each unit the
// time is stretched by: 9 ms at 40 %). Only beats of the song heard tick:
// none in a count-in's silence, none from the loop's 5 ms fade before its
// end on (a beat at the end is heard as the one at its start, if there is
// one there).
// `seconds`: the beats in seconds of the song (any order; negative or not
// finite ones left out); `accents`: which of them are accented, by index
// (shorter: the rest are not). Replaces the beats given before. Window
// thread, at once; Failure::NotATempoStream when `handle` is not one.
Status SetClickBeats(DWORD handle, const std::vector<double>& seconds, const std::vector<bool>& accents);
// How loud the click is: 0 (off, the default: the stream as without it, bit
// for bit) to 1 (its ticks peak at -6 dBFS, the accented ones at -4.4).
Status SetClickVolume(DWORD handle, float volume);

// ============================================================== the count-in
//
// A count-in in the song's own tempo, played by the stream itself so that the
// song comes in on the frame: ticks (the click's sounds, higher on the
// accented ones) at given times from the count's start, and the song's first
// frame heard exactly `seconds` after it. The count starts after kLeadSeconds
// of silence, so that an output waking from rest (whose first few
// milliseconds may never be heard) sounds its first tick whole.

struct CountIn {
    double seconds = 0.0;       // from the play to the song's first frame
    std::vector<double> ticks;  // seconds from the play, each before `seconds`
    std::vector<bool> accents;  // by index (shorter: the rest are not)
    float volume = 0.5f;        // as SetClickVolume
    static constexpr std::size_t kMaxTicks = 32;
    static constexpr double kLeadSeconds = 0.1;
};

// As BASS_ChannelPlay(handle, FALSE) from a stop, with `count` before the
// song; a stream that already plays plays on (no count). The stream is
// active throughout: a stop ends the count, and a seek while it runs moves
// where the song comes in, not when. Errors: Failure::NotATempoStream;
// Failure::BadSetting (nothing played) for a count longer than two minutes,
// a tick outside it or not finite, or more than kMaxTicks ticks.
Status PlayAfterCount(DWORD handle, const CountIn& count);
// Seconds of the current play's count-in still to be heard, its lead
// included: 0 once the song is heard, after a stop, or with no count.
Result<double> CountInLeft(DWORD handle);
// Cuts the count-in short: the song comes in at once.
Status EndCountIn(DWORD handle);
// The count-in before each return of a loop that falls silent at its end
// (SetLoop without `wrap`), played by the stream itself so that the pulse
// runs on: from the output frame on which the loop's end is heard (no lead:
// the output runs), or where the beat after the last one before the end
// would be heard when the end lies before it (the click's beats,
// SetClickBeats, tell), its ticks at their times, and the loop's start heard
// `count.seconds` after it, the song held back meanwhile (the position at the
// start). Such a return is one of the loop's (LoopReturns), counted when its
// count begins. A stop or a seek ends the count. Replaces the one given
// before; none (the default): the stream falls silent at the loop's end, for
// the window to return. Errors as PlayAfterCount (nothing changed).
Status SetReturnCount(DWORD handle, const std::optional<CountIn>& count);

// ============================================================== saving
//
// A song, or a section of it, rendered offline at a tempo and pitch through
// the same meaning of the controls as playback, Rubber Band's finer engine in
// its offline mode (it studies the whole section first, then stretches it),
// the part filter before it as in playback when a part is asked for, and the
// player's peaking equaliser, to a WAV or FLAC file.
//
// It opens a source of its own, exactly as a load does, so a song that is
// playing is never touched. The file keeps the song's sample rate (unless
// another is asked for) and channels (mono stays mono; a module has the rate
// it is rendered at) and is round(section / speed) frames long at the song's
// rate (in proportion at another), with a 5 ms fade in and out so that a
// section cut out of the middle of a song does not click at its ends. It is
// written under a temporary name beside the target and renamed into place
// only once it is whole; a failed or cancelled render leaves no file of its
// own behind (an earlier file of the target's name stays as it was).

enum class ExportFormat {
    Wav16,     // WAV, 16-bit PCM (clipped at full scale)
    WavFloat,  // WAV, 32-bit float
    Flac,      // FLAC, 24-bit
};

// The format a file name asks for by its extension, in any case: ".wav" is a
// 16-bit WAV, ".flac" FLAC; nothing for any other name. Any thread.
std::optional<ExportFormat> ExportFormatOf(const std::string& path);

struct ExportRequest {
    std::string input;   // the song
    std::string output;  // the file to write; an existing one is replaced on success
    ExportFormat format = ExportFormat::Wav16;
    float tempo = 0.0f;  // percent change, as the tempo slider (-60 .. 0)
    float pitch = 0.0f;  // semitones, as the pitch slider (-7 .. +7)
    // The section in seconds of the song; a negative end is the song's end.
    // Both are held within the song.
    double fromSeconds = 0.0;
    double toSeconds = -1.0;
    // Equaliser bands as the player's (BASS_FX_DSPPEAKEQ records; lFreq is
    // not used, the bands are designed for the file's rate). None: flat.
    std::vector<BASS_FX_DSPPEAKEQ> equaliser;
    // A tracker module is rendered at this rate (the player's output rate).
    std::uint32_t moduleRate = 44100;
    // The part of the song kept (PartSetting); off: all of it.
    PartSetting part;
    // The file's rate; 0 keeps the song's own. Another rate is reached by
    // the player's high-quality conversion, with the section's length and
    // pitch as at the song's rate.
    std::uint32_t rate = 0;
};

// What was written.
struct ExportedFile {
    std::uint32_t rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
};

// Length of the fade at each end of a saved section.
inline constexpr double kExportFadeSeconds = 0.005;

class OfflineRender {
public:
    // Share of the work done, 0 to 1; called on the thread that runs.
    using Progress = std::function<void(double done)>;

    explicit OfflineRender(ExportRequest request);

    void onProgress(Progress progress) { progress_ = std::move(progress); }

    // Any thread: run() stops at its next block with Failure::Cancelled.
    void cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }

    // Does the whole render on the calling thread (a worker in the window, the
    // main thread on the command line). Errors: Failure::NoFile or NotASong
    // (the song cannot be opened, or not read to the section's end),
    // CannotWrite (the file cannot be created, written or put in place),
    // NoMemory (no stretcher), EmptySection (its end at or before its start),
    // Cancelled; the message names the file and the cause.
    Result<ExportedFile> run();

private:
    ExportRequest request_;
    Progress progress_;
    std::atomic<bool> cancel_{false};
};

// ============================================================== spectra

// A real transform of `size` points through FFTW, with buffers of its own: a
// time buffer of `size` values and `spectra` spectra of size / 2 + 1 cells.
// Every plan of the program is made and destroyed under one lock, since FFTW's
// planner serves one thread at a time (whatever the precision); a transform
// runs with no lock and no allocation. Made and destroyed on any thread but
// the audio callback; used by one thread at a time. Throws std::bad_alloc
// when FFTW cannot have its memory or its plans.
template <typename T>
class RealFft {
public:
    explicit RealFft(std::size_t size, int spectra = 1);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }
    T* time() { return time_; }
    std::complex<T>* spectrum(int which = 0) { return spectra_[static_cast<std::size_t>(which)]; }
    const std::complex<T>* spectrum(int which = 0) const { return spectra_[static_cast<std::size_t>(which)]; }
    // time() into spectrum(which), unscaled.
    void forward(int which = 0);
    // spectrum(which) back into time(), unscaled (a round trip multiplies by
    // size()); spectrum(which) is overwritten on the way.
    void inverse(int which = 0);

private:
    std::size_t size_;
    T* time_ = nullptr;
    std::vector<std::complex<T>*> spectra_;
    void* forward_ = nullptr;
    void* inverse_ = nullptr;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace velnoria::engine
