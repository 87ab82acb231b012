// The part of the song heard as a tool of the practice wing: the part set
// (the presets, a box on the stereo map, the rest level), heard only while
// the panel shows it and kept in the settings file once used; the stereo
// picture of the loop (the whole song when there is no loop) for the panel's
// stereo map, read on a job of the lowest priority, again whenever the song
// or the loop changes, the job for the section before dropped without
// waiting for it; its row of the panel (PartRow with its StereoMap); and its
// keys: V, C, Z and X (a preset on / off).
//
// Window thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "practice/BackgroundJob.h"
#include "practice/PracticeTool.h"

namespace velnoria::practice {

class PartTool final : public PracticeTool {
public:
    explicit PartTool(PracticeHost& host);
    ~PartTool() override;

    // The section of a song whose stereo picture the panel's map shows (or
    // is being read for): from and to in seconds, a negative end for the
    // song's end.
    struct PictureSection {
        std::string path;
        double from = 0.0;
        double to = -1.0;
        bool operator==(const PictureSection&) const = default;
    };
    // The section the stereo map is for (none: no song, or the panel closed).
    const std::optional<PictureSection>& pictureSection() const { return pictureFor_; }

    // The part of the song heard: set, heard, shown, and kept once used.
    // `keep`: the part is the one the settings file keeps for the next start
    // (one given on the command line is for this run only).
    void setPart(const engine::PartSetting& part, bool keep = true);

    void readSettings() override;
    void startWith(const PracticeStart& start) override;
    void writeSettings(std::vector<settings::SettingsStore::Now>& now) override;
    void songLoaded() override;
    void loopChanged() override;
    void poll() override;
    bool key(KeyAction action) override;
    void panelOpened(PracticePanel& panel) override;
    void panelClosed() override;

private:
    // The part heard: the one set while the panel is open, the whole song
    // while it is closed (the wing's sounds are heard only while they can be
    // seen).
    void send();
    // A preset's key: that part, or the whole song when it is already the one heard.
    void toggle(const engine::PartSetting& preset);
    // The stereo map: read again when the song or the loop has changed since
    // it was asked for; its job started, and its picture shown once read.
    void refreshPicture();
    void pollPicture();

    PracticeHost& host_;
    engine::PartSetting kept_;  // the part the settings file keeps
    using PictureJob = BackgroundJob<std::optional<engine::StereoPicture>>;
    std::optional<PictureSection> pictureFor_;
    std::unique_ptr<PictureJob> pictureJob_;            // reading pictureFor_
    bool pictureStarted_ = false;                       // pictureFor_ has been read or is being read
    std::vector<std::unique_ptr<PictureJob>> dropped_;  // asked to stop, ended when done
};

}  // namespace velnoria::practice
