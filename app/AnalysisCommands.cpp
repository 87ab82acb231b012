/*
 * Runs the command-line analyses: each command gets the song's music or its melody, turns it into
 * text or a file, and returns the exit status. Beats, chords, notes and key share one path, a full
 * analysis of the song followed by a single print of one part of it. The two melody commands
 * follow the melody of a part instead. A song that fails has its error printed by the shared
 * helper, so the commands just return 1 when nothing comes back.
 */
#include "app/AnalysisCommands.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "analysis/melody.h"
#include "analysis/midi_file.h"
#include "app/SaveTarget.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/LabelFile.h"
#include "practice/SongMelody.h"
#include "practice/SongMusic.h"

namespace velnoria {

namespace {

int Print(const std::string& text, std::FILE* out) {
    std::fputs(text.c_str(), out);
    // Text may sit in the stream's buffer until the flush, so a failure to write it out there
    // turns into exit status 1.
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
    // Moved out of the local result, since the music holds note levels for every 10 ms of the song
    // and would be costly to copy.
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
    // A song without a clear key is still a success: it prints "none" and returns 0 if the print
    // succeeds.
    return Print((music->key ? analysis::KeyName(*music->key) : std::string("none")) + "\n", out);
}

namespace {

// The melody of the part of the song (modules followed as the player renders
// them); a song that cannot be read: one line on `err`.
std::optional<analysis::Melody> Follow(const std::string& path, const engine::PartSetting& part, std::FILE* err) {
    engine::Result<analysis::Melody> found = practice::FindSongMelody(path, kOutputRate, part);
    if (!found) {
        std::fprintf(err, "velnoria: %s\n", found.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*found);
}

constexpr int kRefused = 2;  // as the command line's refusals

}  // namespace

int RunMelodyCommand(const std::string& path, const engine::PartSetting& part, std::FILE* out, std::FILE* err) {
    const std::optional<analysis::Melody> melody = Follow(path, part, err);
    if (!melody) return 1;
    return Print(analysis::MelodyLines(*melody), out);
}

std::optional<MelodyNotesFormat> MelodyNotesFormatOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot with a slash after it belongs to a folder: in "my.songs/tune" the last dot is at 2 and
    // the slash at 8, so the name has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for a negative char, which a
    // byte of a non-ASCII name can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "mid" || ext == "midi") return MelodyNotesFormat::Midi;
    if (ext == "txt" || ext == "lab") return MelodyNotesFormat::Labels;
    return std::nullopt;
}

int RunMelodyNotesCommand(const std::string& path, const std::string& output, const engine::PartSetting& part,
                          std::FILE* err) {
    // The format and the target are checked before the melody is followed, so a refusal (2) comes
    // at once and the song is never overwritten by its own notes.
    const std::optional<MelodyNotesFormat> format = MelodyNotesFormatOf(output);
    if (!format) {
        std::fprintf(err, "velnoria: '%s' must end in .mid, .txt or .lab\n", output.c_str());
        return kRefused;
    }
    if (IsTheSong(output, path)) {
        std::fprintf(err, "velnoria: '%s' is the song itself: save to another file\n", output.c_str());
        return kRefused;
    }
    const std::optional<analysis::Melody> melody = Follow(path, part, err);
    if (!melody) return 1;
    // Both writers give the same status type, so one check below serves both formats.
    const engine::Status written = *format == MelodyNotesFormat::Midi
                                       ? practice::WriteWholeFile(output, analysis::MidiFileOfNotes(melody->notes))
                                       : practice::WriteLabelFile(output, analysis::MelodyNoteLabelList(melody->notes));
    if (!written) {
        std::fprintf(err, "velnoria: %s\n", written.error().message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace velnoria
