// The engine's saving: a song or a section of it rendered to a file as it is
// heard. Part of engine/velnoria.h, which says which thread may make each call
// and how every call fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"
#include "engine/velnoria/parts.h"

namespace velnoria::engine {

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

}  // namespace velnoria::engine
