// The song library in the window. Once the practice panel has been opened,
// the library is kept (practice::LibraryKeeper, on a thread of its own) and
// every song opened is recalled from it:
//   * its named loops are listed in the panel; picking one sets A and B (to
//     the frame) and goes to A, and brings back the trainer's settings and
//     the speed it had reached;
//   * with "remember this song's speed" ticked, the song comes back at its
//     own tempo, pitch, fine tuning and place; unticked, a load is as ever
//     (A at 0, B at the end, the window's tempo and pitch);
//   * when it is left (another song opened, the program closed), its speed,
//     place and the trainer's progress on the loop picked are kept.
// Never opened, the panel leaves the library alone and the window is as
// without it.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "practice/LibraryKeeper.h"
#include "practice/LoopsRow.h"
#include "practice/PracticePanel.h"
#include "settings/INIAccess.h"
#include "settings/SettingsValues.h"

namespace velnoria {

namespace {

constexpr QWORD kBytesPerFrame = 4;

practice::TrainerMemory TrainerMemoryOf(const practice::SpeedTrainer& trainer, std::optional<int> reached) {
    const practice::TrainerPlan& plan = trainer.plan();
    return {trainer.on(), plan.step, plan.passes, plan.ceiling, reached};
}

}  // namespace

void frmTempo::LibraryStart() {
    if (library_) return;
    library_ = std::make_unique<practice::LibraryKeeper>(practice::SongLibrary::DefaultPath());
    library_->onSong = [this](std::optional<practice::SongMemory> song) { LibraryShowSong(std::move(song)); };
    library_->onMessage = [this](const std::string& message) { LibraryTell(message); };
    if (fileLoaded != kFalse) LibrarySongLoaded();
}

void frmTempo::LibrarySongLoaded() {
    songMemory_.reset();
    pickedLoop_.reset();
    placeLeft_.reset();
    if (!library_) return;
    if (fileLoaded == kFalse) {
        library_->close();
        if (PracticeOpen()) practicePanel_->loopsRow()->showNoSong();
        return;
    }
    recallPending_ = true;
    library_->open(CMD.FileName(), practice_.rate(), practice_.length());
}

void frmTempo::LibraryLeaveSong() {
    if (!library_ || !songMemory_ || fileLoaded == kFalse) return;
    const std::int32_t tempo = sldTempo(kTempoSlider).Value();
    library_->storeSpeed(
        {static_cast<double>(tempo), static_cast<double>(sldTempo(kPitchSlider).Value()), practice_.cents()});
    // Where it was heard last: now while it plays, else when it stopped.
    const bool playing = BASS_ChannelIsActive(chan) == BASS_ACTIVE_PLAYING;
    const std::int64_t heard = PracticePositionHeard();
    if (playing && heard >= 0) {
        library_->storePosition(heard);
    } else if (placeLeft_) {
        library_->storePosition(*placeLeft_);
    }
    LibraryKeepTrainerProgress();
}

void frmTempo::LibraryKeepTrainerProgress() {
    // The trainer's progress on the loop being practised.
    if (!library_ || !songMemory_ || !pickedLoop_ || !practice_.trainer().on()) return;
    for (const practice::LoopMemory& loop : songMemory_->loops) {
        if (loop.id != *pickedLoop_) continue;
        practice::LoopMemory updated = loop;
        updated.trainer = TrainerMemoryOf(practice_.trainer(), sldTempo(kTempoSlider).Value());
        if (!(updated == loop)) library_->updateLoop(updated);
    }
}

void frmTempo::LibraryNoteStop() {
    if (library_) placeLeft_ = PracticePositionHeard();
}

void frmTempo::LibraryShowSong(std::optional<practice::SongMemory> song) {
    songMemory_ = std::move(song);
    const bool first = recallPending_;
    recallPending_ = false;
    if (PracticeOpen()) {
        practice::LoopsRow* row = practicePanel_->loopsRow();
        if (songMemory_) {
            row->showLoops(songMemory_->loops, practice_.rate(), pickedLoop_);
        } else {
            row->showNoSong();
        }
    }
    if (!first || !songMemory_ || fileLoaded == kFalse) return;
    if (skipRememberOnce_) {
        skipRememberOnce_ = false;
        return;
    }
    if (!rememberSpeed_) return;
    if (const auto& speed = songMemory_->speed) {
        SetSliderTo(kTempoSlider, static_cast<std::int32_t>(std::lround(speed->tempo)));
        SetSliderTo(kPitchSlider, static_cast<std::int32_t>(std::lround(speed->pitch)));
        practice_.setCents(speed->cents);
        PracticeCentsChanged();
        if (PracticeOpen()) practicePanel_->showCents();
    }
    if (songMemory_->position) {
        // Just loaded: waiting, counting in or already playing from the start.
        const std::int64_t at = std::clamp<std::int64_t>(*songMemory_->position, 0, practice_.length());
        if (BASS_ChannelIsActive(chan) == BASS_ACTIVE_STOPPED) {
            PlaceStoppedAt(at);
        } else {
            PracticeSeek(at);
        }
    }
}

void frmTempo::LibraryConnectPanel() {
    practice::LoopsRow* row = practicePanel_->loopsRow();
    row->setRemember(rememberSpeed_);
    row->onAdd = [this] { LibraryAddLoop(); };
    row->onPick = [this](const practice::LoopMemory& loop) { LibraryPickLoop(loop); };
    row->onRename = [this](const practice::LoopMemory& loop) {
        if (library_) library_->updateLoop(loop);
    };
    row->onDelete = [this](const practice::LoopMemory& loop) {
        if (pickedLoop_ == loop.id) pickedLoop_.reset();
        if (library_) library_->deleteLoop(loop.id);
    };
    row->onImport = [this](const std::string& file) {
        if (library_) library_->importLabels(file);
    };
    row->onExport = [this](const std::string& file) {
        if (library_) library_->exportLabels(file);
    };
    row->onRemember = [this](bool on) { rememberSpeed_ = on; };
    row->askLabelFile = [this](bool save) -> std::optional<std::string> {
        const std::vector<std::pair<std::string, std::string>> filters = {{"Label files (*.txt)", "*.txt"},
                                                                          {"All files (*.*)", "*.*"}};
        if (!save) return services_.presenter->ShowOpen(&form, {filters, ui::kOpenFileMustExist, ""});
        // Beside the song, named after it.
        const std::filesystem::path song(CMD.FileName());
        const std::string beside = (song.parent_path() / (song.stem().string() + " loops.txt")).string();
        const std::optional<ui::SaveDialogAnswer> answer =
            services_.presenter->ShowSave(&form, {"ループを書き出す", filters, beside});
        if (!answer) return std::nullopt;
        return answer->path;
    };
    if (songMemory_) {
        row->showLoops(songMemory_->loops, practice_.rate(), pickedLoop_);
    } else {
        row->showNoSong();
    }
}

void frmTempo::LibraryAddLoop() {
    if (!library_ || fileLoaded == kFalse) return;
    practice::LoopMemory loop;
    loop.a = practice_.a();
    loop.b = practice_.b();
    loop.name = practice::DefaultLoopName(loop.a, loop.b, practice_.rate());
    loop.trainer = TrainerMemoryOf(practice_.trainer(), std::nullopt);
    library_->addLoop(loop);
}

void frmTempo::LibraryPickLoop(const practice::LoopMemory& loop) {
    if (fileLoaded == kFalse) return;
    if (pickedLoop_ != loop.id) LibraryKeepTrainerProgress();
    pickedLoop_ = loop.id;
    // A to the start first, so that B can go anywhere after it.
    practice_.set(practice::Point::A, 0);
    practice_.set(practice::Point::B, loop.b);
    practice_.set(practice::Point::A, loop.a);
    PracticePointsMoved();
    if (PracticeOpen()) practicePanel_->showPoints();
    // The trainer as it was on this loop, at the speed it had reached.
    practice_.trainer().setPlan({loop.trainer.step, loop.trainer.passes, loop.trainer.ceiling});
    if (loop.trainer.on && loop.trainer.reached) SetSliderTo(kTempoSlider, *loop.trainer.reached);
    PracticeTrainer(loop.trainer.on);
    if (BASS_ChannelIsActive(chan) == BASS_ACTIVE_STOPPED) {
        PlaceStoppedAt(practice_.a());
    } else {
        PracticeSeek(practice_.a());
    }
}

void frmTempo::LibraryTell(const std::string& message) { MsgBox(message, ui::kExclamation, "velnoria"); }

void frmTempo::SetSliderTo(std::int16_t index, std::int32_t value) {
    ui::Slider& slider = sldTempo(index);
    slider.SetValue(std::clamp(value, slider.Min(), slider.Max()));
    sldTempo_Scroll(index);
    if (index == kTempoSlider && PracticeOpen()) practicePanel_->showTrainer(slider.Value());
}

void frmTempo::PlaceStoppedAt(std::int64_t frame) {
    BASS_ChannelSetPosition(chan, static_cast<QWORD>(frame) * kBytesPerFrame);
    const std::int32_t seconds = RoundHalfEven(practice_.seconds(frame)).value_or(0);
    sldPosition.SetValue(std::clamp(seconds, sldPosition.Min(), sldPosition.Max()));
    UpdatePositionLabel();
    PracticeHeardMoved();
}

}  // namespace velnoria
