#include "app/LoopsCommand.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/SaveTarget.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/LabelFile.h"
#include "practice/SongLibrary.h"

namespace velnoria {

namespace {

int Fail(std::FILE* err, const std::string& line) {
    std::fprintf(err, "velnoria: %s\n", line.c_str());
    return 1;
}

// The user's library, opened; nothing (and the line told) when it cannot be,
// or cannot be written when `writing`. One that can only be read is read, with
// its line.
std::unique_ptr<practice::SongLibrary> OpenLibrary(std::FILE* err, bool writing) {
    practice::SongLibrary::Opened opened = practice::SongLibrary::Open(practice::SongLibrary::DefaultPath());
    if (!opened.message.empty()) std::fprintf(err, "velnoria: %s\n", opened.message.c_str());
    if (writing && opened.library && opened.library->readOnly()) return nullptr;
    return std::move(opened.library);
}

// The chapters SONG marks, as labels; an error naming it when it has none.
engine::Result<std::vector<practice::Label>> ChapterLabels(const std::string& song) {
    std::vector<practice::Label> labels;
    for (const engine::SongChapter& c : engine::ReadSongChapters(song))
        labels.push_back(practice::Label{c.start, c.end, c.title});
    if (labels.empty()) return engine::Error{engine::Failure::NotASong, "'" + song + "' marks no chapters"};
    return labels;
}

}  // namespace

int RunImportLoopsCommand(const std::string& labels, const std::string& song, std::FILE* out, std::FILE* err) {
    // The song itself for the labels: its own chapters (an M4A's, a Matroska file's).
    const engine::Result<std::vector<practice::Label>> read =
        labels == song || IsTheSong(labels, song) ? ChapterLabels(song) : practice::ReadLabelFile(labels);
    if (!read) return Fail(err, read.error().message);
    // The song's rate and length, as a load reads them (a module as the
    // player renders it).
    const engine::Result<engine::SongReader> opened = engine::OpenSong(song, kOutputRate);
    if (!opened) return Fail(err, opened.error().message);
    const engine::Result<practice::SongIdentity> id = practice::IdentifySong(song);
    if (!id) return Fail(err, id.error().message);
    const std::unique_ptr<practice::SongLibrary> library = OpenLibrary(err, true);
    if (!library) return 1;
    const std::uint32_t rate = opened->rate();
    const engine::Result<practice::SongMemory> memory = library->recall(*id, song, rate);
    if (!memory) return Fail(err, memory.error().message);
    const engine::Result<practice::ImportReport> report =
        library->importLabels(memory->id, *read, rate, opened->length());
    if (!report) return Fail(err, report.error().message);
    std::fprintf(out, "%s\n", ImportReportLine(*report).c_str());
    return std::fflush(out) == 0 ? 0 : 1;
}

std::string ImportReportLine(const practice::ImportReport& report) {
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // With 1 added, 0 already there and 2 cut, the line reads "1 loop added, 2 cut at the song's
    // ends".
    std::string line = count(report.added, "loop added", "loops added");
    if (report.already > 0) line += ", " + std::to_string(report.already) + " already there";
    if (report.cut > 0) line += ", " + std::to_string(report.cut) + " cut at the song's ends";
    if (report.outside > 0) line += ", " + std::to_string(report.outside) + " outside the song";
    if (report.points > 0) line += ", " + count(report.points, "point label", "point labels") + " skipped";
    return line;
}

int RunListLoopsCommand(const std::string& song, std::FILE* out, std::FILE* err) {
    const engine::Result<practice::SongIdentity> id = practice::IdentifySong(song);
    if (!id) return Fail(err, id.error().message);
    // No library yet: no song has loops, and none is made for asking.
    struct stat st {};
    if (::stat(practice::SongLibrary::DefaultPath().c_str(), &st) != 0) return 0;
    const std::unique_ptr<practice::SongLibrary> library = OpenLibrary(err, false);
    if (!library) return 1;
    const std::optional<practice::SongMemory> memory = library->find(*id);
    if (!memory) {
        if (!library->lastError().empty()) return Fail(err, library->lastError());
        return 0;
    }
    std::uint32_t rate = memory->rate;
    if (rate == 0) {
        const engine::Result<engine::SongReader> opened = engine::OpenSong(song, kOutputRate);
        if (!opened) return Fail(err, opened.error().message);
        rate = opened->rate();
    }
    return practice::PrintLabels(practice::LabelsFromLoops(memory->loops, rate), out) ? 0 : 1;
}

}  // namespace velnoria
