#include "app/AnalysisCommands.h"

#include <functional>
#include <vector>

#include "analysis/beats.h"
#include "analysis/key.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"

namespace velnoria {

namespace {

// Reads the song at `path` block by block, mixed to mono, into `take`, once
// its rate is known (`start`). A song that cannot be read: one line on `err`,
// and false.
bool ReadSong(const std::string& path, std::FILE* err, const std::function<void(double rate)>& start,
              const std::function<void(const float* mono, std::size_t frames)>& take) {
    // Modules are measured as the player renders them.
    engine::Result<engine::SongReader> opened = engine::OpenSong(path, kOutputRate);
    if (!opened) {
        std::fprintf(err, "velnoria: %s\n", opened.error().message.c_str());
        return false;
    }
    engine::SongReader& song = *opened;
    start(song.rate());
    constexpr std::size_t kBlock = 8192;
    std::vector<float> block(kBlock * 2), mono(kBlock);
    for (;;) {
        const engine::Result<std::size_t> got = song.read(block.data(), kBlock);
        if (!got) {
            std::fprintf(err, "velnoria: %s\n", got.error().message.c_str());
            return false;
        }
        if (*got == 0) return true;
        for (std::size_t i = 0; i < *got; ++i) mono[i] = 0.5f * (block[2 * i] + block[2 * i + 1]);
        take(mono.data(), *got);
    }
}

int Print(const std::string& text, std::FILE* out) {
    std::fputs(text.c_str(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int RunBeatsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    std::unique_ptr<analysis::BeatFinder> finder;
    if (!ReadSong(
            path, err, [&](double rate) { finder = std::make_unique<analysis::BeatFinder>(rate); },
            [&](const float* mono, std::size_t frames) { finder->push(mono, frames); }))
        return 1;
    return Print(analysis::BeatLabels(finder->finish()), out);
}

int RunKeyCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    std::unique_ptr<analysis::KeyFinder> finder;
    if (!ReadSong(
            path, err, [&](double rate) { finder = std::make_unique<analysis::KeyFinder>(rate); },
            [&](const float* mono, std::size_t frames) { finder->push(mono, frames); }))
        return 1;
    const std::optional<analysis::Key> key = finder->finish();
    return Print((key ? analysis::KeyName(*key) : std::string("none")) + "\n", out);
}

}  // namespace velnoria
