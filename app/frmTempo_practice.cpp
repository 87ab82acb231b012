// The practice panel in the window: the context menu's "練習パネル" and the P
// key open and close it below the window; the practice session follows each
// song and the window's A and B, and the window's loop returns to the
// session's A and B where they lie between whole seconds.
//
// The panel's practice tools live here too: the single keys (A, B, L, S, F,
// D, U, T) that the window takes while the panel is open, the speed trainer
// that raises the tempo slider after passes of the loop, the fine tuning in
// cents on top of the pitch slider, and the measure of the song's tuning.
//
// The window talks to the panel only here. Closed, and with A and B on whole
// seconds, no fine tuning and the trainer off, the window behaves, looks and
// stores its settings as without it.
#include <algorithm>
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "engine/velnoria.h"
#include "practice/FineTuning.h"
#include "practice/Overview.h"
#include "practice/PracticePanel.h"
#include "practice/TuningDetector.h"
#include "settings/INIAccess.h"
#include "settings/SettingsValues.h"

namespace velnoria {

namespace {

constexpr std::int16_t kA = 0;
constexpr std::int16_t kB = 1;
constexpr std::int16_t kPKey = 80;
// The single keys of practising (virtual-key codes, the letters' own).
constexpr std::int16_t kAKey = 'A';
constexpr std::int16_t kBKey = 'B';
constexpr std::int16_t kLoopKey = 'L';
constexpr std::int16_t kSlowerKey = 'S';
constexpr std::int16_t kFasterKey = 'F';
constexpr std::int16_t kDownKey = 'D';
constexpr std::int16_t kUpKey = 'U';
constexpr std::int16_t kTrainerKey = 'T';
// A tempo key moves the slider by its page step; a pitch key by a semitone.
constexpr std::int32_t kTempoKeyStep = 5;
constexpr std::int32_t kPitchKeyStep = 1;
constexpr std::int16_t kFound = -1;
constexpr std::int16_t kTicked = 1;
constexpr QWORD kBytesPerFrame = 4;

}  // namespace

void frmTempo::mnuPractice_Click() { SetPracticeOpen(!PracticeOpen()); }

void frmTempo::SetPracticeOpen(bool open) {
    if (open == PracticeOpen()) return;
    QWidget* window = form.Widget();
    if (open) {
        closedHeight_ = window->height();
        practicePanel_ = new practice::PracticePanel(practice_, window);
        practicePanel_->setGeometry(0, closedHeight_, window->width(), practice::PracticePanel::kHeight);
        practicePanel_->onSeek = [this](std::int64_t frame) { PracticeSeek(frame); };
        practicePanel_->onPointsMoved = [this] { PracticePointsMoved(); };
        practicePanel_->setPositionSource([this] { return PracticePositionHeard(); });
        practicePanel_->onTrainer = [this](bool on) { PracticeTrainer(on); };
        practicePanel_->onCents = [this] { PracticeCentsChanged(); };
        practicePanel_->onMeasureTuning = [this] { PracticeMeasureTuning(); };
        practicePanel_->showTrainer(sldTempo(kTempoSlider).Value());
        practicePanel_->showCents();
        LibraryStart();
        LibraryConnectPanel();
        window->setFixedSize(window->width(), closedHeight_ + practice::PracticePanel::kHeight);
        QWidget::setTabOrder(Play.Widget(), practicePanel_->overviewView());
        if (fileLoaded != kFalse) overview_ = practice::OpenOverview(CMD.FileName(), kOutputRate);
        practicePanel_->setOverview(overview_.get());
        practicePanel_->show();
    } else {
        // The focus goes back to the window's own controls.
        if (practicePanel_->isAncestorOf(QApplication::focusWidget())) Play.Widget()->setFocus();
        delete practicePanel_;
        practicePanel_ = nullptr;
        overview_.reset();  // a worker still reading stops
        window->setFixedSize(window->width(), closedHeight_);
    }
    if (practiceAction_ != nullptr) practiceAction_->setChecked(open);
}

void frmTempo::PracticeKeyDown(std::int16_t& KeyCode, std::int16_t Shift) {
    if ((Shift & (ui::kCtrlMask | ui::kAltMask)) != 0) return;
    if (KeyCode == kPKey) {
        KeyCode = 0;
        mnuPractice_Click();
        return;
    }
    // The other keys only while the panel is open: closed, the window takes
    // no more keys than it always has.
    if (PracticeOpen() && PracticeShortcut(KeyCode)) KeyCode = 0;
}

bool frmTempo::PracticeShortcut(std::int16_t KeyCode) {
    switch (KeyCode) {
        case kAKey: Command2_Click(kA); return true;
        case kBKey: Command2_Click(kB); return true;
        case kLoopKey: PracticeLoopOnOff(); return true;
        case kSlowerKey: PracticeStepSlider(kTempoSlider, -kTempoKeyStep); return true;
        case kFasterKey: PracticeStepSlider(kTempoSlider, kTempoKeyStep); return true;
        case kDownKey: PracticeStepSlider(kPitchSlider, -kPitchKeyStep); return true;
        case kUpKey: PracticeStepSlider(kPitchSlider, kPitchKeyStep); return true;
        case kTrainerKey: PracticeTrainer(!practice_.trainer().on()); return true;
        default: return false;
    }
}

void frmTempo::PracticeStepSlider(std::int16_t index, std::int32_t by) {
    ui::Slider& slider = sldTempo(index);
    const std::int32_t value = std::clamp(slider.Value() + by, slider.Min(), slider.Max());
    if (value != slider.Value()) SetSliderTo(index, value);
}

void frmTempo::PracticeLoopOnOff() {
    if (fileLoaded == kFalse) return;
    const bool marked = Command2(kA).BackColor() != ui::kButtonFace || Command2(kB).BackColor() != ui::kButtonFace;
    if (marked) {
        // Off: A and B kept aside, the loop over the whole song.
        loopAside_.emplace(practice_.a(), practice_.b());
        practice_.set(practice::Point::B, practice_.length());
        practice_.set(practice::Point::A, 0);
    } else if (loopAside_) {
        // On again where it was: B first, so that A can go anywhere before it.
        practice_.set(practice::Point::B, loopAside_->second);
        practice_.set(practice::Point::A, loopAside_->first);
        loopAside_.reset();
    } else {
        return;
    }
    PracticePointsMoved();
    if (PracticeOpen()) practicePanel_->showPoints();
}

void frmTempo::PracticeTrainer(bool on) {
    if (on) {
        practice_.trainer().start();
    } else {
        practice_.trainer().stop();
    }
    if (PracticeOpen()) practicePanel_->showTrainer(sldTempo(kTempoSlider).Value());
}

void frmTempo::PracticePassDone() {
    PracticeHeardMoved();
    practice_.passDone();
    practice::SpeedTrainer& trainer = practice_.trainer();
    if (trainer.on()) {
        ui::Slider& slider = sldTempo(kTempoSlider);
        const std::int32_t next = std::clamp(trainer.passDone(slider.Value()), slider.Min(), slider.Max());
        if (next != slider.Value()) {
            slider.SetValue(next);
            sldTempo_Scroll(kTempoSlider);
        }
    }
    if (PracticeOpen()) practicePanel_->showTrainer(sldTempo(kTempoSlider).Value());
}

void frmTempo::PracticeWatchPasses() {
    // Only while playing: the window's own return to A counts its passes
    // itself; here the engine's loop (and the song's end) going back by
    // itself.
    if (fileLoaded == kFalse || BASS_ChannelIsActive(chan) != BASS_ACTIVE_PLAYING) return;
    const std::int64_t heard = PracticePositionHeard();
    if (heard < 0) return;
    const std::int64_t span = std::max<std::int64_t>(practice_.b() - practice_.a(), 2);
    const bool wrapped = lastHeard_ >= 0 && heard < lastHeard_ - span / 2;
    lastHeard_ = heard;
    if (wrapped) {
        PracticePassDone();
        lastHeard_ = heard;
    }
}

void frmTempo::PracticeCentsChanged() {
    UpdatePitchTip();
    // Heard at once, as a move of the pitch slider.
    sldTempo_Scroll(kPitchSlider);
}

void frmTempo::UpdatePitchTip() {
    // No fine tuning: the label has no tip, as ever.
    const double cents = practice_.cents();
    const std::string tip =
        cents == 0.0 ? std::string() : "微調整 " + practice::CentsText(cents) + " セント (fine tuning)";
    if (lblPitch.ToolTipText() != tip) lblPitch.SetToolTipText(tip);
}

void frmTempo::PracticeMeasureTuning() {
    if (fileLoaded == kFalse || tuningJob_) return;
    tuningJob_ = std::make_unique<practice::TuningJob>(CMD.FileName(), kOutputRate);
    if (PracticeOpen()) practicePanel_->showTuningRunning();
}

void frmTempo::PracticePollTuning() {
    if (!tuningJob_ || !tuningJob_->done()) return;
    const practice::SongTuning result = tuningJob_->result();
    const bool thisSong = fileLoaded != kFalse && tuningJob_->path() == CMD.FileName();
    tuningJob_.reset();
    if (!PracticeOpen()) return;
    if (thisSong && result.read) {
        practicePanel_->showTuningResult(result.estimate.cents);
    } else {
        practicePanel_->clearTuning();
    }
}

void frmTempo::PracticeSongLoaded() {
    PracticeHeardMoved();
    loopAside_.reset();
    tuningJob_.reset();  // a measure of the song before stops
    if (PracticeOpen()) {
        practicePanel_->clearTuning();
        practicePanel_->showTrainer(sldTempo(kTempoSlider).Value());
    }
    if (fileLoaded == kFalse) {
        // No song, or none yet: the panel shows nothing.
        practice_.unload();
        LibrarySongLoaded();
        if (PracticeOpen()) practicePanel_->setOverview(nullptr);
        overview_.reset();
        return;
    }
    DWORD rate = 0;
    BASS_ChannelGetAttributes(chan, &rate, nullptr, nullptr);
    const QWORD bytes = BASS_ChannelGetLength(chan);
    const std::int64_t frames = bytes == static_cast<QWORD>(-1) ? 0 : static_cast<std::int64_t>(bytes / kBytesPerFrame);
    practice_.load(frames, rate);
    if (pendingFrom_ || pendingTo_) {
        // The loop the program was started with: B first, so that A can go
        // anywhere before it; the stream waits at A.
        const auto frameAt = [&](double seconds) { return std::int64_t{RoundHalfEven(seconds * rate).value_or(0)}; };
        if (pendingTo_) practice_.set(practice::Point::B, frameAt(*pendingTo_));
        if (pendingFrom_) practice_.set(practice::Point::A, frameAt(*pendingFrom_));
        pendingFrom_.reset();
        pendingTo_.reset();
        PracticePointsMoved();
        PlaceStoppedAt(practice_.a());
    }
    LibrarySongLoaded();
    if (!PracticeOpen()) return;
    practicePanel_->setOverview(nullptr);
    overview_ = practice::OpenOverview(CMD.FileName(), kOutputRate);
    practicePanel_->setOverview(overview_.get());
}

void frmTempo::PracticePointsFromWindow() {
    PracticeHeardMoved();
    loopAside_.reset();
    const bool bUnmarked = Command2(kB).BackColor() == ui::kButtonFace;
    practice_.takeWholeSeconds(ABPos[kA], ABPos[kB], bUnmarked && ABPos[kB] == sldPosition.Max());
    PracticeLoopToEngine();
    if (PracticeOpen()) practicePanel_->showPoints();
}

void frmTempo::PracticePointsMoved() {
    if (fileLoaded == kFalse) return;
    PracticeHeardMoved();
    // A point away from its resting place (A at the start, B at the end) is
    // marked, and the window keeps it in whole seconds.
    const bool aMarked = practice_.a() > 0;
    const bool bMarked = practice_.b() < practice_.length();
    Command2(kA).SetBackColor(aMarked ? ui::kRed : ui::kButtonFace);
    Command2(kB).SetBackColor(bMarked ? ui::kRed : ui::kButtonFace);
    ABPos[kA] = aMarked ? practice_.wholeSeconds(practice::Point::A) : 0;
    ABPos[kB] = bMarked ? practice_.wholeSeconds(practice::Point::B) : sldPosition.Max();
    PracticeLoopToEngine();
}

void frmTempo::PracticeLoopToEngine() {
    if (fileLoaded == kFalse) return;
    const bool fine = practice_.finerThanSeconds() && practice_.b() < practice_.length();
    const QWORD a = fine ? static_cast<QWORD>(practice_.a()) * kBytesPerFrame : 0;
    const QWORD b = fine ? static_cast<QWORD>(practice_.b()) * kBytesPerFrame : 0;
    engine::SetLoop(chan, a, b, Check1.Value() != kTicked);
}

void frmTempo::PracticeSeek(std::int64_t frame) {
    // As a release of the position slider: only while the stream is active,
    // held within A to B, A first.
    if (fileLoaded == kFalse || BASS_ChannelIsActive(chan) == BASS_ACTIVE_STOPPED) return;
    if (frame < practice_.a()) frame = practice_.a();
    if (frame > practice_.b()) frame = practice_.b();
    const std::int32_t value = RoundHalfEven(practice_.seconds(frame)).value_or(sldPosition.Max());
    sldPosition.SetValue(std::clamp(value, sldPosition.Min(), sldPosition.Max()));
    UpdatePositionLabel();
    BASS_ChannelSetPosition(chan, static_cast<QWORD>(frame) * kBytesPerFrame);
    PracticeHeardMoved();
}

std::int64_t frmTempo::PracticePositionHeard() {
    if (fileLoaded == kFalse) return -1;
    const QWORD bytes = BASS_ChannelGetPosition(chan);
    if (bytes == static_cast<QWORD>(-1)) return -1;
    return static_cast<std::int64_t>(bytes / kBytesPerFrame);
}

bool frmTempo::PracticePastB() {
    if (!practice_.finerThanSeconds() || practice_.b() >= practice_.length()) return false;
    const std::int64_t heard = PracticePositionHeard();
    return heard >= practice_.b();
}

QWORD frmTempo::PracticeReturnBytes(QWORD wholeSecondBytes) const {
    if (!practice_.finerThanSeconds()) return wholeSecondBytes;
    return static_cast<QWORD>(practice_.a()) * kBytesPerFrame;
}

void frmTempo::ApplyStartSettings() {
    // In place of the stored values, brought into the sliders' ranges.
    if (services_.startTempo) SetSliderTo(kTempoSlider, *services_.startTempo);
    if (services_.startPitch) SetSliderTo(kPitchSlider, *services_.startPitch);
    // The song given with them does not come back at its remembered speed.
    skipRememberOnce_ = services_.startTempo || services_.startPitch || services_.startCents ||
                        services_.startTrainer || services_.startFrom || services_.startTo;
    if (services_.startCents) {
        practice_.setCents(*services_.startCents);
        PracticeCentsChanged();
    }
    if (services_.startTrainer) {
        practice_.trainer().setPlan(*services_.startTrainer);
        PracticeTrainer(true);
    }
    pendingFrom_ = services_.startFrom;
    pendingTo_ = services_.startTo;
}

void frmTempo::RestorePractice() {
    std::string text;
    practiceKeyRead_ = INIAccess::ReadINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                                          settings::kPracticeKey, text) == kFound;
    if (practiceKeyRead_ && text == "1") SetPracticeOpen(true);
    // The fine tuning: a value that cannot be read is none.
    centsKeyRead_ = INIAccess::ReadINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                                       settings::kCentsKey, text) == kFound;
    practice_.setCents(centsKeyRead_ ? practice::ParseCents(text).value_or(0.0) : 0.0);
    UpdatePitchTip();
    rememberKeyRead_ = INIAccess::ReadINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                                          settings::kRememberKey, text) == kFound;
    rememberSpeed_ = rememberKeyRead_ && text == "1";
    if (PracticeOpen()) practicePanel_->showCents();
}

void frmTempo::StorePractice() {
    // A file without a key stays without it until its setting is used.
    if (practiceKeyRead_ || PracticeOpen()) {
        INIAccess::WriteINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                            settings::kPracticeKey, PracticeOpen() ? "1" : "0");
    }
    if (centsKeyRead_ || practice_.cents() != 0.0) {
        INIAccess::WriteINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                            settings::kCentsKey, practice::CentsText(practice_.cents()));
    }
    if (rememberKeyRead_ || rememberSpeed_) {
        INIAccess::WriteINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                            settings::kRememberKey, rememberSpeed_ ? "1" : "0");
    }
    LibraryLeaveSong();
}

}  // namespace velnoria
