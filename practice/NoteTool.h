// The song's notes as a tool of the practice wing: the piano roll under the
// zoomed view shown or hidden (its button, the key N, kept in the settings),
// its rows moved with the pitch heard, and a note clicked on it sounded as a
// short tone at the pitch heard. The notes themselves are found with the
// song's other music (MusicTool, the finder "notes").
//
// The roll shows the notes of the whole song, whatever part of it is heard:
// a part's notes would need the song's sound read again through the part
// filter for every part chosen, and the part's box on the stereo map already
// shows where its sound lies.
//
// Window thread only.
#pragma once

#include "practice/PracticeTool.h"

namespace velnoria::practice {

class NoteTool final : public PracticeTool {
public:
    // How loud a note's tone is (0 to 1, as the click's default).
    static constexpr float kToneVolume = 0.5f;

    explicit NoteTool(PracticeHost& host) : host_(host) {}

    bool shown() const { return shown_; }
    void setShown(bool shown);

    void readSettings() override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;

private:
    void showShift();

    PracticeHost& host_;
    bool shown_ = false;
};

}  // namespace velnoria::practice
