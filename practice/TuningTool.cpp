/*
 * Keeps the fine tuning in step between the session, the settings, the song library and the panel,
 * and runs at most one measuring job. measure() starts the job, poll() collects its result, and
 * songLoaded() throws it away. The panel pointer can be null, so it is tested before each use.
 */
#include "practice/TuningTool.h"

#include "practice/FineTuning.h"
#include "practice/LibraryKeeper.h"
#include "practice/PracticePanel.h"
#include "practice/TuningDetector.h"

namespace velnoria::practice {

namespace {

constexpr const settings::Setting& kCentsSetting = settings::SettingOf("cents");
// The box in the tuning row takes its range from kMaxCents; changing that limit or the setting's
// alone stops the build.
static_assert(kCentsSetting.low == -kMaxCents && kCentsSetting.high == kMaxCents);

// A pitch key moves the slider by a semitone.
constexpr int kPitchKeyStep = 1;

}  // namespace

TuningTool::TuningTool(PracticeHost& host) : host_(host) {}

// Defined here because job_ points to a type that the header only declares, and unique_ptr needs
// the whole type to destroy it.
TuningTool::~TuningTool() = default;

std::string TuningTool::pitchTip() const {
    const PracticeSession& session = host_.session();
    const double cents = session.cents();
    // A song's own correction is told even when it is zero; a zero tuning chosen by hand gives an
    // empty tip.
    if (session.songCents()) return "この曲の補正 " + CentsText(cents) + " セント";
    return cents == 0.0 ? std::string() : "微調整 " + CentsText(cents) + " セント";
}

void TuningTool::readSettings() {
    // A fine tuning that cannot be read is none.
    const std::optional<std::string> cents = host_.store().text(kCentsSetting);
    host_.session().setHandCents(cents ? ParseCents(*cents).value_or(0.0) : 0.0);
    host_.port().centsChanged(host_.session().cents());
}

void TuningTool::startWith(const PracticeStart& start) {
    if (!start.cents) return;
    host_.session().setHandCents(*start.cents);
    host_.centsShown();
}

void TuningTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    // Only the tuning chosen by hand, for every song: a song's own correction
    // stays with that song.
    now.push_back({kCentsSetting, CentsText(host_.session().handCents())});
}

void TuningTool::songLoaded() {
    job_.reset();  // a measure of the song before stops
    if (PracticePanel* panel = host_.panel()) panel->clearTuning();
}

void TuningTool::poll() {
    if (!job_ || !job_->done()) return;
    // Result and path are both read before the reset, because they live in the job and go with it.
    const SongTuning result = job_->result();
    const bool thisSong = host_.port().song() == job_->path();
    job_.reset();
    PracticePanel* panel = host_.panel();
    if (panel == nullptr) return;
    // A failed measure, or one for another song, clears the row. A successful one with no clear
    // pitch is still shown, as an empty value.
    if (thisSong && result) {
        panel->showTuningResult(result->cents);
    } else {
        panel->clearTuning();
    }
}

bool TuningTool::key(KeyAction action) {
    switch (action) {
        case KeyAction::PitchDown: host_.stepSlider(WindowHolds::Slider::Pitch, -kPitchKeyStep); return true;
        case KeyAction::PitchUp: host_.stepSlider(WindowHolds::Slider::Pitch, kPitchKeyStep); return true;
        default: return false;
    }
}

void TuningTool::panelOpened(PracticePanel& panel) {
    panel.onCents = [this] {
        host_.port().centsChanged(host_.session().cents());
        // An edit of the song's own correction is kept with the song.
        if (host_.session().songCents() && host_.library()) host_.library()->storeTuning(host_.session().songCents());
    };
    panel.onSongTuning = [this](std::optional<double> cents) { setSongTuning(cents); };
    panel.onMeasureTuning = [this] { measure(); };
    panel.showCents();
}

void TuningTool::setSongTuning(std::optional<double> cents) {
    // The session is changed first, since what is stored is read back from it. An empty value
    // takes the same path and so drops the stored correction.
    host_.session().setSongCents(cents);
    host_.centsShown();
    if (host_.library() && host_.loaded()) host_.library()->storeTuning(host_.session().songCents());
}

void TuningTool::measure() {
    const std::optional<std::string> song = host_.port().song();
    // A job stays in job_ until poll() or songLoaded() removes it, so asking again meanwhile does
    // nothing.
    if (!song || job_) return;
    job_ = std::make_unique<TuningJob>(*song, host_.moduleRate());
    if (PracticePanel* panel = host_.panel()) panel->showTuningRunning();
}

}  // namespace velnoria::practice
