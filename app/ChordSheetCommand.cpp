/*
 * Builds the chord sheet of a song and writes it as PDF or as text. The song is opened for its
 * rate and length, then analysed; bars, chords, key changes and named loops are all brought to
 * frames at that one rate before the layout. Errors travel up as results and become one line and
 * status 1 in the command, while trouble with the song library only costs the sheet its sections.
 */
#include "app/ChordSheetCommand.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/KeyChanges.h"
#include "practice/MusicNames.h"
#include "practice/SongBars.h"
#include "practice/SongLibrary.h"
#include "practice/SongMusic.h"

namespace velnoria {

namespace {

int Fail(std::FILE* err, const std::string& line) {
    std::fprintf(err, "velnoria: %s\n", line.c_str());
    return 1;
}

// The sections the song's named loops mark in the user's song library (none
// when there is no library, or it does not know the song).
std::vector<practice::SheetSection> NamedLoops(const std::string& song, std::uint32_t rate, std::FILE* err) {
    std::vector<practice::SheetSection> sections;
    struct stat st {};
    // A library file that is not there ends the search here, with no message: having no library is
    // no error.
    if (::stat(practice::SongLibrary::DefaultPath().c_str(), &st) != 0) return sections;
    const engine::Result<practice::SongIdentity> id = practice::IdentifySong(song);
    if (!id) return sections;
    practice::SongLibrary::Opened opened = practice::SongLibrary::Open(practice::SongLibrary::DefaultPath());
    // The message is printed whether or not a library came with it; only a missing library stops
    // the search.
    if (!opened.message.empty()) std::fprintf(err, "velnoria: %s\n", opened.message.c_str());
    if (!opened.library) return sections;
    const std::optional<practice::SongMemory> memory = opened.library->find(*id);
    if (!memory) return sections;
    // The loops are kept in frames of the rate the song was known at.
    const std::uint32_t kept = memory->rate != 0 ? memory->rate : rate;
    const auto toRate = [&](std::int64_t frame) {
        // A loop point at frame 44100, kept at 44100 Hz, becomes frame 48000 for a song read at
        // 48000 Hz. Equal rates skip the arithmetic, so those frames stay exact.
        return kept == rate ? frame : static_cast<std::int64_t>(static_cast<double>(frame) * rate / kept);
    };
    for (const practice::LoopMemory& l : memory->loops) {
        // A loop that still bears its default name is no section. That name is made from the
        // loop's points, so the comparison needs the unconverted points and the rate they were
        // kept at.
        if (l.name == practice::DefaultLoopName(l.a, l.b, kept)) continue;
        sections.push_back(practice::SheetSection{l.name, toRate(l.a), toRate(l.b)});
    }
    return sections;
}

}  // namespace

bool IsPdfName(const std::string& path) {
    // The standard library sees no extension in a file called just ".pdf", so that name gets the
    // text format.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf";
}

engine::Result<practice::ChordSheet> SongChordSheet(const std::string& song, std::FILE* err) {
    // The song's rate and length, as a load reads them (a module as the
    // player renders it).
    const engine::Result<engine::SongReader> opened = engine::OpenSong(song, kOutputRate);
    if (!opened) return opened.error();
    const std::uint32_t rate = opened->rate();
    engine::Result<analysis::Analysed> found = practice::AnalyseSong(song, kOutputRate);
    if (!found) return found.error();
    const analysis::SongMusic& music = found->music;
    const practice::SongBars bars(music.beats, rate, opened->length());
    practice::SheetSource source;
    source.title = std::filesystem::path(song).stem().string();
    if (music.key) source.key = practice::KeySymbol(*music.key, 0);
    source.bpm = bars.bpm();
    // The source holds only a pointer, so `bars` has to live until the sheet is laid out below.
    source.bars = &bars;
    source.chords = practice::HeardChords(music, rate, 0);
    const std::vector<practice::HeardKey> keys = practice::HeardKeys(music, bars, rate, 0);
    // Starts at 1 because the first key is where the song begins, not a change.
    for (std::size_t i = 1; i < keys.size(); ++i) source.keyChanges.emplace_back(keys[i].start, keys[i].name);
    source.sections = NamedLoops(song, rate, err);
    return practice::LayOutChordSheet(source);
}

int RunChordSheetCommand(const std::string& out, const std::string& song, const SheetPdfWriter& pdf, std::FILE* err) {
    const engine::Result<practice::ChordSheet> sheet = SongChordSheet(song, err);
    if (!sheet) return Fail(err, sheet.error().message);
    if (IsPdfName(out)) {
        // Calling an empty std::function throws, so a missing writer is turned into an ordinary
        // error first.
        if (!pdf) return Fail(err, "cannot write '" + out + "': no PDF writer");
        const engine::Result<int> pages = pdf(*sheet, out);
        if (!pages) return Fail(err, pages.error().message);
        return 0;
    }
    const engine::Status written = practice::WriteSheetText(out, practice::ChordProText(*sheet));
    if (!written) return Fail(err, written.error().message);
    return 0;
}

}  // namespace velnoria
