#include "practice/PracticeController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <QApplication>
#include <QWidget>

#include "practice/FineTuning.h"
#include "practice/LibraryKeeper.h"
#include "practice/LoopsRow.h"
#include "practice/MusicRow.h"
#include "practice/Overview.h"
#include "practice/PracticeKeys.h"
#include "practice/PracticePanel.h"
#include "practice/TuningDetector.h"

namespace velnoria::practice {

namespace {

using Slider = WindowPort::Slider;
using Play = WindowPort::Play;

// The wing's keys in the settings file (their texts, defaults and when they
// are written are in the table).
constexpr const settings::Setting& kPanelSetting = settings::SettingOf("practicePanel");
constexpr const settings::Setting& kCentsSetting = settings::SettingOf("cents");
constexpr const settings::Setting& kPartSetting = settings::SettingOf("part");
constexpr const settings::Setting& kRememberSetting = settings::SettingOf("rememberSpeed");
constexpr const settings::Setting& kPanelSizeSetting = settings::SettingOf("practicePanelSize");
static_assert(kCentsSetting.low == -kMaxCents && kCentsSetting.high == kMaxCents);

// The shift state's bits, as the window passes them.
constexpr std::int16_t kShiftMask = 1;
constexpr std::int16_t kCtrlMask = 2;
constexpr std::int16_t kAltMask = 4;
// A tempo key moves the slider by its page step; a pitch key by a semitone.
constexpr int kTempoKeyStep = 5;
constexpr int kPitchKeyStep = 1;
// The trainer switched on this soon after A counts the pass under way.
constexpr int kWholePassMs = 100;

TrainerMemory TrainerMemoryOf(const SpeedTrainer& trainer, std::optional<int> reached) {
    const TrainerPlan& plan = trainer.plan();
    return {trainer.on(), plan.step, plan.passes, plan.ceiling, reached};
}

}  // namespace

PracticeController::PracticeController(WindowPort& port, std::uint32_t moduleRate)
    : port_(port),
      moduleRate_(moduleRate),
      session_(port.loop()),
      store_([&port](const char* key) { return port.readSetting(key); },
             [&port](const char* key, const std::string& text) { port.writeSetting(key, text); }) {
    session_.loop().onPass = [this] { passDone(); };
}

PracticeController::~PracticeController() {
    session_.loop().onPass = nullptr;
    // The panel belongs to the window's widget; it must not outlive what it shows.
    delete panel_;
}

// ---- Start-up and shut-down --------------------------------------------------------------

void PracticeController::open() {
    const bool panel = store_.flag(kPanelSetting);
    if (const std::optional<std::string> size = store_.text(kPanelSizeSetting)) port_.setOpenSize(*size);
    // A fine tuning that cannot be read is none.
    const std::optional<std::string> cents = store_.text(kCentsSetting);
    session_.setHandCents(cents ? ParseCents(*cents).value_or(0.0) : 0.0);
    port_.centsChanged(session_.cents());
    if (const std::optional<std::string> part = store_.text(kPartSetting)) {
        const engine::Result<engine::PartSetting> read = engine::ParsePartSetting(*part);
        session_.setPart(read ? *read : engine::PartSetting{});
        partKept_ = session_.part();
    }
    rememberSpeed_ = store_.flag(kRememberSetting);
    readClickSettings();
    // Opened once every setting is read, so that it shows them as they are.
    if (panel) setPanelOpen(true);
}

void PracticeController::startWith(const PracticeStart& start) {
    // The song given with settings of its own does not come back at its
    // remembered speed.
    skipRememberOnce_ = start.anyGiven || start.cents || start.trainer || start.from || start.to;
    // A practice option: the wing is in use, and every loop ends at B.
    if (start.cents || start.part || start.trainer || start.from || start.to) port_.loop().keepToTheFrame();
    if (start.cents) {
        session_.setHandCents(*start.cents);
        centsShown();
    }
    // A part given for this run is heard, and so shown: the panel opens.
    if (start.part) {
        setPart(*start.part, false);
        if (!panelOpen()) setPanelOpen(true);
    }
    if (start.trainer) {
        session_.trainer().setPlan(*start.trainer);
        setTrainer(true, true);
    }
    pendingFrom_ = start.from;
    pendingTo_ = start.to;
    showTrainer();
}

void PracticeController::startDone() {
    pendingFrom_.reset();
    pendingTo_.reset();
}

void PracticeController::close() {
    // Only the tuning chosen by hand, for every song: a song's own correction
    // stays with that song.
    store_.write({{kPanelSetting, panelOpen() ? "1" : "0"},
                  {kCentsSetting, CentsText(session_.handCents())},
                  {kRememberSetting, rememberSpeed_ ? "1" : "0"},
                  {kPartSetting, engine::PartSettingText(partKept_)},
                  {settings::SettingOf("countIn"), std::to_string(countBars_)},
                  {settings::SettingOf("click"), clickOn_ ? "1" : "0"},
                  {settings::SettingOf("clickLevel"), std::to_string(std::lround(clickLevel_ * 100))},
                  {settings::SettingOf("keepPlace"), keepPlace_ ? "1" : "0"},
                  {settings::SettingOf("countTicks"), countTicks_ ? "1" : "0"}});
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
        panel_->onTrainer = [this](bool on) { setTrainer(on); };
        panel_->onCents = [this] {
            port_.centsChanged(session_.cents());
            // An edit of the song's own correction is kept with the song.
            if (session_.songCents() && library_) library_->storeTuning(session_.songCents());
        };
        panel_->onSongTuning = [this](std::optional<double> cents) { setSongTuning(cents); };
        panel_->onMeasureTuning = [this] { measureTuning(); };
        panel_->onPart = [this](const engine::PartSetting& part) { setPart(part); };
        panel_->onClick = [this](bool on) { setClick(on); };
        panel_->onClickLevel = [this](float level) { setClickLevel(level); };
        panel_->showClick(clickOn_, clickLevel_);
        panel_->onCountIn = [this](int bars) { setCountIn(bars); };
        panel_->showCountIn(countBars_);
        panel_->musicRow()->onKeepPlace = [this](bool on) { setKeepPlace(on); };
        panel_->musicRow()->onCountTicks = [this](bool on) { setCountTicks(on); };
        panel_->musicRow()->showPlayChoices(keepPlace_, countTicks_);
        showTrainer();
        panel_->showCents();
        panel_->showPart();
        libraryStart();
        connectLibraryPanel();
        port_.panelShown(panel_, PracticePanel::kHeight);
        showMusic();
        startMusic();
        if (const std::optional<std::string> song = port_.song()) overview_ = OpenOverview(*song, moduleRate_);
        panel_->setOverview(overview_.get());
        refreshPicture();
        panel_->show();
        // The wing's sounds come back with the panel that shows them.
        if (session_.part().on()) sendPart();
        if (clickOn_) sendClickVolume();
    } else {
        // The focus goes back to the window's own controls.
        port_.panelShown(nullptr, 0);
        delete panel_;
        panel_ = nullptr;
        overview_.reset();  // a worker still reading stops
        refreshPicture();
        // Closed, the window is heard as the window alone: the whole song,
        // no click (the count-in its four seconds); all come back when it
        // opens again.
        if (session_.part().on()) sendPart();
        if (clickOn_) sendClickVolume();
    }
}

void PracticeController::showTrainer() {
    if (panel_ != nullptr) panel_->showTrainer(port_.slider(Slider::Tempo));
}

std::string PracticeController::pitchTip() const {
    const double cents = session_.cents();
    if (session_.songCents()) return "この曲の補正 " + CentsText(cents) + " セント";
    return cents == 0.0 ? std::string() : "微調整 " + CentsText(cents) + " セント";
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
    // changes nothing.
    if (key->shift && session_.bars().empty()) key = FindPracticeKey(keyCode, false);
    switch (key->action) {
        case KeyAction::Panel: setPanelOpen(!panelOpen()); return true;
        case KeyAction::PointA: port_.pressPoint(LoopPoint::A); return true;
        case KeyAction::PointB: port_.pressPoint(LoopPoint::B); return true;
        case KeyAction::BeatA: pointOnBeat(Point::A); return true;
        case KeyAction::BeatB: pointOnBeat(Point::B); return true;
        case KeyAction::LoopOnOff: loopOnOff(); return true;
        case KeyAction::Slower: stepSlider(Slider::Tempo, -kTempoKeyStep); return true;
        case KeyAction::Faster: stepSlider(Slider::Tempo, kTempoKeyStep); return true;
        case KeyAction::PitchDown: stepSlider(Slider::Pitch, -kPitchKeyStep); return true;
        case KeyAction::PitchUp: stepSlider(Slider::Pitch, kPitchKeyStep); return true;
        case KeyAction::Trainer: setTrainer(!session_.trainer().on()); return true;
        case KeyAction::VoiceAway: togglePart(PartPresetSetting(PartPreset::VoiceAway)); return true;
        case KeyAction::Centre: togglePart(PartPresetSetting(PartPreset::Centre)); return true;
        case KeyAction::Left: togglePart(PartPresetSetting(PartPreset::Left)); return true;
        case KeyAction::Right: togglePart(PartPresetSetting(PartPreset::Right)); return true;
        case KeyAction::Click: setClick(!clickOn_); return true;
        case KeyAction::BarHeard: loopBarHeard(); return true;
        case KeyAction::BarBefore: stepBar(-1); return true;
        case KeyAction::BarAfter: stepBar(1); return true;
        case KeyAction::PlayStop: return false;  // the window's own
    }
    return false;
}

void PracticeController::stepSlider(Slider which, int by) {
    const auto [min, max] = port_.sliderRange(which);
    const int now = port_.slider(which);
    const int value = std::clamp(now + by, min, max);
    if (value != now) setSlider(which, value);
}

void PracticeController::setSlider(Slider which, int value) {
    port_.setSlider(which, value);
    if (which == Slider::Tempo) showTrainer();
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

// ---- The trainer and the fine tuning -------------------------------------------------

void PracticeController::setTrainer(bool on, bool atA) {
    SpeedTrainer& trainer = session_.trainer();
    if (on) {
        // At A (or within a moment of it), the pass under way is a whole one.
        const std::int64_t heard = port_.heard();
        const bool nearA = heard >= session_.a() && heard - session_.a() <= session_.framesIn(kWholePassMs);
        if (atA) {
            skipPass_ = false;
        } else if (!trainer.on()) {
            skipPass_ = !nearA;
        }
        trainer.start();
    } else {
        trainer.stop();
        skipPass_ = false;
    }
    showTrainer();
}

void PracticeController::passDone() {
    SpeedTrainer& trainer = session_.trainer();
    if (skipPass_) {
        // The pass the trainer was switched on in: the first counted starts at A.
        skipPass_ = false;
    } else if (trainer.on()) {
        const auto [min, max] = port_.sliderRange(Slider::Tempo);
        const int now = port_.slider(Slider::Tempo);
        const int next = std::clamp(trainer.passDone(now), min, max);
        if (next != now) port_.setSlider(Slider::Tempo, next);
    }
    showTrainer();
}

void PracticeController::setCents(double cents) {
    session_.setCents(cents);
    centsShown();
}

void PracticeController::setPart(const engine::PartSetting& part, bool keep) {
    session_.setPart(part);
    if (keep) {
        partKept_ = part;
        store_.use(kPartSetting);
    }
    sendPart();
    if (panel_ != nullptr) panel_->showPart();
}

void PracticeController::sendPart() { port_.partChanged(panelOpen() ? session_.part() : engine::PartSetting{}); }

void PracticeController::togglePart(const engine::PartSetting& preset) {
    // With the rest level of the part heard now, so that a musician who keeps
    // a little of the band keeps it from preset to preset.
    engine::PartSetting asked = preset;
    asked.restDb = session_.part().restDb;
    if (session_.part() == asked) {
        engine::PartSetting whole;
        whole.restDb = asked.restDb;
        setPart(whole);
    } else {
        setPart(asked);
    }
}

void PracticeController::centsShown() {
    port_.centsChanged(session_.cents());
    if (panel_ != nullptr) panel_->showCents();
}

void PracticeController::setSongTuning(std::optional<double> cents) {
    session_.setSongCents(cents);
    centsShown();
    if (library_ && loaded()) library_->storeTuning(session_.songCents());
}

void PracticeController::measureTuning() {
    const std::optional<std::string> song = port_.song();
    if (!song || tuningJob_) return;
    tuningJob_ = std::make_unique<TuningJob>(*song, moduleRate_);
    if (panel_ != nullptr) panel_->showTuningRunning();
}

void PracticeController::pollTuning() {
    if (!tuningJob_ || !tuningJob_->done()) return;
    const SongTuning result = tuningJob_->result();
    const bool thisSong = port_.song() == tuningJob_->path();
    tuningJob_.reset();
    if (panel_ == nullptr) return;
    if (thisSong && result.read) {
        panel_->showTuningResult(result.estimate.cents);
    } else {
        panel_->clearTuning();
    }
}

void PracticeController::refreshPicture() {
    std::optional<PictureSection> wanted;
    if (panel_ != nullptr && loaded()) {
        // The loop, or the whole song when the loop is all of it.
        const bool whole = session_.a() <= 0 && session_.b() >= session_.length();
        wanted = PictureSection{*port_.song(), whole ? 0.0 : session_.seconds(session_.a()),
                                whole ? -1.0 : session_.seconds(session_.b())};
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
    if (panel_ != nullptr && !sameSong) panel_->showStereoPicture(std::nullopt);
    // A loop being dragged asks again and again: the next read starts at the
    // next poll, not at every move.
    if (!wasReading) pollPicture();
}

void PracticeController::pollPicture() {
    std::erase_if(dropped_, [](const std::unique_ptr<PictureJob>& job) { return job->done(); });
    if (pictureJob_ && pictureJob_->done()) {
        std::optional<engine::StereoPicture> picture = pictureJob_->result();
        pictureJob_.reset();
        if (panel_ != nullptr) panel_->showStereoPicture(std::move(picture));
    }
    if (!pictureFor_ || pictureStarted_) return;
    pictureStarted_ = true;
    pictureJob_ = std::make_unique<PictureJob>(
        [section = *pictureFor_, rate = moduleRate_](const std::atomic<bool>& stop) {
            engine::Result<engine::StereoPicture> read =
                engine::ReadStereoPicture(section.path, rate, section.from, section.to, engine::StereoPicture::kColumns,
                                          engine::StereoPicture::kRows, &stop);
            return read ? std::optional(std::move(*read)) : std::nullopt;
        },
        JobPriority::Lowest);
}

void PracticeController::poll() {
    pollTuning();
    pollMusic();
    refreshPicture();
    pollPicture();
    // The speed and pitch heard, however they were changed.
    showMusic();
}

// ---- The song and the loop -----------------------------------------------------------

void PracticeController::songLoaded() {
    loopAside_.reset();
    skipPass_ = false;   // a new song starts at A
    tuningJob_.reset();  // a measure of the song before stops
    forgetMusic();
    if (panel_ != nullptr) {
        panel_->clearTuning();
        showTrainer();
    }
    const std::optional<std::string> song = port_.song();
    // A correction of the song before goes with it.
    const bool hadSongCents = session_.songCents().has_value();
    if (!song) {
        // No song, or none yet: the panel shows nothing.
        session_.unload();
        if (hadSongCents) centsShown();
        librarySongLoaded();
        if (panel_ != nullptr) panel_->setOverview(nullptr);
        overview_.reset();
        refreshPicture();
        return;
    }
    session_.songChanged();
    if (hadSongCents) centsShown();
    // The new song is heard with the part heard before it, and the click,
    // while the panel shows them.
    if (panelOpen() && session_.part().on()) sendPart();
    if (clickOn_) sendClickVolume();
    if (pendingFrom_ || pendingTo_) {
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
    librarySongLoaded();
    startMusic();  // after the library knows the song: it may have its music
    if (panel_ == nullptr) return;
    panel_->setOverview(nullptr);
    overview_ = OpenOverview(*song, moduleRate_);
    panel_->setOverview(overview_.get());
    refreshPicture();
}

void PracticeController::pointsFromWindow() {
    loopAside_.reset();
    if (panel_ != nullptr) panel_->showPoints();
    refreshPicture();
}

void PracticeController::pointsMoved() {
    if (!loaded()) return;
    port_.loopMoved();
    refreshPicture();
}

void PracticeController::seek(std::int64_t frame) {
    if (!loaded()) return;
    // Held within A to B, A first.
    port_.seek(std::min(std::max(frame, session_.a()), session_.b()));
}

void PracticeController::stopped() {
    if (library_) placeLeft_ = port_.heard();
}

// ---- The song library ----------------------------------------------------------------

void PracticeController::libraryStart() {
    if (library_) return;
    library_ = std::make_unique<LibraryKeeper>(SongLibrary::DefaultPath());
    library_->onSong = [this](std::optional<SongMemory> song) { showSong(std::move(song)); };
    library_->onMessage = [this](const std::string& message) { port_.tell(message); };
    library_->onImported = [this](const ImportReport& report) {
        if (panel_ != nullptr) panel_->loopsRow()->showNote(ImportNote(report));
    };
    if (loaded()) librarySongLoaded();
}

void PracticeController::librarySongLoaded() {
    songMemory_.reset();
    pickedLoop_.reset();
    placeLeft_.reset();
    deleted_.reset();
    if (panel_ != nullptr) {
        panel_->loopsRow()->offerUndo(false);
        panel_->loopsRow()->showNote({});
    }
    if (!library_) return;
    const std::optional<std::string> song = port_.song();
    if (!song) {
        library_->close();
        if (panel_ != nullptr) panel_->loopsRow()->showNoSong();
        return;
    }
    recallPending_ = true;
    library_->open(*song, session_.rate(), session_.length());
}

void PracticeController::songLeaving() {
    if (!library_ || !songMemory_ || !loaded()) return;
    library_->storeSpeed({static_cast<double>(port_.slider(Slider::Tempo)),
                          static_cast<double>(port_.slider(Slider::Pitch)), session_.cents()});
    // Where it was heard last: now while it plays, else when it stopped.
    const std::int64_t heard = port_.heard();
    if (port_.play() == Play::Playing && heard >= 0) {
        library_->storePosition(heard);
    } else if (placeLeft_) {
        library_->storePosition(*placeLeft_);
    }
    keepLoopState();
}

void PracticeController::keepLoopState() {
    // The loop being practised as the musician leaves it: the trainer on or
    // off, its plan and the speed it reached (kept from before while off),
    // and the part of the song heard.
    if (!library_ || !songMemory_ || !pickedLoop_) return;
    const bool on = session_.trainer().on();
    for (const LoopMemory& loop : songMemory_->loops) {
        if (loop.id != *pickedLoop_) continue;
        LoopMemory updated = loop;
        updated.trainer = TrainerMemoryOf(session_.trainer(),
                                          on ? std::optional<int>(port_.slider(Slider::Tempo)) : loop.trainer.reached);
        updated.part = session_.part();
        if (!(updated == loop)) library_->updateLoop(updated);
    }
}

void PracticeController::showSong(std::optional<SongMemory> song) {
    songMemory_ = std::move(song);
    const bool first = recallPending_;
    recallPending_ = false;
    if (panel_ != nullptr) {
        LoopsRow* row = panel_->loopsRow();
        if (songMemory_) {
            row->showLoops(songMemory_->loops, session_.rate(), pickedLoop_);
        } else {
            row->showNoSong();
        }
    }
    if (!first || !songMemory_ || !loaded()) return;
    // The song's own correction comes back with it.
    if (songMemory_->tuning) {
        session_.setSongCents(songMemory_->tuning);
        centsShown();
    }
    if (skipRememberOnce_) {
        skipRememberOnce_ = false;
        return;
    }
    if (!rememberSpeed_) return;
    if (const auto& speed = songMemory_->speed) {
        setSlider(Slider::Tempo, static_cast<int>(std::lround(speed->tempo)));
        setSlider(Slider::Pitch, static_cast<int>(std::lround(speed->pitch)));
        setCents(speed->cents);
    }
    if (songMemory_->position) {
        // Just loaded: waiting, counting in or already playing from the start.
        const std::int64_t at = std::clamp<std::int64_t>(*songMemory_->position, 0, session_.length());
        if (port_.play() == Play::Stopped) {
            port_.placeStoppedAt(at);
        } else {
            seek(at);
        }
    }
}

void PracticeController::connectLibraryPanel() {
    LoopsRow* row = panel_->loopsRow();
    row->setRemember(rememberSpeed_);
    row->onAdd = [this] { addLoop(); };
    row->onPick = [this](const LoopMemory& loop) { pickLoop(loop); };
    row->onRename = [this](const LoopMemory& loop) {
        if (library_) library_->updateLoop(loop);
    };
    row->onDelete = [this](const LoopMemory& loop) { deleteLoop(loop); };
    row->onOverwrite = [this](const LoopMemory& loop) { overwriteLoop(loop); };
    row->onUndo = [this] { undoDelete(); };
    row->onImport = [this](const std::string& file) {
        if (library_) library_->importLabels(file);
    };
    row->onExport = [this](const std::string& file) {
        if (library_) library_->exportLabels(file);
    };
    row->onRemember = [this](bool on) { rememberSpeed_ = on; };
    row->askLabelFile = [this](bool save) -> std::optional<std::string> {
        if (!save) return port_.askLabelFile(false, {});
        // Beside the song, named after it.
        const std::filesystem::path song(port_.song().value_or(std::string()));
        return port_.askLabelFile(true, (song.parent_path() / (song.stem().string() + " loops.txt")).string());
    };
    if (songMemory_) {
        row->showLoops(songMemory_->loops, session_.rate(), pickedLoop_);
    } else {
        row->showNoSong();
    }
}

void PracticeController::addLoop() {
    if (!library_ || !loaded()) return;
    LoopMemory loop;
    loop.a = session_.a();
    loop.b = session_.b();
    loop.name = DefaultLoopName(loop.a, loop.b, session_.rate());
    loop.trainer = TrainerMemoryOf(session_.trainer(), std::nullopt);
    loop.part = session_.part();
    // The loop just added is the one picked: renamed, overwritten or deleted next.
    keepLoopState();
    library_->addLoop(loop, [this](std::int64_t id) { pickedLoop_ = id; });
}

void PracticeController::overwriteLoop(const LoopMemory& loop) {
    if (!library_ || !loaded()) return;
    LoopMemory moved = loop;
    // A name that was only its times follows them.
    if (loop.name == DefaultLoopName(loop.a, loop.b, session_.rate())) {
        moved.name = DefaultLoopName(session_.a(), session_.b(), session_.rate());
    }
    moved.a = session_.a();
    moved.b = session_.b();
    moved.part = session_.part();
    pickedLoop_ = loop.id;
    library_->updateLoop(moved);
}

void PracticeController::deleteLoop(const LoopMemory& loop) {
    if (!library_) return;
    if (pickedLoop_ == loop.id) pickedLoop_.reset();
    deleted_ = loop;
    library_->deleteLoop(loop.id);
    if (panel_ != nullptr) panel_->loopsRow()->offerUndo(true);
}

void PracticeController::undoDelete() {
    if (panel_ != nullptr) panel_->loopsRow()->offerUndo(false);
    if (!library_ || !deleted_) return;
    LoopMemory back = *std::exchange(deleted_, std::nullopt);
    back.id = 0;
    library_->addLoop(back, [this](std::int64_t id) { pickedLoop_ = id; });
}

void PracticeController::pickLoop(const LoopMemory& loop) {
    if (!loaded()) return;
    // The same loop again: back to its start, the trainer as it is now.
    const bool again = pickedLoop_ == loop.id;
    if (!again) keepLoopState();
    pickedLoop_ = loop.id;
    // A to the start first, so that B can go anywhere after it.
    session_.set(Point::A, 0);
    session_.set(Point::B, loop.b);
    session_.set(Point::A, loop.a);
    pointsMoved();
    if (panel_ != nullptr) panel_->showPoints();
    // The trainer as it was left on this loop, at the speed it had reached;
    // the song goes to A below: the next pass is a whole one.
    if (!again) {
        session_.trainer().setPlan({loop.trainer.step, loop.trainer.passes, loop.trainer.ceiling});
        if (loop.trainer.on && loop.trainer.reached) setSlider(Slider::Tempo, *loop.trainer.reached);
        setTrainer(loop.trainer.on, true);
        // The part heard on it, where it kept one.
        if (loop.part && !(*loop.part == session_.part())) setPart(*loop.part);
    } else {
        setTrainer(session_.trainer().on(), true);
    }
    if (port_.play() == Play::Stopped) {
        port_.placeStoppedAt(session_.a());
    } else {
        seek(session_.a());
    }
}

}  // namespace velnoria::practice
