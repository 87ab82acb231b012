#include "practice/MonoSong.h"

#include <algorithm>

namespace velnoria::practice {

engine::Result<MonoSong> ReadMonoSong(const std::string& path, std::uint32_t moduleRate, double maxSeconds,
                                      const std::atomic<bool>* stop) {
    engine::Result<engine::SongReader> opened = engine::OpenSong(path, moduleRate);
    if (!opened) return opened.error();
    engine::SongReader& source = *opened;
    MonoSong song;
    song.rate = source.rate();
    const double length = static_cast<double>(std::max<std::int64_t>(source.length(), 0));
    const auto wanted = static_cast<std::size_t>(maxSeconds > 0 ? std::min(maxSeconds * song.rate, length) : length);
    song.samples.reserve(wanted);
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2);
    while (song.samples.size() < wanted) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
        const engine::Result<std::size_t> got =
            source.read(block.data(), std::min(kBlock, wanted - song.samples.size()));
        if (!got) return got.error();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i) song.samples.push_back(0.5f * (block[2 * i] + block[2 * i + 1]));
    }
    return song;
}

}  // namespace velnoria::practice
