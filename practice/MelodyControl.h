// The melody's control on the part row ("旋律"): a button whose menu finds
// the melody of the part heard, loops the note heard or the note at the
// selected point, and saves the notes as a MIDI file or a label file. Its
// caption tells what is known: being found, the notes found, or found for
// another part than the one heard now.
//
// Window thread only.
#pragma once

#include <functional>

#include <QToolButton>

class QAction;

namespace velnoria::practice {

class MelodyControl : public QToolButton {
public:
    explicit MelodyControl(QWidget* parent);

    // Being found; the notes found (-1: none known for the song); whether
    // what is known is of the part heard now.
    void showState(bool finding, int notes, bool partHeard);

    std::function<void()> onFind;
    std::function<void()> onLoopHeard;
    std::function<void()> onLoopPoint;
    std::function<void(bool midi)> onSave;

    // For tests: the menu's entries.
    QAction* findAction() const { return find_; }
    QAction* loopHeardAction() const { return loopHeard_; }
    QAction* loopPointAction() const { return loopPoint_; }
    QAction* saveMidiAction() const { return saveMidi_; }
    QAction* saveLabelsAction() const { return saveLabels_; }

private:
    QAction* find_ = nullptr;
    QAction* loopHeard_ = nullptr;
    QAction* loopPoint_ = nullptr;
    QAction* saveMidi_ = nullptr;
    QAction* saveLabels_ = nullptr;
    bool finding_ = false;
    int notes_ = -2;  // what is shown (-2: nothing yet)
    bool partHeard_ = false;
};

}  // namespace velnoria::practice
