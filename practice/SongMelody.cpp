#include "practice/SongMelody.h"

#include <utility>
#include <vector>

namespace velnoria::practice {

engine::Result<analysis::Melody> FindSongMelody(const std::string& path, std::uint32_t moduleRate,
                                                const engine::PartSetting& part, const std::atomic<bool>* stop) {
    engine::Result<engine::SongReader> opened = engine::OpenSongPart(path, moduleRate, part);
    if (!opened) return opened.error();
    engine::SongReader& source = *opened;
    analysis::MelodyFinder finder(source.rate());
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2), mono(kBlock);
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return analysis::Melody{};
        const engine::Result<std::size_t> got = source.read(block.data(), kBlock);
        if (!got) return got.error();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i) mono[i] = 0.5f * (block[2 * i] + block[2 * i + 1]);
        finder.push(mono.data(), *got);
    }
    return finder.finish();
}

MelodyJob::MelodyJob(std::string path, std::uint32_t moduleRate, engine::PartSetting part)
    : path_(std::move(path)),
      part_(part),
      job_(
          [path = path_, moduleRate, part](const std::atomic<bool>& stop) -> std::optional<analysis::Melody> {
              engine::Result<analysis::Melody> found = FindSongMelody(path, moduleRate, part, &stop);
              if (!found || stop.load(std::memory_order_relaxed)) return std::nullopt;
              return std::move(*found);
          },
          JobPriority::Lowest) {}

}  // namespace velnoria::practice
