// The practice panel in the window: the context menu's "練習パネル" and the P
// key open and close it below the window; the practice session follows each
// song and the window's A and B, and the window's loop returns to the
// session's A and B where they lie between whole seconds.
//
// The window talks to the panel only here. Closed, and with A and B on whole
// seconds, the window behaves, looks and stores its settings as without it.
#include <algorithm>
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "engine/window_hints.h"
#include "practice/Overview.h"
#include "practice/PracticePanel.h"
#include "settings/INIAccess.h"
#include "settings/SettingsValues.h"

namespace velnoria {

namespace {

constexpr std::int16_t kA = 0;
constexpr std::int16_t kB = 1;
constexpr std::int16_t kPKey = 80;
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
    if (KeyCode != kPKey || (Shift & (ui::kCtrlMask | ui::kAltMask)) != 0) return;
    KeyCode = 0;
    mnuPractice_Click();
}

void frmTempo::PracticeSongLoaded() {
    if (fileLoaded == kFalse) {
        // No song, or none yet: the panel shows nothing.
        practice_.unload();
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
        BASS_ChannelSetPosition(chan, static_cast<QWORD>(practice_.a()) * kBytesPerFrame);
        sldPosition.SetValue(std::clamp(ABPos[kA], sldPosition.Min(), sldPosition.Max()));
    }
    if (!PracticeOpen()) return;
    practicePanel_->setOverview(nullptr);
    overview_ = practice::OpenOverview(CMD.FileName(), kOutputRate);
    practicePanel_->setOverview(overview_.get());
}

void frmTempo::PracticePointsFromWindow() {
    const bool bUnmarked = Command2(kB).BackColor() == ui::kButtonFace;
    practice_.takeWholeSeconds(ABPos[kA], ABPos[kB], bUnmarked && ABPos[kB] == sldPosition.Max());
    PracticeLoopToEngine();
    if (PracticeOpen()) practicePanel_->showPoints();
}

void frmTempo::PracticePointsMoved() {
    if (fileLoaded == kFalse) return;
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
    const auto setSlider = [this](std::int16_t index, std::optional<int> value) {
        if (!value) return;
        ui::Slider& slider = sldTempo(index);
        slider.SetValue(std::clamp<std::int32_t>(*value, slider.Min(), slider.Max()));
        sldTempo_Scroll(index);
    };
    setSlider(kTempoSlider, services_.startTempo);
    setSlider(kPitchSlider, services_.startPitch);
    pendingFrom_ = services_.startFrom;
    pendingTo_ = services_.startTo;
}

void frmTempo::RestorePractice() {
    std::string text;
    practiceKeyRead_ = INIAccess::ReadINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                                          settings::kPracticeKey, text) == kFound;
    if (practiceKeyRead_ && text == "1") SetPracticeOpen(true);
}

void frmTempo::StorePractice() {
    // A file without the key stays without it until the panel is opened.
    if (!practiceKeyRead_ && !PracticeOpen()) return;
    INIAccess::WriteINI(FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection,
                        settings::kPracticeKey, PracticeOpen() ? "1" : "0");
}

}  // namespace velnoria
