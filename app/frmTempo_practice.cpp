// The window's side of the practice wing: the port through which the wing
// (practice::PracticeController) reads and moves the window, and the few
// members the window's slices call it through.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "app/PracticePort.h"
#include "app/WindowShared.h"
#include "engine/velnoria.h"
#include "practice/PracticePanel.h"
#include "practice/WaveView.h"
#include "settings/INIAccess.h"
#include "settings/SettingsValues.h"

namespace velnoria {

namespace {

constexpr std::int16_t kFound = -1;

// The window's slider array has members 0 and 2 only, so the port's enum cannot serve as an index;
// anything other than Tempo gives the pitch slider.
std::int16_t SliderIndex(practice::WindowPort::Slider which) {
    return which == practice::WindowPort::Slider::Tempo ? kTempoSlider : kPitchSlider;
}

std::int16_t ButtonIndex(LoopPoint p) { return p == LoopPoint::A ? 0 : 1; }

}  // namespace

// ---- The port --------------------------------------------------------------------------

std::optional<std::string> frmTempo::PracticePort::song() const {
    // The song's path is read from the open dialog's file name, which stands for the song only
    // while one is loaded.
    if (f_.fileLoaded == kFalse) return std::nullopt;
    return f_.CMD.FileName();
}

practice::WindowPort::Play frmTempo::PracticePort::play() const {
    // The stream handle is asked about only while a song is loaded.
    if (f_.fileLoaded == kFalse) return Play::Stopped;
    switch (BASS_ChannelIsActive(f_.chan)) {
        case BASS_ACTIVE_STOPPED: return Play::Stopped;
        case BASS_ACTIVE_PLAYING: return Play::Playing;
        // Besides a real pause, this takes in a stream that has stalled waiting for data.
        default: return Play::Paused;
    }
}

int frmTempo::PracticePort::slider(Slider which) const { return f_.sldTempo(SliderIndex(which)).Value(); }

std::pair<int, int> frmTempo::PracticePort::sliderRange(Slider which) const {
    const ui::Slider& s = f_.sldTempo(SliderIndex(which));
    return {s.Min(), s.Max()};
}

// The button's colour is itself the record of the mark: any colour but the plain button face
// counts as marked. Code that recolours A or B therefore changes what the wing reads here.
bool frmTempo::PracticePort::marked(LoopPoint p) const {
    return f_.Command2(ButtonIndex(p)).BackColor() != ui::kButtonFace;
}

void frmTempo::PracticePort::setSlider(Slider which, int value) { f_.SetSliderTo(SliderIndex(which), value); }

// The value passed is not used. The tip is built from what the wing holds, so the wing must have
// stored the new cents before it calls this.
void frmTempo::PracticePort::centsChanged(double /*cents*/) {
    f_.UpdatePitchTip();
    // Heard at once, as a move of the pitch slider.
    f_.sldTempo_Scroll(kPitchSlider);
}

void frmTempo::PracticePort::partChanged(const engine::PartSetting& part) {
    // With no song loaded the setting goes nowhere from here; the wing keeps its own copy, which
    // Part() returns.
    if (f_.fileLoaded != kFalse) engine::SetPart(f_.chan, part);
}

void frmTempo::PracticePort::clickBeats(const std::vector<double>& seconds, const std::vector<bool>& accents) {
    if (f_.fileLoaded != kFalse) engine::SetClickBeats(f_.chan, seconds, accents);
}

void frmTempo::PracticePort::clickVolume(float volume) {
    if (f_.fileLoaded != kFalse) engine::SetClickVolume(f_.chan, volume);
}

void frmTempo::PracticePort::playTone(double hz, float volume) {
    if (f_.fileLoaded != kFalse) engine::PlayTone(f_.chan, hz, volume);
}

void frmTempo::PracticePort::seek(std::int64_t frame) {
    // As a release of the position slider: only while the stream is active.
    if (f_.fileLoaded == kFalse || BASS_ChannelIsActive(f_.chan) == BASS_ACTIVE_STOPPED) return;
    // The slider holds whole seconds, with halves going to the even neighbour: 2.5 s shows as 2,
    // 3.5 s as 4. A time that cannot be rounded puts the slider at its end.
    const std::int32_t value = RoundHalfEven(f_.loop.secondsAt(frame)).value_or(f_.sldPosition.Max());
    f_.sldPosition.SetValue(std::clamp(value, f_.sldPosition.Min(), f_.sldPosition.Max()));
    f_.UpdatePositionLabel();
    // The stream gets the exact frame, not the slider's rounded second, so a seek to 2.5 s lands
    // there although the slider shows 2.
    BASS_ChannelSetPosition(f_.chan, static_cast<QWORD>(frame) * kBytesPerFrame);
}

// Unlike seek, this does not look at whether a song is loaded or the stream is active; the caller
// settles both first. A time that cannot be rounded shows as 0.
void frmTempo::PracticePort::placeStoppedAt(std::int64_t frame) {
    BASS_ChannelSetPosition(f_.chan, static_cast<QWORD>(frame) * kBytesPerFrame);
    const std::int32_t seconds = RoundHalfEven(f_.loop.secondsAt(frame)).value_or(0);
    f_.sldPosition.SetValue(std::clamp(seconds, f_.sldPosition.Min(), f_.sldPosition.Max()));
    f_.UpdatePositionLabel();
}

void frmTempo::PracticePort::pressPoint(LoopPoint p) { f_.Command2_Click(ButtonIndex(p)); }

void frmTempo::PracticePort::loopMoved() {
    if (f_.fileLoaded == kFalse) return;
    // A point away from its resting place (A at the start, B at the end) is
    // marked; the window reads its whole seconds from the loop.
    f_.Command2(0).SetBackColor(f_.loop.a() > 0 ? ui::kRed : ui::kButtonFace);
    // B rests at the song's length: in a song of 1000 frames, B at 1000 is unmarked and B at 999
    // is red.
    f_.Command2(1).SetBackColor(f_.loop.b() < f_.loop.length() ? ui::kRed : ui::kButtonFace);
    f_.LoopToEngine();
}

QWidget* frmTempo::PracticePort::panelHost() { return f_.form.Widget(); }

void frmTempo::PracticePort::panelShown(QWidget* panel, int height) {
    QWidget* window = f_.form.Widget();
    if (panel != nullptr) {
        // Open, the window may be made larger: its own controls stay where
        // they are, and the panel takes what is below them.
        f_.closedSize_ = window->size();
        const QSize least(f_.closedSize_.width(), f_.closedSize_.height() + height);
        window->setMinimumSize(least);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // As large as it was last left open, at the least the panel's size.
        window->resize(f_.openSize_.expandedTo(least));
        f_.KeepOnScreen();
        // Again once the window manager has framed and placed the new size.
        QTimer::singleShot(150, window, [this] { f_.KeepOnScreen(); });
        if (auto* practicePanel = dynamic_cast<practice::PracticePanel*>(panel)) {
            practicePanel->dockBelow(f_.closedSize_.height());
        }
        if (auto* practicePanel = dynamic_cast<practice::PracticePanel*>(panel)) {
            QWidget::setTabOrder(f_.Play.Widget(), practicePanel->overviewView());
        }
    } else {
        // The focus goes back to the window's own controls.
        const practice::PracticePanel* open = f_.practice_->panel();
        if (open != nullptr && open->isAncestorOf(QApplication::focusWidget())) f_.Play.Widget()->setFocus();
        // Closed: the window as it always is; its size with the panel is kept
        // for the next time.
        f_.openSize_ = window->size();
        window->setFixedSize(f_.closedSize_);
    }
    if (f_.practiceAction_ != nullptr) f_.practiceAction_->setChecked(panel != nullptr);
}

std::optional<std::string> frmTempo::PracticePort::openSize() const {
    // Open now, its size now; else as it was last left.
    const QSize size = f_.practice_ && f_.practice_->panelOpen() ? f_.form.Widget()->size() : f_.openSize_;
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

void frmTempo::PracticePort::setOpenSize(const std::string& size) {
    // "WIDTHxHEIGHT"; anything else leaves the size the panel opens at.
    int width = 0, height = 0;
    char x = 0, rest = 0;
    if (std::sscanf(size.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x') return;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
    f_.openSize_ = QSize(width, height);
}

void frmTempo::PracticePort::panelGrew() {
    f_.KeepOnScreen();
    QTimer::singleShot(150, f_.form.Widget(), [this] { f_.KeepOnScreen(); });
}

void frmTempo::KeepOnScreen() {
    QWidget* window = form.Widget();
    const QScreen* screen = window->screen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QRect inner = window->geometry();
    QRect frame = window->frameGeometry();
    // Not yet framed by the window manager: a title bar is to come.
    if (frame == inner) {
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        frame.setTop(inner.top() - std::max(title, 24));
    }
    const int above = inner.top() - frame.top();
    const int below = frame.bottom() - inner.bottom();
    // Too tall for the screen: the panel's views give up height.
    const int tallest = free.height() - above - below;
    if (inner.height() > tallest && tallest > 0) {
        window->setMinimumHeight(std::min(window->minimumHeight(), tallest));
        window->resize(inner.width(), tallest);
        frame.setBottom(frame.top() + above + tallest + below - 1);
    }
    // Its bottom on the screen: moved up as far as needed, never above the
    // free area's top.
    const int overBottom = frame.bottom() - free.bottom();
    const int overTop = free.top() - frame.top();
    if (overBottom > 0 || overTop > 0) {
        const int top = overTop > 0 ? free.top() : std::max(free.top(), frame.top() - overBottom);
        window->move(window->pos().x(), window->pos().y() + (top - frame.top()));
    }
}

std::optional<std::string> frmTempo::PracticePort::readSetting(const char* key) {
    std::string text;
    // Any result other than kFound counts as no stored value, which keeps a missing key distinct
    // from one stored with empty text.
    if (INIAccess::ReadINI(f_.FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection, key, text) !=
        kFound) {
        return std::nullopt;
    }
    return text;
}

void frmTempo::PracticePort::writeSetting(const char* key, const std::string& value) {
    INIAccess::WriteINI(f_.FoldersForSettings(), settings::kSettingsFileName, settings::kSaveSection, key, value);
}

void frmTempo::PracticePort::tell(const std::string& message) { f_.MsgBox(message, ui::kExclamation, "velnoria"); }

std::optional<std::string> frmTempo::PracticePort::askLabelFile(bool save, const std::string& suggested) {
    const std::vector<std::pair<std::string, std::string>> filters = {{"ラベルファイル", "*.txt"},
                                                                      {"すべてのファイル", "*.*"}};
    // The suggested name serves only the save dialog; opening starts without one.
    if (!save) return f_.services_.presenter->ShowOpen(&f_.form, {filters, ui::kOpenFileMustExist, ""});
    const std::optional<ui::SaveDialogAnswer> answer =
        f_.services_.presenter->ShowSave(&f_.form, {"ループを書き出す", filters, suggested});
    if (!answer) return std::nullopt;
    return answer->path;
}

std::optional<std::string> frmTempo::PracticePort::askChordSheetFile(const std::string& suggested) {
    const std::vector<std::pair<std::string, std::string>> filters = {
        {"PDF", "*.pdf"}, {"ChordPro", "*.cho *.chordpro *.txt"}, {"すべてのファイル", "*.*"}};
    const std::optional<ui::SaveDialogAnswer> answer =
        f_.services_.presenter->ShowSave(&f_.form, {"コード譜を保存", filters, suggested});
    if (!answer) return std::nullopt;
    // A name with no extension takes the kind chosen.
    std::filesystem::path path = answer->path;
    if (!path.has_extension() && answer->filter < 2) path += answer->filter == 0 ? ".pdf" : ".cho";
    return path.string();
}

std::optional<std::string> frmTempo::PracticePort::askNotesFile(bool midi, const std::string& suggested) {
    const std::vector<std::pair<std::string, std::string>> filters =
        midi ? std::vector<std::pair<std::string, std::string>>{{"MIDI ファイル", "*.mid"}, {"すべてのファイル", "*.*"}}
             : std::vector<std::pair<std::string, std::string>>{{"ラベルファイル", "*.txt"},
                                                                {"すべてのファイル", "*.*"}};
    const std::optional<ui::SaveDialogAnswer> answer =
        f_.services_.presenter->ShowSave(&f_.form, {"旋律の音符を書き出す", filters, suggested});
    if (!answer) return std::nullopt;
    return answer->path;
}

// ---- The window's members for the wing ---------------------------------------------------

void frmTempo::mnuPractice_Click() { practice_->setPanelOpen(!practice_->panelOpen()); }

bool frmTempo::PracticeOpen() const { return practice_->panelOpen(); }

double frmTempo::Cents() const { return practice_->cents(); }

const engine::PartSetting& frmTempo::Part() const { return practice_->part(); }

void frmTempo::UpdatePitchTip() {
    // No fine tuning: the label has no tip, as ever.
    const std::string tip = practice_->pitchTip();
    if (lblPitch.ToolTipText() != tip) lblPitch.SetToolTipText(tip);
}

void frmTempo::SetSliderTo(std::int16_t index, std::int32_t value) {
    ui::Slider& slider = sldTempo(index);
    // A value outside the slider's range is brought to the nearer end: with a range of -50 to 50,
    // 80 becomes 50. The handler called next works from the slider, so it sees the limited value.
    slider.SetValue(std::clamp(value, slider.Min(), slider.Max()));
    sldTempo_Scroll(index);
}

void frmTempo::ApplyStartSettings() {
    // In place of the stored values, brought into the sliders' ranges.
    if (services_.start.tempo) SetSliderTo(kTempoSlider, *services_.start.tempo);
    if (services_.start.pitch) SetSliderTo(kPitchSlider, *services_.start.pitch);
    practice::PracticeStart start;
    start.cents = services_.start.cents;
    start.part = services_.start.part;
    start.trainer = services_.start.trainer;
    start.from = services_.start.fromSeconds;
    start.to = services_.start.toSeconds;
    start.anyGiven = services_.start.tempo || services_.start.pitch;
    practice_->startWith(start);
}

void frmTempo::LoopToEngine() {
    if (fileLoaded == kFalse) return;
    const std::optional<FrameRange> exact = loop.frameExact();
    const engine::SongFrame a(exact ? exact->start : 0), b(exact ? exact->end : 0);
    engine::SetLoop(chan, a, b, Check1.Value() != ui::CheckBox::kTicked);
}

std::int64_t frmTempo::HeardFrame() const {
    if (fileLoaded == kFalse) return -1;
    const QWORD bytes = BASS_ChannelGetPosition(chan);
    // BASS reports failure as the largest QWORD. It has to be caught before the division, which
    // would turn it into a huge but plausible frame number.
    if (bytes == static_cast<QWORD>(-1)) return -1;
    return static_cast<std::int64_t>(bytes / kBytesPerFrame);
}

}  // namespace velnoria
