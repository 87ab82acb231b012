/*
 * Holds whether the piano roll is shown and passes that choice between the settings, the key and
 * the panel. The key and the panel's own switch both end in setShown(), and a panel opened later
 * is given the stored choice. Each poll sends the pitch heard again, so the rows follow the
 * slider.
 */
#include "practice/NoteTool.h"

#include "practice/NoteView.h"
#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

constexpr const settings::Setting& kNoteViewSetting = settings::SettingOf("noteView");

}  // namespace

void NoteTool::readSettings() { shown_ = host_.store().flag(kNoteViewSetting); }

void NoteTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    now.push_back({kNoteViewSetting, shown_ ? "1" : "0"});
}

void NoteTool::setShown(bool shown) {
    shown_ = shown;
    host_.store().use(kNoteViewSetting);
    // With the panel closed only the choice changes; panelOpened() applies it.
    if (PracticePanel* panel = host_.panel()) {
        panel->setNotesShown(shown_);
        // Taller now: the window kept on the screen.
        if (shown_) host_.port().panelGrew();
    }
    showShift();
}

void NoteTool::poll() { showShift(); }

bool NoteTool::key(KeyAction action) {
    if (action != KeyAction::Notes) return false;
    setShown(!shown_);
    return true;
}

void NoteTool::panelOpened(PracticePanel& panel) {
    panel.onNotesShown = [this](bool on) { setShown(on); };
    panel.noteView()->onTone = [this](double hz) { host_.port().playTone(hz, kToneVolume); };
    panel.setNotesShown(shown_);
    showShift();
}

void NoteTool::showShift() {
    PracticePanel* panel = host_.panel();
    if (panel == nullptr) return;
    // Whole semitones plus fine tuning: slider 2 and 25 cents give 2.25.
    const double semitones = host_.port().slider(WindowHolds::Slider::Pitch) + host_.session().cents() / 100.0;
    panel->showNotesShift(semitones);
}

}  // namespace velnoria::practice
