#include "app/AnalysisCommands.h"

#include <functional>
#include <vector>

#include "analysis/beats.h"
#include "analysis/key.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/MonoSong.h"

namespace velnoria {

namespace {

// Reads the song at `path` block by block, mixed to mono, into `take`, once
// its rate is known (`start`). A song that cannot be read: one line on `err`,
// and false.
bool ReadSong(const std::string& path, std::FILE* err, const std::function<void(double rate)>& start,
              const std::function<void(const float* mono, std::size_t frames)>& take) {
    // Modules are measured as the player renders them.
    const engine::Status read = practice::ReadMonoBlocks(
        path, kOutputRate, 0, nullptr, [&](std::uint32_t rate, std::size_t) { start(rate); }, take);
    if (!read) std::fprintf(err, "velnoria: %s\n", read.error().message.c_str());
    return static_cast<bool>(read);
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
