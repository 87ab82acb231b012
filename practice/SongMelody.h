// The melody of the part of a song heard: the song read through the part
// filter as playback hears it (engine::OpenSongPart), mixed to mono and
// followed by the melody finder (analysis/melody.h), on the calling thread or
// on a worker at the lowest priority, so that playback never feels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/melody.h"
#include "engine/velnoria.h"
#include "practice/BackgroundJob.h"

namespace velnoria::practice {

// The melody of `part` of the song at `path` (a module rendered at
// `moduleRate`; off: the whole song). Errors as engine::OpenSongPart, and the
// decoder's when it gives up on the way; stopped early (`stop` set): an empty
// melody.
engine::Result<analysis::Melody> FindSongMelody(const std::string& path, std::uint32_t moduleRate,
                                                const engine::PartSetting& part,
                                                const std::atomic<bool>* stop = nullptr);

// FindSongMelody on a worker at the lowest priority. The window asks done()
// now and then and never waits; dropping the job stops the work (within a
// block of the song) and joins the worker.
class MelodyJob {
public:
    MelodyJob(std::string path, std::uint32_t moduleRate, engine::PartSetting part);
    const std::string& path() const { return path_; }
    const engine::PartSetting& part() const { return part_; }
    bool done() const { return job_.done(); }
    // Once done(): the melody, or nothing when the song could not be read
    // or the job was stopped.
    const std::optional<analysis::Melody>& result() const { return job_.result(); }
    // Asks the work to stop; returns at once.
    void stop() { job_.stop(); }

private:
    const std::string path_;
    const engine::PartSetting part_;
    BackgroundJob<std::optional<analysis::Melody>> job_;
};

}  // namespace velnoria::practice
