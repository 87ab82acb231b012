/*
 * Feeds one mono reading of a song to the beat, chord and key finders together, then finishes them
 * in order of need: the beats, the chords on those beats, the key from those chords. MusicJob runs
 * the same function on a background worker and turns an error or a stop into an empty result.
 */
#include "practice/SongMusic.h"

#include <chrono>
#include <memory>
#include <utility>

#include "practice/MonoSong.h"

namespace velnoria::practice {

engine::Result<SongMusic> AnalyseSong(const std::string& path, std::uint32_t moduleRate,
                                      const std::atomic<bool>* stop) {
    std::unique_ptr<analysis::BeatFinder> beats;
    std::unique_ptr<analysis::ChordFinder> chords;
    std::unique_ptr<analysis::KeyFinder> key;
    const engine::Status read = ReadMonoBlocks(
        path, moduleRate, 0, stop,
        [&](std::uint32_t rate, std::size_t) {
            beats = std::make_unique<analysis::BeatFinder>(rate);
            chords = std::make_unique<analysis::ChordFinder>(rate);
            key = std::make_unique<analysis::KeyFinder>(rate);
        },
        [&](const float* mono, std::size_t frames) {
            beats->push(mono, frames);
            chords->push(mono, frames);
            key->push(mono, frames);
        });
    if (!read) return read.error();
    SongMusic music;
    // A stopped reading gives an empty SongMusic, not an error; so does one that never announced a
    // rate, since the finders are made only then.
    if (!beats || (stop != nullptr && stop->load(std::memory_order_relaxed))) return music;
    music.beats = beats->finish();
    analysis::PlaceBars(music.beats, chords->changeAtBeats(music.beats.times));
    music.chords = chords->finish(music.beats.times);
    music.key = key->finish(music.chords);
    return music;
}

// path_ and seconds_ are declared before job_, so both are set up before the worker can start.
MusicJob::MusicJob(std::string path, std::uint32_t moduleRate)
    : path_(std::move(path)),
      job_(
          [this, path = path_, moduleRate,
           started = std::chrono::steady_clock::now()](const std::atomic<bool>& stop) -> std::optional<SongMusic> {
              engine::Result<SongMusic> found = AnalyseSong(path, moduleRate, &stop);
              seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
              if (!found || stop.load(std::memory_order_relaxed)) return std::nullopt;
              return std::move(*found);
          },
          JobPriority::Lowest) {}

}  // namespace velnoria::practice
