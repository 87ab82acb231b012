#include "practice/SongMusic.h"

#include <memory>
#include <utility>

#include "practice/MonoSong.h"

namespace velnoria::practice {

engine::Result<SongMusic> AnalyseSong(const std::string& path, std::uint32_t moduleRate, unsigned findings,
                                      const std::atomic<bool>* stop) {
    if (findings & kFindChords) findings |= kFindBeats;
    std::unique_ptr<analysis::BeatFinder> beats;
    std::unique_ptr<analysis::ChordFinder> chords;
    std::unique_ptr<analysis::KeyFinder> key;
    const engine::Status read = ReadMonoBlocks(
        path, moduleRate, 0, stop,
        [&](std::uint32_t rate, std::size_t) {
            if (findings & kFindBeats) beats = std::make_unique<analysis::BeatFinder>(rate);
            if (findings & kFindChords) chords = std::make_unique<analysis::ChordFinder>(rate);
            if (findings & kFindKey) key = std::make_unique<analysis::KeyFinder>(rate);
        },
        [&](const float* mono, std::size_t frames) {
            if (beats) beats->push(mono, frames);
            if (chords) chords->push(mono, frames);
            if (key) key->push(mono, frames);
        });
    if (!read) return read.error();
    SongMusic music;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return music;
    if (beats) music.beats = beats->finish();
    if (chords) music.chords = chords->finish(music.beats.times);
    if (key) music.key = key->finish();
    return music;
}

MusicJob::MusicJob(std::string path, std::uint32_t moduleRate)
    : path_(std::move(path)),
      job_(
          [path = path_, moduleRate](const std::atomic<bool>& stop) -> std::optional<SongMusic> {
              engine::Result<SongMusic> found = AnalyseSong(path, moduleRate, kFindAll, &stop);
              if (!found || stop.load(std::memory_order_relaxed)) return std::nullopt;
              return std::move(*found);
          },
          JobPriority::Lowest) {}

}  // namespace velnoria::practice
