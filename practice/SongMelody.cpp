/*
 * Streams a song block by block into a melody finder, either on the calling thread or as a
 * background job. When a part is chosen, the song is opened a second time without the filter and
 * read in step with it, so that the finder gets the same frames of both. One stop flag runs from
 * the job into the reading loop, which looks at it before each block.
 */
#include "practice/SongMelody.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace velnoria::practice {

engine::Result<analysis::Melody> FindSongMelody(const std::string& path, std::uint32_t moduleRate,
                                                const engine::PartSetting& part, const std::atomic<bool>* stop) {
    engine::Result<engine::SongReader> opened = engine::OpenSongPart(path, moduleRate, part);
    if (!opened) return opened.error();
    engine::SongReader& source = *opened;
    // The whole song beside the part, frame for frame, for the finder's
    // check: on the part's side, where the part lies to one side (there the
    // line is loudest and what was panned away from it softest), else both
    // channels.
    std::optional<engine::SongReader> whole;
    // A pan range of -1 to -0.2 gives 1, the left channel alone; 0.2 to 1 gives 0, the right
    // alone; one that touches or spans 0 gives 0.5, the mean of both.
    const float left = part.pan && part.pan->second < 0 ? 1.0f : part.pan && part.pan->first > 0 ? 0.0f : 0.5f;
    if (part.on()) {
        engine::Result<engine::SongReader> song = engine::OpenSong(path, moduleRate);
        if (!song) return song.error();
        whole.emplace(std::move(*song));
    }
    analysis::MelodyFinder finder(source.rate());
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2), mono(kBlock), wholeMono(whole ? kBlock : 0);
    for (;;) {
        // Stopping gives an empty melody and no error, so a caller that must tell it from a song
        // without one has to look at the flag itself.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return analysis::Melody{};
        const engine::Result<std::size_t> got = source.read(block.data(), kBlock);
        if (!got) return got.error();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i) mono[i] = 0.5f * (block[2 * i] + block[2 * i + 1]);
        if (whole) {
            // If the whole song ends before the part does, the rest of the block stays silent and
            // not filled with the block before.
            std::fill(wholeMono.begin(), wholeMono.end(), 0.0f);
            // A read may give fewer frames than asked, so it is repeated until the block matches
            // the part's. `block` can be reused here because `mono` is already made.
            for (std::size_t done = 0; done < *got;) {
                const engine::Result<std::size_t> more = whole->read(block.data(), *got - done);
                if (!more) return more.error();
                if (*more == 0) break;
                for (std::size_t i = 0; i < *more; ++i)
                    wholeMono[done + i] = left * block[2 * i] + (1.0f - left) * block[2 * i + 1];
                done += *more;
            }
        }
        finder.push(mono.data(), *got, whole ? wholeMono.data() : nullptr);
    }
    return finder.finish();
}

// The worker gets its own copies. The path is copied from path_, as the argument has been moved
// from by then; this needs path_ declared before job_.
MelodyJob::MelodyJob(std::string path, std::uint32_t moduleRate, engine::PartSetting part)
    : path_(std::move(path)),
      part_(part),
      job_(
          [path = path_, moduleRate, part](const std::atomic<bool>& stop) -> std::optional<analysis::Melody> {
              engine::Result<analysis::Melody> found = FindSongMelody(path, moduleRate, part, &stop);
              // The flag is checked again so that the empty melody of a stopped run is not taken
              // for a result.
              if (!found || stop.load(std::memory_order_relaxed)) return std::nullopt;
              return std::move(*found);
          },
          JobPriority::Lowest) {}

}  // namespace velnoria::practice
