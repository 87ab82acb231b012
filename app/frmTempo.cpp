// frmTempo: the window, its controls with their settings at creation, and the
// wiring of their events to the window's handlers.
#include "app/frmTempo.h"

#include <stdexcept>

#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QWidget>

#include "app/Icon.h"
#include "app/PracticePort.h"
#include "app/WindowShared.h"
#include "practice/PracticeController.h"

namespace velnoria {

using ui::Twips;

namespace {

// Turns a missing presenter into an exception while the members are still being built, because CMD
// takes a reference and a null pointer has none to give.
ui::Presenter& Required(ui::Presenter* presenter) {
    if (presenter == nullptr) throw std::invalid_argument("frmTempo needs a presenter for its boxes");
    return *presenter;
}

}  // namespace

// Works in a fixed order: controls, settings, focus order, wiring, the practice wing, and last
// Form_Initialize(), which so finds all of it in place. Positions and sizes are in twips, 15 to a
// pixel at 96 dpi, so lblTempo's height of 195 is 13 px. The settings come before the events are
// connected; setting a slider or the check box here therefore runs none of the window's handlers.
frmTempo::frmTempo(const WindowServices& services)
    : services_(services),
      form(Twips{0, 0, 5715, 2490}),
      CMD(form, Required(services_.presenter)),
      cmdOpenFP(form, Twips{120, 240, 4815, 375}),
      frameTempo(form, Twips{0, 0, 5655, 2415}),
      Play(frameTempo, Twips{240, 1320, 1455, 375}),
      Timer2(frameTempo),
      Timer1(frameTempo),
      ProgressBar1(frameTempo, Twips{4080, 1200, 1215, 615}),
      Check1(frameTempo, Twips{3000, 1320, 1095, 375}),
      Command1(frameTempo, Twips{4920, 240, 435, 375}),
      sldPosition(frameTempo, Twips{120, 1800, 5175, 330}),
      lblPitch(frameTempo, Twips{2760, 720, 2415, 255}),
      lblTempo(frameTempo, Twips{120, 720, 2535, 195}) {
    // Index 0 is A and 1 is B, as in ABPos. The members are loaded here because the settings below
    // already address them by index.
    Command2.Load(1, frameTempo, Twips{2400, 1320, 495, 375});
    Command2.Load(0, frameTempo, Twips{1920, 1320, 495, 375});
    sldTempo.Load(kTempoSlider, frameTempo, Twips{120, 960, 2535, 300});
    sldTempo.Load(kPitchSlider, frameTempo, Twips{2640, 960, 2535, 300});

    // The window.
    QWidget* window = form.Widget();
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    // In pixels rather than points, so the text does not grow with the screen's dpi setting.
    font.setPixelSize(12);
    window->setFont(font);
    window->setWindowIcon(AppIcon());
    form.SetCaption("velnoriav1.2");

    // The open button lies over the frame and is drawn above it.
    cmdOpenFP.Widget()->raise();

    // Settings at creation.
    cmdOpenFP.SetCaption("曲選択");
    cmdOpenFP.SetGraphical(true);
    frameTempo.SetCaption("");
    Play.SetCaption("停止中");
    Play.SetEnabled(true);
    Timer2.SetManual(services_.manualTimers);
    Timer2.SetInterval(100);
    Timer2.SetEnabled(true);
    Timer1.SetManual(services_.manualTimers);
    Timer1.SetInterval(100);
    // Timer2 runs from the start, while Timer1, which times the count-in, stays off until one
    // begins.
    Timer1.SetEnabled(false);
    ProgressBar1.SetMin(0.0f);
    ProgressBar1.SetMax(3.0f);
    ProgressBar1.SetValue(0.0f);
    ProgressBar1.SetVisible(true);
    Check1.SetCaption("カウント");
    Check1.SetValue(1);
    Command2(1).SetCaption("B");
    Command2(1).SetGraphical(true);
    Command2(1).SetBackColor(ui::kButtonFace);
    Command2(0).SetCaption("A");
    Command2(0).SetGraphical(true);
    Command2(0).SetBackColor(ui::kButtonFace);
    Command1.SetCaption("終");
    for (ui::Slider* s : {&sldPosition, &sldTempo(kTempoSlider), &sldTempo(kPitchSlider)}) s->SetText("");
    sldPosition.SetMin(0);
    sldPosition.SetMax(100);
    sldPosition.SetValue(0);
    // Slower only: -60 to 0 percent is a speed of 0.4 to 1.0, the limits MprisPlayer announces, so
    // the two have to be changed together.
    sldTempo(kTempoSlider).SetMin(-60);
    sldTempo(kTempoSlider).SetMax(0);
    sldTempo(kTempoSlider).SetValue(0);
    sldTempo(kPitchSlider).SetMin(-7);
    sldTempo(kPitchSlider).SetMax(7);
    sldTempo(kPitchSlider).SetValue(0);
    lblPitch.SetCaption("カポ");
    lblPitch.SetAlignment(ui::Alignment::Center);
    lblTempo.SetCaption("速度\u3000= 0%");
    lblTempo.SetAlignment(ui::Alignment::Center);
    lblTempo.SetToolTipText("click to set Tempo to 0%");
    // lblTempo is only 13 px high: a size smaller, so its characters fit whole.
    QFont labelFont = font;
    labelFont.setPixelSize(11);
    lblTempo.Widget()->setFont(labelFont);
    lblPitch.Widget()->setFont(labelFont);

    // Focus order: the Tab key moves through these in turn.
    QWidget* order[] = {cmdOpenFP.Widget(),
                        sldPosition.Widget(),
                        sldTempo(kTempoSlider).Widget(),
                        sldTempo(kPitchSlider).Widget(),
                        Command1.Widget(),
                        Command2(0).Widget(),
                        Command2(1).Widget(),
                        Check1.Widget(),
                        Play.Widget()};
    for (QWidget* w : order) w->setFocusPolicy(Qt::StrongFocus);
    // Each call links a pair of neighbours, so nine controls take eight calls; the bound i + 1
    // keeps order[i + 1] inside the array.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
    cmdOpenFP.Widget()->setFocus();

    // The wiring: every event the program handles, and no other.
    form.OnActivate.Connect([this] { Form_Activate(); });
    form.OnUnload.Connect([this](std::int16_t& cancel) { Form_Unload(cancel); });
    form.OnKeyDown.Connect([this](std::int16_t& key, std::int16_t shift) { Form_KeyDown(key, shift); });
    form.OnKeyDown.Connect([this](std::int16_t& key, std::int16_t shift) {
        // A key the practice wing takes is overwritten with 0 through the reference, so whoever
        // looks at it afterwards finds no key. practice_ is still null when this is connected; the
        // lambda reads it only when a key arrives, and the constructor has to have filled it by
        // then.
        if (practice_->keyDown(key, shift)) key = 0;
    });
    Command1.OnClick.Connect([this] { Command1_Click(); });
    cmdOpenFP.OnClick.Connect([this] { cmdOpenFP_Click(); });
    Play.OnClick.Connect([this] { Play_Click(); });
    Check1.OnClick.Connect([this] { Check1_Click(); });
    Timer1.OnTimer.Connect([this] { Timer1_Timer(); });
    Timer2.OnTimer.Connect([this] { Timer2_Timer(); });
    // One connection serves the whole array, and the index tells the handler which button was
    // clicked.
    Command2.Connect(&ui::CommandButton::OnClick, [this](std::int16_t index) { Command2_Click(index); });
    sldPosition.OnMouseDown.Connect(
        [this](std::int16_t b, std::int16_t s, float x, float y) { sldPosition_MouseDown(b, s, x, y); });
    // MprisPlayer calls this handler too, as a release of the left button, when the desktop asks
    // for a new position.
    sldPosition.OnMouseUp.Connect(
        [this](std::int16_t b, std::int16_t s, float x, float y) { sldPosition_MouseUp(b, s, x, y); });
    sldPosition.OnScroll.Connect([this] { sldPosition_Scroll(); });
    sldPosition.OnChange.Connect([this] { sldPosition_Change(); });
    sldTempo.Connect(&ui::Slider::OnScroll, [this](std::int16_t index) { sldTempo_Scroll(index); });
    lblTempo.OnClick.Connect([this] { lblTempo_Click(); });
    lblPitch.OnClick.Connect([this] { lblPitch_Click(); });
    // A file dropped on the window opens as if chosen in the open dialog.
    form.OnFileDrop.Connect([this](const std::string& path) { OpenFile(path); });
    // A right click on the window's free area or on the open button: the
    // context menu with "save what you hear".
    saveHeardAction_ = new QAction(QStringLiteral("聞こえる音を保存…"), window);
    saveHeardAction_->setToolTip(QStringLiteral("聞こえる音を保存…"));
    saveHeardAction_->setStatusTip(QStringLiteral("聞こえる音を保存…"));
    QObject::connect(saveHeardAction_, &QAction::triggered, window, [this] { mnuSaveHeard_Click(); });
    // The same menu's "練習パネル": the practice panel below the window.
    practiceAction_ = new QAction(QStringLiteral("練習パネル"), window);
    // Qt flips the check mark before it emits triggered, so the handler finds the action in its
    // new state.
    practiceAction_->setCheckable(true);
    practiceAction_->setShortcut(QKeySequence(Qt::Key_P));
    practiceAction_->setShortcutVisibleInContextMenu(true);
    practiceAction_->setToolTip(QStringLiteral("練習パネル (P)"));
    QObject::connect(practiceAction_, &QAction::triggered, window, [this] { mnuPractice_Click(); });
    // Where the menu is, for whoever has not found it.
    window->setToolTip(QStringLiteral("右クリックでメニュー: 練習パネル (P キー)、聞こえる音を保存"));
    // The open button is a widget of its own lying over the window, so it gets the menu policy as
    // well.
    for (QWidget* w : {window, cmdOpenFP.Widget()}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(w, &QWidget::customContextMenuRequested, w, [this, w](const QPoint& at) {
            // The position comes in the coordinates of the widget that was clicked, which is why w
            // is captured; the menu is placed by screen coordinates.
            const QPoint global = w->mapToGlobal(at);
            ShowContextMenu(global.x(), global.y());
        });
    }

    // The port comes first, since the controller is handed a reference to it and works through it
    // for as long as it lives.
    practicePort_ = std::make_unique<PracticePort>(*this);
    practice_ = std::make_unique<practice::PracticeController>(*practicePort_, kOutputRate);

    // Set before Form_Initialize(), so the file given at the start is already known when the first
    // handler runs.
    pendingFile_ = services_.fileToOpen;
    Form_Initialize();
}

// Without the explicit reset the controller would go along with the other members, in the reverse
// order of their declaration, and not before the controls and the port it works through.
frmTempo::~frmTempo() {
    // The wing and its panel go while the window is still whole.
    practice_.reset();
}

void frmTempo::Show() { form.Show(); }

void frmTempo::Unload() { form.Unload(); }

void frmTempo::BringToFront() { form.BringToFront(); }

// The dereference relies on Required(), which lets no window be built without a presenter.
int frmTempo::MsgBox(const std::string& text, int style, const std::string& title) {
    return ui::MsgBox(*services_.presenter, form, text, style, title);
}

}  // namespace velnoria
