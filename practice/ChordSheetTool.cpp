/*
 * Keeps the chord lanes' on/off state in step between the settings store and the panel, and builds
 * and saves the current song's chord sheet. The key and the panel's switch both end in setLanes().
 * The sheet request goes through askAndSave() to saveSheet(), which calls sheet() afresh, so a
 * file holds the song and pitch of that moment. sheet() works out one shift and uses it for the
 * key, the chords and the key changes alike, so their names agree.
 */
#include "practice/ChordSheetTool.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "practice/ChordSheetPdf.h"
#include "practice/KeyChanges.h"
#include "practice/LoopsTool.h"
#include "practice/MusicNames.h"
#include "practice/MusicRow.h"
#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

constexpr const settings::Setting& kLanesSetting = settings::SettingOf("chordLanes");

bool IsPdf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Makes "Tune.PDF" count as a PDF. The cast is needed because tolower() is undefined for
    // negative char values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf";
}

}  // namespace

ChordSheetTool::ChordSheetTool(PracticeHost& host, const LoopsTool& loops) : host_(host), loops_(loops) {}

void ChordSheetTool::readSettings() { lanes_ = host_.store().flag(kLanesSetting); }

void ChordSheetTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    now.push_back({kLanesSetting, lanes_ ? "1" : "0"});
}

void ChordSheetTool::setLanes(bool shown) {
    lanes_ = shown;
    host_.store().use(kLanesSetting);
    // With no panel open only the state changes; panelOpened() hands it to the next panel.
    if (PracticePanel* panel = host_.panel()) {
        panel->setChordLanes(lanes_);
        if (lanes_) host_.port().panelGrew();
    }
}

bool ChordSheetTool::key(KeyAction action) {
    // False tells the caller that this tool did not use the key.
    if (action != KeyAction::ChordLanes) return false;
    setLanes(!lanes_);
    return true;
}

void ChordSheetTool::panelOpened(PracticePanel& panel) {
    panel.setChordLanes(lanes_);
    // Both callbacks capture `this`, so the tool has to live as long as the panel can call them.
    panel.onChordLanes = [this](bool shown) { setLanes(shown); };
    panel.musicRow()->onChordSheet = [this] { askAndSave(); };
}

std::optional<ChordSheet> ChordSheetTool::sheet() const {
    PracticeHost& host = host_;
    const PracticeSession& session = host.session();
    const std::optional<std::string> song = host.port().song();
    // The checks come before the rest because the code below dereferences both the song and its
    // music.
    if (!host.loaded() || !song || !session.music()) return std::nullopt;
    const WindowPort& port = host.port();
    const int shift = HeardShift(port.slider(WindowHolds::Slider::Pitch), session.cents());
    const SongMusic& music = *session.music();
    SheetSource source;
    source.title = std::filesystem::path(*song).stem().string();
    if (music.key) source.key = KeySymbol(*music.key, shift);
    source.bpm = session.bars().bpm();
    // Points into the session; it is used only until this function returns, and the finished sheet
    // holds no pointer to it.
    source.bars = &session.bars();
    source.chords = HeardChords(music, session.rate(), shift);
    const std::vector<HeardKey> keys = HeardKeys(session, shift);
    // Starts at 1 because the first key is where the song begins, not a change: G from 0 and A
    // from 960000 give the single entry (960000, "A").
    for (std::size_t i = 1; i < keys.size(); ++i) source.keyChanges.emplace_back(keys[i].start, keys[i].name);
    if (const std::optional<SongMemory>& memory = loops_.songMemory()) {
        for (const LoopMemory& l : memory->loops) {
            // A loop still carrying its generated name is no section; only a name that differs
            // from it heads a part.
            if (l.name != DefaultLoopName(l.a, l.b, session.rate())) source.sections.push_back({l.name, l.a, l.b});
        }
    }
    return LayOutChordSheet(source);
}

void ChordSheetTool::saveSheet(const std::string& path) {
    const std::optional<ChordSheet> shown = sheet();
    PracticePanel* panel = host_.panel();
    if (!shown) {
        if (panel != nullptr) panel->showNote(QStringLiteral("コードがまだ分かりません — 解析の後でもう一度"));
        return;
    }
    engine::Status written;
    if (IsPdf(path)) {
        // The page count is not needed here; only an error is carried over, and `written`
        // otherwise keeps its default, which stands for success.
        if (const engine::Result<int> pages = WriteChordSheetPdf(*shown, path); !pages) written = pages.error();
    } else {
        written = WriteSheetText(path, ChordProText(*shown));
    }
    if (!written) {
        // The box in the window's words; the detail, in English, to the terminal.
        std::fprintf(stderr, "velnoria: %s\n", written.error().message.c_str());
        // Goes through the window's port and not the panel, so a failure is told even with no
        // panel open.
        host_.port().tell("コード譜を保存できませんでした。\r\nファイル: " + path);
        return;
    }
    if (panel != nullptr)
        panel->showNote(QStringLiteral("コード譜を保存しました: ") +
                        QString::fromStdString(std::filesystem::path(path).filename().string()));
}

void ChordSheetTool::askAndSave() {
    const std::optional<std::string> song = host_.port().song();
    if (!song) return;
    const std::filesystem::path p(*song);
    // For "music/Tune.flac" the proposal is "music/Tune chords.pdf". The extension of the path
    // that comes back decides between PDF and ChordPro text in saveSheet().
    const std::optional<std::string> path =
        host_.port().askChordSheetFile((p.parent_path() / (p.stem().string() + " chords.pdf")).string());
    if (path) saveSheet(*path);
}

}  // namespace velnoria::practice
