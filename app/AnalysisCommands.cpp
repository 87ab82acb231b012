#include "app/AnalysisCommands.h"

#include <optional>
#include <utility>

#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/SongMusic.h"

namespace velnoria {

namespace {

int Print(const std::string& text, std::FILE* out) {
    std::fputs(text.c_str(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

// The song's music, everything found in one reading (modules measured as the
// player renders them); a song that cannot be read: one line on `err`.
std::optional<practice::SongMusic> Analyse(const std::string& path, std::FILE* err) {
    engine::Result<analysis::Analysed> found = practice::AnalyseSong(path, kOutputRate);
    if (!found) {
        std::fprintf(err, "velnoria: %s\n", found.error().message.c_str());
        return std::nullopt;
    }
    return std::move(found->music);
}

}  // namespace

int RunBeatsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<practice::SongMusic> music = Analyse(path, err);
    if (!music) return 1;
    return Print(analysis::BeatLabels(music->beats), out);
}

int RunChordsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<practice::SongMusic> music = Analyse(path, err);
    if (!music) return 1;
    return Print(analysis::ChordLabels(music->chords), out);
}

int RunNotesCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<practice::SongMusic> music = Analyse(path, err);
    if (!music) return 1;
    return Print(analysis::NoteLabels(analysis::NoteEvents(music->notes)), out);
}

int RunKeyCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<practice::SongMusic> music = Analyse(path, err);
    if (!music) return 1;
    return Print((music->key ? analysis::KeyName(*music->key) : std::string("none")) + "\n", out);
}

}  // namespace velnoria
