// What a song's sound says of its music: its beats and bars, its chords and
// its key, found in one reading of the song (mixed to mono, a module rendered
// as the player renders it) by the list of finders (analysis/finders.h), on
// the calling thread or on a worker at the lowest priority, so that playback
// never feels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/finders.h"
#include "analysis/music.h"
#include "engine/velnoria.h"
#include "practice/BackgroundJob.h"

namespace velnoria::practice {

// What AnalyseSong finds; what was not asked for stays empty.
using analysis::SongMusic;

// Runs `finders` on the song at `path` (a module rendered at `moduleRate`),
// reading it once, and only when a finder that runs is fed the sound: what
// `kept` holds under today's versions is read back instead (analysis::
// FinderRun). The bars are placed with the harmony, the chords change on the
// beats, and the key is the one the chords fit. Errors as engine::OpenSong,
// and the decoder's when it gives up on the way; stopped early (`stop` set):
// nothing found, and nothing to keep.
engine::Result<analysis::Analysed> AnalyseSong(const std::string& path, std::uint32_t moduleRate,
                                               const std::atomic<bool>* stop = nullptr,
                                               const analysis::KeptResults& kept = {},
                                               analysis::FinderList finders = analysis::MusicFinders());

// AnalyseSong on a worker at the lowest priority, with what the library kept
// of the song. The window asks done() now and then and never waits; dropping
// the job stops the work (within a block of the song) and joins the worker.
class MusicJob {
public:
    MusicJob(std::string path, std::uint32_t moduleRate, analysis::KeptResults kept = {});
    const std::string& path() const { return path_; }
    bool done() const { return job_.done(); }
    // Once done(): what was found, or nothing when the song could not be read.
    const std::optional<analysis::Analysed>& result() const { return job_.result(); }
    // Once done(): seconds from the job's start to the end of its work.
    double seconds() const { return seconds_; }

private:
    const std::string path_;
    double seconds_ = 0;  // written by the worker before it is done
    BackgroundJob<std::optional<analysis::Analysed>> job_;
};

}  // namespace velnoria::practice
