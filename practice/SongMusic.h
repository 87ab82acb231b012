// What a song's sound says of its music: its beats and bars, its chords and
// its key, found in one reading of the song (mixed to mono, a module rendered
// as the player renders it), on the calling thread or on a worker at the
// lowest priority, so that playback never feels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/music.h"
#include "engine/velnoria.h"
#include "practice/BackgroundJob.h"

namespace velnoria::practice {

// What AnalyseSong finds; what was not asked for stays empty.
using analysis::SongMusic;

// The finders' version: what the song library keeps of a song's music was
// found by them only when it was stored under this number. Raised whenever
// they change what they find, so that every song is analysed again.
inline constexpr int kMusicVersion = 1;

// Reads the song at `path` (a module rendered at `moduleRate`) once and hands
// it to every finder: the bars are placed with the harmony, the chords change
// on the beats, and the key is the one the chords fit. Errors as
// engine::OpenSong, and the decoder's when it gives up on the way; stopped
// early (`stop` set): nothing found.
engine::Result<SongMusic> AnalyseSong(const std::string& path, std::uint32_t moduleRate,
                                      const std::atomic<bool>* stop = nullptr);

// Everything AnalyseSong finds, on a worker at the lowest priority. The
// window asks done() now and then and never waits; dropping the job stops
// the work (within a block of the song) and joins the worker.
class MusicJob {
public:
    MusicJob(std::string path, std::uint32_t moduleRate);
    const std::string& path() const { return path_; }
    bool done() const { return job_.done(); }
    // Once done(): what was found, or nothing when the song could not be read.
    const std::optional<SongMusic>& result() const { return job_.result(); }
    // Once done(): seconds from the job's start to the end of its work.
    double seconds() const { return seconds_; }

private:
    const std::string path_;
    double seconds_ = 0;  // written by the worker before it is done
    BackgroundJob<std::optional<SongMusic>> job_;
};

}  // namespace velnoria::practice
