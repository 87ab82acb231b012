#include "practice/PartTool.h"

#include <atomic>
#include <utility>

#include "practice/PracticePanel.h"

namespace velnoria::practice {

namespace {

constexpr const settings::Setting& kPartSetting = settings::SettingOf("part");

}  // namespace

PartTool::PartTool(PracticeHost& host) : host_(host) {}

PartTool::~PartTool() = default;

void PartTool::readSettings() {
    if (const std::optional<std::string> part = host_.store().text(kPartSetting)) {
        const engine::Result<engine::PartSetting> read = engine::ParsePartSetting(*part);
        host_.session().setPart(read ? *read : engine::PartSetting{});
        kept_ = host_.session().part();
    }
}

void PartTool::startWith(const PracticeStart& start) {
    // A part given for this run is heard, and so shown: the panel opens.
    if (!start.part) return;
    setPart(*start.part, false);
    if (host_.panel() == nullptr) host_.setPanelOpen(true);
}

void PartTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    now.push_back({kPartSetting, engine::PartSettingText(kept_)});
}

void PartTool::setPart(const engine::PartSetting& part, bool keep) {
    host_.session().setPart(part);
    if (keep) {
        kept_ = part;
        host_.store().use(kPartSetting);
    }
    send();
    if (PracticePanel* panel = host_.panel()) panel->showPart();
}

void PartTool::send() {
    host_.port().partChanged(host_.panel() != nullptr ? host_.session().part() : engine::PartSetting{});
}

void PartTool::toggle(const engine::PartSetting& preset) {
    // With the rest level of the part heard now, so that a musician who keeps
    // a little of the band keeps it from preset to preset.
    engine::PartSetting asked = preset;
    asked.restDb = host_.session().part().restDb;
    if (host_.session().part() == asked) {
        engine::PartSetting whole;
        whole.restDb = asked.restDb;
        setPart(whole);
    } else {
        setPart(asked);
    }
}

void PartTool::songLoaded() {
    // The new song is heard with the part heard before it, while the panel
    // shows it.
    if (host_.port().song() && host_.panel() != nullptr && host_.session().part().on()) send();
    refreshPicture();
}

void PartTool::loopChanged() { refreshPicture(); }

void PartTool::poll() {
    refreshPicture();
    pollPicture();
}

bool PartTool::key(KeyAction action) {
    switch (action) {
        case KeyAction::VoiceAway: toggle(PartPresetSetting(PartPreset::VoiceAway)); return true;
        case KeyAction::Centre: toggle(PartPresetSetting(PartPreset::Centre)); return true;
        case KeyAction::Left: toggle(PartPresetSetting(PartPreset::Left)); return true;
        case KeyAction::Right: toggle(PartPresetSetting(PartPreset::Right)); return true;
        default: return false;
    }
}

void PartTool::panelOpened(PracticePanel& panel) {
    panel.onPart = [this](const engine::PartSetting& part) { setPart(part); };
    panel.showPart();
    refreshPicture();
    // The part comes back with the panel that shows it.
    if (host_.session().part().on()) send();
}

void PartTool::panelClosed() {
    refreshPicture();
    // Closed, the window is heard as the window alone: the whole song.
    if (host_.session().part().on()) send();
}

void PartTool::refreshPicture() {
    PracticeSession& session = host_.session();
    PracticePanel* panel = host_.panel();
    std::optional<PictureSection> wanted;
    if (panel != nullptr && host_.loaded()) {
        // The loop, or the whole song when the loop is all of it.
        const bool whole = session.a() <= 0 && session.b() >= session.length();
        wanted = PictureSection{*host_.port().song(), whole ? 0.0 : session.seconds(session.a()),
                                whole ? -1.0 : session.seconds(session.b())};
    }
    if (wanted == pictureFor_) return;
    const bool sameSong = wanted && pictureFor_ && wanted->path == pictureFor_->path;
    pictureFor_ = std::move(wanted);
    pictureStarted_ = false;
    // The job for the section before stops on its own; it is ended once done.
    const bool wasReading = pictureJob_ != nullptr;
    if (wasReading) {
        pictureJob_->stop();
        dropped_.push_back(std::move(pictureJob_));
    }
    // Another song's picture goes at once; the loop's before stays until the
    // new one is read.
    if (panel != nullptr && !sameSong) panel->showStereoPicture(std::nullopt);
    // A loop being dragged asks again and again: the next read starts at the
    // next poll, not at every move.
    if (!wasReading) pollPicture();
}

void PartTool::pollPicture() {
    std::erase_if(dropped_, [](const std::unique_ptr<PictureJob>& job) { return job->done(); });
    if (pictureJob_ && pictureJob_->done()) {
        std::optional<engine::StereoPicture> picture = pictureJob_->result();
        pictureJob_.reset();
        if (PracticePanel* panel = host_.panel()) panel->showStereoPicture(std::move(picture));
    }
    if (!pictureFor_ || pictureStarted_) return;
    pictureStarted_ = true;
    pictureJob_ = std::make_unique<PictureJob>(
        [section = *pictureFor_, rate = host_.moduleRate()](const std::atomic<bool>& stop) {
            engine::Result<engine::StereoPicture> read =
                engine::ReadStereoPicture(section.path, rate, section.from, section.to, engine::StereoPicture::kColumns,
                                          engine::StereoPicture::kRows, &stop);
            return read ? std::optional(std::move(*read)) : std::nullopt;
        },
        JobPriority::Lowest);
}

}  // namespace velnoria::practice
