#include "practice/LoopsTool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "practice/LibraryKeeper.h"
#include "practice/LoopsRow.h"
#include "practice/PartTool.h"
#include "practice/PracticePanel.h"
#include "practice/TrainerTool.h"

namespace velnoria::practice {

namespace {

using Slider = WindowHolds::Slider;
using Play = WindowHolds::Play;

constexpr const settings::Setting& kRememberSetting = settings::SettingOf("rememberSpeed");

TrainerMemory TrainerMemoryOf(const SpeedTrainer& trainer, std::optional<int> reached) {
    const TrainerPlan& plan = trainer.plan();
    return {trainer.on(), plan.step, plan.passes, plan.ceiling, reached};
}

}  // namespace

LoopsTool::LoopsTool(PracticeHost& host, TrainerTool& trainer, PartTool& part)
    : host_(host), trainer_(trainer), part_(part) {}

LoopsTool::~LoopsTool() = default;

void LoopsTool::readSettings() { rememberSpeed_ = host_.store().flag(kRememberSetting); }

void LoopsTool::startWith(const PracticeStart& start) {
    // The song given with settings of its own does not come back at its
    // remembered speed.
    skipRememberOnce_ = start.anyGiven || start.cents || start.trainer || start.from || start.to;
}

void LoopsTool::writeSettings(std::vector<settings::SettingsStore::Now>& now) {
    now.push_back({kRememberSetting, rememberSpeed_ ? "1" : "0"});
}

void LoopsTool::start() {
    if (library_) return;
    library_ = std::make_unique<LibraryKeeper>(SongLibrary::DefaultPath());
    library_->onSong = [this](std::optional<SongMemory> song) { showSong(std::move(song)); };
    library_->onMessage = [this](const std::string& message) { host_.port().tell(message); };
    library_->onImported = [this](const ImportReport& report) {
        if (PracticePanel* panel = host_.panel()) panel->loopsRow()->showNote(ImportNote(report));
    };
    if (host_.loaded()) songLoaded();
}

void LoopsTool::songLoaded() {
    songMemory_.reset();
    pickedLoop_.reset();
    placeLeft_.reset();
    deleted_.reset();
    PracticePanel* panel = host_.panel();
    if (panel != nullptr) {
        panel->loopsRow()->offerUndo(false);
        panel->loopsRow()->showNote({});
    }
    if (!library_) return;
    const std::optional<std::string> song = host_.port().song();
    if (!song) {
        library_->close();
        if (panel != nullptr) panel->loopsRow()->showNoSong();
        return;
    }
    recallPending_ = true;
    library_->open(*song, host_.session().rate(), host_.session().length());
}

void LoopsTool::songLeaving() {
    if (!library_ || !songMemory_ || !host_.loaded()) return;
    WindowPort& port = host_.port();
    library_->storeSpeed({static_cast<double>(port.slider(Slider::Tempo)),
                          static_cast<double>(port.slider(Slider::Pitch)), host_.session().cents()});
    // Where it was heard last: now while it plays, else when it stopped.
    const std::int64_t heard = port.heard();
    if (port.play() == Play::Playing && heard >= 0) {
        library_->storePosition(heard);
    } else if (placeLeft_) {
        library_->storePosition(*placeLeft_);
    }
    keepLoopState();
}

void LoopsTool::stopped() {
    if (library_) placeLeft_ = host_.port().heard();
}

void LoopsTool::keepLoopState() {
    // The loop being practised as the musician leaves it: the trainer on or
    // off, its plan and the speed it reached (kept from before while off),
    // and the part of the song heard.
    if (!library_ || !songMemory_ || !pickedLoop_) return;
    const PracticeSession& session = host_.session();
    const bool on = session.trainer().on();
    for (const LoopMemory& loop : songMemory_->loops) {
        if (loop.id != *pickedLoop_) continue;
        LoopMemory updated = loop;
        updated.trainer = TrainerMemoryOf(
            session.trainer(), on ? std::optional<int>(host_.port().slider(Slider::Tempo)) : loop.trainer.reached);
        updated.part = session.part();
        if (!(updated == loop)) library_->updateLoop(updated);
    }
}

void LoopsTool::showSong(std::optional<SongMemory> song) {
    songMemory_ = std::move(song);
    const bool first = recallPending_;
    recallPending_ = false;
    PracticeSession& session = host_.session();
    if (PracticePanel* panel = host_.panel()) {
        LoopsRow* row = panel->loopsRow();
        if (songMemory_) {
            row->showLoops(songMemory_->loops, session.rate(), pickedLoop_);
        } else {
            row->showNoSong();
        }
    }
    if (!first || !songMemory_ || !host_.loaded()) return;
    // The song's own correction comes back with it.
    if (songMemory_->tuning) {
        session.setSongCents(songMemory_->tuning);
        host_.centsShown();
    }
    if (skipRememberOnce_) {
        skipRememberOnce_ = false;
        return;
    }
    if (!rememberSpeed_) return;
    if (const auto& speed = songMemory_->speed) {
        host_.setSlider(Slider::Tempo, static_cast<int>(std::lround(speed->tempo)));
        host_.setSlider(Slider::Pitch, static_cast<int>(std::lround(speed->pitch)));
        session.setCents(speed->cents);
        host_.centsShown();
    }
    if (songMemory_->position) {
        // Just loaded: waiting, counting in or already playing from the start.
        host_.goTo(std::clamp<std::int64_t>(*songMemory_->position, 0, session.length()));
    }
}

void LoopsTool::panelOpened(PracticePanel& panel) {
    start();
    LoopsRow* row = panel.loopsRow();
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
        WindowPort& port = host_.port();
        if (!save) return port.askLabelFile(false, {});
        // Beside the song, named after it.
        const std::filesystem::path song(port.song().value_or(std::string()));
        return port.askLabelFile(true, (song.parent_path() / (song.stem().string() + " loops.txt")).string());
    };
    if (songMemory_) {
        row->showLoops(songMemory_->loops, host_.session().rate(), pickedLoop_);
    } else {
        row->showNoSong();
    }
}

void LoopsTool::addLoop() {
    if (!library_ || !host_.loaded()) return;
    const PracticeSession& session = host_.session();
    LoopMemory loop;
    loop.a = session.a();
    loop.b = session.b();
    loop.name = DefaultLoopName(loop.a, loop.b, session.rate());
    loop.trainer = TrainerMemoryOf(session.trainer(), std::nullopt);
    loop.part = session.part();
    // The loop just added is the one picked: renamed, overwritten or deleted next.
    keepLoopState();
    library_->addLoop(loop, [this](std::int64_t id) { pickedLoop_ = id; });
}

void LoopsTool::overwriteLoop(const LoopMemory& loop) {
    if (!library_ || !host_.loaded()) return;
    const PracticeSession& session = host_.session();
    LoopMemory moved = loop;
    // A name that was only its times follows them.
    if (loop.name == DefaultLoopName(loop.a, loop.b, session.rate())) {
        moved.name = DefaultLoopName(session.a(), session.b(), session.rate());
    }
    moved.a = session.a();
    moved.b = session.b();
    moved.part = session.part();
    pickedLoop_ = loop.id;
    library_->updateLoop(moved);
}

void LoopsTool::deleteLoop(const LoopMemory& loop) {
    if (!library_) return;
    if (pickedLoop_ == loop.id) pickedLoop_.reset();
    deleted_ = loop;
    library_->deleteLoop(loop.id);
    if (PracticePanel* panel = host_.panel()) panel->loopsRow()->offerUndo(true);
}

void LoopsTool::undoDelete() {
    if (PracticePanel* panel = host_.panel()) panel->loopsRow()->offerUndo(false);
    if (!library_ || !deleted_) return;
    LoopMemory back = *std::exchange(deleted_, std::nullopt);
    back.id = 0;
    library_->addLoop(back, [this](std::int64_t id) { pickedLoop_ = id; });
}

void LoopsTool::pickLoop(const LoopMemory& loop) {
    if (!host_.loaded()) return;
    PracticeSession& session = host_.session();
    // The same loop again: back to its start, the trainer as it is now.
    const bool again = pickedLoop_ == loop.id;
    if (!again) keepLoopState();
    pickedLoop_ = loop.id;
    // A to the start first, so that B can go anywhere after it.
    session.set(Point::A, 0);
    session.set(Point::B, loop.b);
    session.set(Point::A, loop.a);
    host_.pointsMoved();
    if (PracticePanel* panel = host_.panel()) panel->showPoints();
    // The trainer as it was left on this loop, at the speed it had reached;
    // the song goes to A below: the next pass is a whole one.
    if (!again) {
        session.trainer().setPlan({loop.trainer.step, loop.trainer.passes, loop.trainer.ceiling});
        if (loop.trainer.on && loop.trainer.reached) host_.setSlider(Slider::Tempo, *loop.trainer.reached);
        trainer_.setTrainer(loop.trainer.on, true);
        // The part heard on it, where it kept one.
        if (loop.part && !(*loop.part == session.part())) part_.setPart(*loop.part);
    } else {
        trainer_.setTrainer(session.trainer().on(), true);
    }
    host_.goTo(session.a());
}

}  // namespace velnoria::practice
