/*
 * Builds the melody button with its menu and turns what is known of the melody into a caption and
 * enabled entries. Each entry's click runs a callback its owner sets, and an unset callback is
 * skipped. The button holds no melody: showState is given the state and keeps the last values so
 * that it can skip repeats.
 */
#include "practice/MelodyControl.h"

#include <QAction>
#include <QMenu>

#include "practice/PracticePanel.h"

namespace velnoria::practice {

MelodyControl::MelodyControl(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setFixedHeight(22);
    setToolTip(
        WithKeys("聞いているパートの旋律 (いちばん目立つ一本の線) を探し、その音をループにする。"
                 "音符を MIDI やラベルファイルに保存する"));
    auto* menu = new QMenu(this);
    find_ = menu->addAction(QStringLiteral("聞いているパートの旋律を探す"));
    menu->addSeparator();
    loopHeard_ = menu->addAction(QStringLiteral("聞いている音をループ (O)"));
    loopPoint_ = menu->addAction(QStringLiteral("選んだ点の音をループ"));
    menu->addSeparator();
    saveMidi_ = menu->addAction(QStringLiteral("音符を MIDI に保存…"));
    saveLabels_ = menu->addAction(QStringLiteral("音符をラベルファイルに保存…"));
    setMenu(menu);
    connect(find_, &QAction::triggered, this, [this] {
        if (onFind) onFind();
    });
    connect(loopHeard_, &QAction::triggered, this, [this] {
        if (onLoopHeard) onLoopHeard();
    });
    connect(loopPoint_, &QAction::triggered, this, [this] {
        if (onLoopPoint) onLoopPoint();
    });
    connect(saveMidi_, &QAction::triggered, this, [this] {
        if (onSave) onSave(true);
    });
    connect(saveLabels_, &QAction::triggered, this, [this] {
        if (onSave) onSave(false);
    });
    // The stored count starts at -2, so this call differs from it and sets the first caption and
    // greys out the entries.
    showState(false, -1, false);
}

void MelodyControl::showState(bool finding, int notes, bool partHeard) {
    if (finding == finding_ && notes == notes_ && partHeard == partHeard_) return;
    finding_ = finding;
    notes_ = notes;
    partHeard_ = partHeard;
    QString caption = QStringLiteral("旋律");
    if (finding) {
        caption += QStringLiteral(" (探し中)");
    } else if (notes >= 0) {
        caption += QStringLiteral(" %1 音").arg(notes);
        if (!partHeard) caption += QStringLiteral(" (別のパート)");
    }
    setText(caption);
    const bool known = notes > 0;
    // Finding is offered unless a search runs or the part heard already has its result. A result
    // of 0 notes counts as one: with partHeard set, both finding and the entries that need a note
    // are disabled.
    find_->setEnabled(!finding && !(notes >= 0 && partHeard));
    loopHeard_->setEnabled(known);
    loopPoint_->setEnabled(known);
    saveMidi_->setEnabled(known);
    saveLabels_->setEnabled(known);
}

}  // namespace velnoria::practice
