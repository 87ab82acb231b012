#include "app/AnalysisCommands.h"

#include <memory>

#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/MonoSong.h"

namespace velnoria {

namespace {

int Print(const std::string& text, std::FILE* out) {
    std::fputs(text.c_str(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

std::optional<SongMusic> AnalyseSong(const std::string& path, unsigned findings, std::FILE* err) {
    // The bars are placed with the harmony, the chords change on the beats,
    // and the key is the one the chords fit.
    if (findings != 0) findings |= kFindBeats | kFindChords;
    std::unique_ptr<analysis::BeatFinder> beats;
    std::unique_ptr<analysis::ChordFinder> chords;
    std::unique_ptr<analysis::KeyFinder> key;
    // Modules are measured as the player renders them.
    const engine::Status read = practice::ReadMonoBlocks(
        path, kOutputRate, 0, nullptr,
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
    if (!read) {
        std::fprintf(err, "velnoria: %s\n", read.error().message.c_str());
        return std::nullopt;
    }
    SongMusic music;
    if (beats) {
        music.beats = beats->finish();
        analysis::PlaceBars(music.beats, chords->changeAtBeats(music.beats.times));
        music.chords = chords->finish(music.beats.times);
    }
    if (key) music.key = key->finish(music.chords);
    return music;
}

int RunBeatsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<SongMusic> music = AnalyseSong(path, kFindBeats, err);
    if (!music) return 1;
    return Print(analysis::BeatLabels(music->beats), out);
}

int RunChordsCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<SongMusic> music = AnalyseSong(path, kFindChords, err);
    if (!music) return 1;
    return Print(analysis::ChordLabels(music->chords), out);
}

int RunKeyCommand(const std::string& path, std::FILE* out, std::FILE* err) {
    const std::optional<SongMusic> music = AnalyseSong(path, kFindKey, err);
    if (!music) return 1;
    return Print((music->key ? analysis::KeyName(*music->key) : std::string("none")) + "\n", out);
}

}  // namespace velnoria
