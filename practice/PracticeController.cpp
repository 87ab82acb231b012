#include "practice/PracticeController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QWidget>

#include "practice/ChordSheetTool.h"
#include "practice/LoopsTool.h"
#include "practice/MelodyTool.h"
#include "practice/MusicTool.h"
#include "practice/NoteTool.h"
#include "practice/Overview.h"
#include "practice/PartTool.h"
#include "practice/PracticeKeys.h"
#include "practice/PracticePanel.h"
#include "practice/TrainerTool.h"
#include "practice/TuningTool.h"
#include "practice/VideoTool.h"

namespace velnoria::practice {

namespace {

using Slider = WindowHolds::Slider;
using Play = WindowHolds::Play;

// The host's keys in the settings file (their texts, defaults and when they
// are written are in the table); each tool has its own.
constexpr const settings::Setting& kPanelSetting = settings::SettingOf("practicePanel");
constexpr const settings::Setting& kPanelSizeSetting = settings::SettingOf("practicePanelSize");

// The shift state's bits, as the window passes them.
constexpr std::int16_t kShiftMask = 1;
constexpr std::int16_t kCtrlMask = 2;
constexpr std::int16_t kAltMask = 4;

}  // namespace

PracticeController::PracticeController(WindowPort& port, std::uint32_t moduleRate)
    : port_(port),
      moduleRate_(moduleRate),
      session_(port.loop()),
      store_([&port](const char* key) { return port.readSetting(key); },
             [&port](const char* key, const std::string& text) { port.writeSetting(key, text); }) {
    auto trainer = std::make_unique<TrainerTool>(*this);
    auto tuning = std::make_unique<TuningTool>(*this);
    auto part = std::make_unique<PartTool>(*this);
    auto loops = std::make_unique<LoopsTool>(*this, *trainer, *part);
    auto music = std::make_unique<MusicTool>(*this);
    auto chords = std::make_unique<ChordSheetTool>(*this, *loops);
    trainer_ = trainer.get();
    tuning_ = tuning.get();
    part_ = part.get();
    loops_ = loops.get();
    music_ = music.get();
    addTool(std::move(trainer));
    addTool(std::move(tuning));
    addTool(std::move(part));
    addTool(std::move(loops));  // before the music: the library knows the song first
    addTool(std::move(music));
    addTool(std::move(chords));
    auto melody = std::make_unique<MelodyTool>(*this);
    melody_ = melody.get();
    addTool(std::move(melody));
    addTool(std::make_unique<VideoTool>(*this));
    addTool(std::make_unique<NoteTool>(*this));
}

PracticeController::~PracticeController() {
    // The panel belongs to the window's widget; it must not outlive what it shows.
    delete panel_;
    panel_ = nullptr;
    // The tools go before the session they hold on to, the last added first.
    while (!tools_.empty()) tools_.pop_back();
}

void PracticeController::addTool(std::unique_ptr<PracticeTool> tool) { tools_.push_back(std::move(tool)); }

LibraryKeeper* PracticeController::library() const { return loops_->library(); }

std::string PracticeController::pitchTip() const { return tuning_->pitchTip(); }

std::optional<engine::CountIn> PracticeController::countIn(std::optional<std::int64_t> from) const {
    return music_->countIn(from);
}

bool PracticeController::keepsPlace() const { return music_->keepsPlace(); }

std::optional<engine::CountIn> PracticeController::fourSecondTicks() const { return music_->fourSecondTicks(); }

// ---- Start-up and shut-down --------------------------------------------------------------

void PracticeController::open() {
    const bool panel = store_.flag(kPanelSetting);
    if (const std::optional<std::string> size = store_.text(kPanelSizeSetting)) port_.setOpenSize(*size);
    for (const auto& tool : tools_) tool->readSettings();
    // Opened once every setting is read, so that it shows them as they are.
    if (panel) setPanelOpen(true);
}

void PracticeController::startWith(const PracticeStart& start) {
    // A practice option: the wing is in use, and every loop ends at B.
    if (start.cents || start.part || start.trainer || start.from || start.to) port_.loop().keepToTheFrame();
    pendingFrom_ = start.from;
    pendingTo_ = start.to;
    for (const auto& tool : tools_) tool->startWith(start);
}

void PracticeController::startDone() {
    pendingFrom_.reset();
    pendingTo_.reset();
}

void PracticeController::close() {
    std::vector<settings::SettingsStore::Now> now{{kPanelSetting, panelOpen() ? "1" : "0"}};
    for (const auto& tool : tools_) tool->writeSettings(now);
    store_.write(now);
    // The window's size with the panel, once the panel has been open (or the
    // size was read): kept for the next start.
    if (const std::optional<std::string> size = port_.openSize()) store_.write({{kPanelSizeSetting, *size}});
    songLeaving();
}

// ---- The panel ---------------------------------------------------------------------------

void PracticeController::setPanelOpen(bool open) {
    if (open == panelOpen()) return;
    if (open) {
        // The wing is in use: from now on every loop ends exactly at B.
        if (!port_.loop().keptToTheFrame()) {
            port_.loop().keepToTheFrame();
            port_.loopMoved();
        }
        panel_ = new PracticePanel(session_, port_.panelHost());
        panel_->onSeek = [this](std::int64_t frame) { seek(frame); };
        panel_->onPointsMoved = [this] { pointsMoved(); };
        panel_->setPositionSource([this] { return loaded() ? port_.heard() : -1; });
        for (const auto& tool : tools_) tool->panelOpened(*panel_);
        port_.panelShown(panel_, panel_->leastHeight());
        showOverview();
        panel_->show();
    } else {
        // The focus goes back to the window's own controls.
        port_.panelShown(nullptr, 0);
        delete panel_;
        panel_ = nullptr;
        overview_.reset();  // a worker still reading stops
        // Closed, the window is heard as the window alone; the tools' sounds
        // come back when it opens again.
        for (const auto& tool : tools_) tool->panelClosed();
    }
}

void PracticeController::showOverview() {
    if (panel_ == nullptr) return;
    panel_->setOverview(nullptr);
    const std::optional<std::string> song = port_.song();
    overview_ = song ? OpenOverview(*song, moduleRate_) : nullptr;
    panel_->setOverview(overview_.get());
}

// ---- Keys --------------------------------------------------------------------------------

bool PracticeController::keyDown(std::int16_t keyCode, std::int16_t shift) {
    if ((shift & (kCtrlMask | kAltMask)) != 0) return false;
    const PracticeKey* key = FindPracticeKey(keyCode, (shift & kShiftMask) != 0);
    if (key == nullptr) return false;
    // The other keys only while the panel is open: closed, the window takes
    // no more keys than it always has.
    if (!key->panelClosed && !panelOpen()) return false;
    // A and B go to a beat once the song's beats are known; until then Shift
    // changes nothing for them (the other Shift keys are keys of their own:
    // no beat is switched back off with no beats known).
    const bool onBeat = key->action == KeyAction::BeatA || key->action == KeyAction::BeatB;
    if (onBeat && session_.bars().empty()) key = FindPracticeKey(keyCode, false);
    switch (key->action) {
        case KeyAction::Panel: setPanelOpen(!panelOpen()); return true;
        case KeyAction::PointA: port_.pressPoint(LoopPoint::A); return true;
        case KeyAction::PointB: port_.pressPoint(LoopPoint::B); return true;
        case KeyAction::LoopOnOff: loopOnOff(); return true;
        default: break;
    }
    for (const auto& tool : tools_) {
        if (tool->key(key->action)) return true;
    }
    return false;  // Space, the window's own
}

void PracticeController::stepSlider(Slider which, int by) {
    const auto [min, max] = port_.sliderRange(which);
    const int now = port_.slider(which);
    const int value = std::clamp(now + by, min, max);
    if (value != now) setSlider(which, value);
}

void PracticeController::setSlider(Slider which, int value) {
    port_.setSlider(which, value);
    for (const auto& tool : tools_) tool->sliderSet(which);
}

void PracticeController::centsShown() {
    port_.centsChanged(session_.cents());
    if (panel_ != nullptr) panel_->showCents();
}

void PracticeController::loopOnOff() {
    if (!loaded()) return;
    if (port_.marked(LoopPoint::A) || port_.marked(LoopPoint::B)) {
        // Off: A and B kept aside, the loop over the whole song.
        loopAside_ = FrameRange{session_.a(), session_.b()};
        session_.set(Point::B, session_.length());
        session_.set(Point::A, 0);
    } else if (loopAside_) {
        // On again where it was: B first, so that A can go anywhere before it.
        session_.set(Point::B, loopAside_->end);
        session_.set(Point::A, loopAside_->start);
        loopAside_.reset();
    } else {
        return;
    }
    pointsMoved();
    if (panel_ != nullptr) panel_->showPoints();
}

void PracticeController::poll() {
    for (const auto& tool : tools_) tool->poll();
}

// ---- The song and the loop -----------------------------------------------------------

void PracticeController::songLoaded() {
    loopAside_.reset();
    // A correction of the song before goes with it.
    const bool hadSongCents = session_.songCents().has_value();
    const bool song = port_.song().has_value();
    if (song) {
        session_.songChanged();
    } else {
        // No song, or none yet: the panel shows nothing.
        session_.unload();
    }
    if (hadSongCents) centsShown();
    if (song && (pendingFrom_ || pendingTo_)) {
        // The loop the program was started with: B first, so that A can go
        // anywhere before it; the stream waits at A.
        const auto frameAt = [&](double seconds) {
            return static_cast<std::int64_t>(std::nearbyint(seconds * session_.rate()));
        };
        if (pendingTo_) session_.set(Point::B, frameAt(*pendingTo_));
        if (pendingFrom_) session_.set(Point::A, frameAt(*pendingFrom_));
        pendingFrom_.reset();
        pendingTo_.reset();
        pointsMoved();
        port_.placeStoppedAt(session_.a());
    }
    for (const auto& tool : tools_) tool->songLoaded();
    showOverview();
}

void PracticeController::songLeaving() {
    for (const auto& tool : tools_) tool->songLeaving();
}

void PracticeController::stopped() {
    for (const auto& tool : tools_) tool->stopped();
}

void PracticeController::pointsFromWindow() {
    loopAside_.reset();
    if (panel_ != nullptr) panel_->showPoints();
    for (const auto& tool : tools_) tool->loopChanged();
}

void PracticeController::pointsMoved() {
    if (!loaded()) return;
    port_.loopMoved();
    for (const auto& tool : tools_) tool->loopChanged();
}

void PracticeController::seek(std::int64_t frame) {
    if (!loaded()) return;
    // Held within A to B, A first.
    port_.seek(std::min(std::max(frame, session_.a()), session_.b()));
}

void PracticeController::goTo(std::int64_t frame) {
    if (port_.play() == Play::Stopped) {
        port_.placeStoppedAt(frame);
    } else {
        seek(frame);
    }
}

}  // namespace velnoria::practice
