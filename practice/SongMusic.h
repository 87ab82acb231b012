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

#include "analysis/beats.h"
#include "analysis/chords.h"
#include "analysis/key.h"
#include "engine/velnoria.h"
#include "practice/BackgroundJob.h"

namespace velnoria::practice {

// What AnalyseSong finds; what was not asked for stays empty.
struct SongMusic {
    analysis::BeatGrid beats;
    std::vector<analysis::ChordSegment> chords;
    std::optional<analysis::Key> key;
};

// What to find, or-ed together. The chords change on the beats, so asking for
// them finds the beats too.
enum SongFinding : unsigned { kFindBeats = 1, kFindChords = 2, kFindKey = 4, kFindAll = 7 };

// Reads the song at `path` (a module rendered at `moduleRate`) once and hands
// it to the finders asked for. Errors as engine::OpenSong, and the decoder's
// when it gives up on the way; stopped early (`stop` set): nothing found.
engine::Result<SongMusic> AnalyseSong(const std::string& path, std::uint32_t moduleRate, unsigned findings,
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

private:
    const std::string path_;
    BackgroundJob<std::optional<SongMusic>> job_;
};

}  // namespace velnoria::practice
