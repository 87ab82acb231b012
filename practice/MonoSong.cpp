/*
 * Decodes a song in blocks of up to 8192 frames, averages the two channels and hands each block to
 * a callback. ReadMonoSong() is the same reading with callbacks that gather the blocks into one
 * vector.
 */
#include "practice/MonoSong.h"

#include <algorithm>
#include <cstdint>

namespace velnoria::practice {

engine::Status ReadMonoBlocks(const std::string& path, std::uint32_t moduleRate, double maxSeconds,
                              const std::atomic<bool>* stop,
                              const std::function<void(std::uint32_t rate, std::size_t frames)>& start,
                              const std::function<void(const float* mono, std::size_t frames)>& take) {
    engine::Result<engine::SongReader> opened = engine::OpenSong(path, moduleRate);
    if (!opened) return opened.error();
    engine::SongReader& source = *opened;
    const double length = static_cast<double>(std::max<std::int64_t>(source.length(), 0));
    // The time limit is capped by the length told: 10 seconds at 44100 frames a second is 441000
    // frames, but 300000 for a song of that length.
    const auto expected =
        static_cast<std::size_t>(maxSeconds > 0 ? std::min(maxSeconds * source.rate(), length) : length);
    start(source.rate(), expected);
    // All of it: to the decoder's end, whatever length it told at the start.
    const std::size_t wanted = maxSeconds > 0 ? expected : SIZE_MAX;
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2), mono(kBlock);
    for (std::size_t done = 0; done < wanted;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
        // With no time limit, wanted is SIZE_MAX and this asks for full blocks until a read gives
        // 0. An error can come after take has already had some blocks.
        const engine::Result<std::size_t> got = source.read(block.data(), std::min(kBlock, wanted - done));
        if (!got) return got.error();
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; ++i) mono[i] = 0.5f * (block[2 * i] + block[2 * i + 1]);
        take(mono.data(), *got);
        done += *got;
    }
    // A stop also ends here as success, so a caller that must tell a partial reading from a whole
    // one has to look at its stop flag.
    return {};
}

engine::Result<MonoSong> ReadMonoSong(const std::string& path, std::uint32_t moduleRate, double maxSeconds,
                                      const std::atomic<bool>* stop) {
    MonoSong song;
    const engine::Status read = ReadMonoBlocks(
        path, moduleRate, maxSeconds, stop,
        [&](std::uint32_t rate, std::size_t frames) {
            song.rate = rate;
            // Only saves reallocations; the vector still grows if more frames come.
            song.samples.reserve(frames);
        },
        [&](const float* mono, std::size_t frames) { song.samples.insert(song.samples.end(), mono, mono + frames); });
    if (!read) return read.error();
    return song;
}

}  // namespace velnoria::practice
