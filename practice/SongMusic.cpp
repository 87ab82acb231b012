/*
 * Feeds a song's mono sound block by block to a run of finders and returns what they make of it.
 * MusicJob does the same on a worker, whose lambda also takes the time and turns an error or a
 * stop into an empty result.
 */
#include "practice/SongMusic.h"

#include <chrono>
#include <utility>

#include "practice/MonoSong.h"

namespace velnoria::practice {

engine::Result<analysis::Analysed> AnalyseSong(const std::string& path, std::uint32_t moduleRate,
                                               const std::atomic<bool>* stop, const analysis::KeptResults& kept,
                                               analysis::FinderList finders) {
    analysis::FinderRun run(std::move(finders), kept);
    if (run.listens()) {
        const engine::Status read = ReadMonoBlocks(
            path, moduleRate, 0, stop, [&](std::uint32_t rate, std::size_t) { run.start(rate); },
            [&](const float* mono, std::size_t frames) { run.push(mono, frames); });
        if (!read) return read.error();
        // A stopped run may have heard only part of the song, so it leaves here before finish()
        // can make a result of it.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return analysis::Analysed{};
    }
    return run.finish();
}

MusicJob::MusicJob(std::string path, std::uint32_t moduleRate, analysis::KeptResults kept)
    : path_(std::move(path)),
      job_(
          [this, path = path_, moduleRate, kept = std::move(kept), started = std::chrono::steady_clock::now()](
              const std::atomic<bool>& stop) -> std::optional<analysis::Analysed> {
              engine::Result<analysis::Analysed> found = AnalyseSong(path, moduleRate, &stop, kept);
              // Set ahead of both returns, so a failed or stopped job has its time too; the count
              // starts when the lambda is made, before the worker runs it.
              seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
              if (!found || stop.load(std::memory_order_relaxed)) return std::nullopt;
              return std::move(*found);
          },
          JobPriority::Lowest) {}

}  // namespace velnoria::practice
