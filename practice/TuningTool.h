// The fine tuning as a tool of the practice wing: the tuning chosen by hand
// for every song (kept in the settings file) and the song's own correction
// (kept with the song in the library), the measure of the song's tuning on a
// worker (TuningDetector) with "A440 に" to tune the song by it, its row of
// the panel (TuningRow), and its keys: D and U (the pitch by a semitone).
//
// Window thread only.
#pragma once

#include <memory>
#include <string>

#include "practice/PracticeTool.h"

namespace velnoria::practice {

class TuningJob;

class TuningTool final : public PracticeTool {
public:
    explicit TuningTool(PracticeHost& host);
    ~TuningTool() override;

    // The pitch label's tip: the fine tuning, or nothing.
    std::string pitchTip() const;

    void readSettings() override;
    void startWith(const PracticeStart& start) override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void songLoaded() override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;

private:
    // The song's own correction set (or dropped), and kept with the song.
    void setSongTuning(std::optional<double> cents);
    void measure();

    PracticeHost& host_;
    std::unique_ptr<TuningJob> job_;
};

}  // namespace velnoria::practice
