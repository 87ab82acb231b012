// The song's chords to read while playing, as a tool of the practice wing:
// the panel's chord lanes shown or hidden (H, the music row's box; kept in
// the settings file), and the song's chord sheet (ChordSheet.h) saved from
// the music row's button, as heard (moved with the pitch and the fine
// tuning), with the song's named loops as its sections: to PDF for a name
// ending in ".pdf" (ChordSheetPdf.h), else as ChordPro text.
//
// Window thread only.
#pragma once

#include <optional>
#include <string>

#include "practice/ChordSheet.h"
#include "practice/PracticeTool.h"

namespace velnoria::practice {

class LoopsTool;

class ChordSheetTool final : public PracticeTool {
public:
    ChordSheetTool(PracticeHost& host, const LoopsTool& loops);

    bool lanesShown() const { return lanes_; }
    void setLanes(bool shown);
    // The song's chord sheet as it would be saved now (nothing: no song, or
    // its music not found yet).
    std::optional<ChordSheet> sheet() const;
    // Saves the sheet to `path` (PDF by its extension); says how it went.
    void saveSheet(const std::string& path);

    void readSettings() override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;

private:
    void askAndSave();

    PracticeHost& host_;
    const LoopsTool& loops_;
    bool lanes_ = false;
};

}  // namespace velnoria::practice
