/*
 * Reads a song in blocks of up to 8192 stereo frames, mixes each to mono for a BeatFinder, and
 * prints the beats as labels once the song has ended. Nothing goes to `out` before that, so a read
 * that fails halfway leaves only its line on `err`.
 */
#include "app/BeatsCommand.h"

#include <vector>

#include "analysis/beats.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"

namespace velnoria {

int RunBeatsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    // Modules are measured as the player renders them.
    engine::Result<engine::SongReader> opened = engine::OpenSong(path, kOutputRate);
    if (!opened) {
        std::fprintf(err, "velnoria: %s\n", opened.error().message.c_str());
        return 1;
    }
    engine::SongReader& song = *opened;
    analysis::BeatFinder finder(song.rate());
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2), mono(kBlock);
    for (;;) {
        const engine::Result<std::size_t> got = song.read(block.data(), kBlock);
        if (!got) {
            std::fprintf(err, "velnoria: %s\n", got.error().message.c_str());
            return 1;
        }
        if (*got == 0) break;
        // Samples lie left, right, left, right; half their sum stays within the channels' own
        // range: 0.8 and 0.4 give 0.6.
        for (std::size_t i = 0; i < *got; ++i) mono[i] = 0.5f * (block[2 * i] + block[2 * i + 1]);
        finder.push(mono.data(), *got);
    }
    const std::string labels = analysis::BeatLabels(finder.finish());
    std::fputs(labels.c_str(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace velnoria
