// The practice panel's rows for the song's music: its key and tempo (at the
// speed heard, too) and metre on a line of their own, so that the text is
// read whole; below them the click on its beats with its level, and the
// count-in (four seconds, or one or two bars in the song's tempo); below
// them the choices for play and stop: a stop that keeps the place, and the
// four seconds heard as ticks; and the button that saves the song's chord
// sheet, beside the click. It shows what it is
// given and forwards what the user does.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include "practice/KeyChanges.h"

class QCheckBox;
class QHBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace velnoria::practice {

class PracticeSession;

class MusicRow : public QWidget {
public:
    explicit MusicRow(QWidget* parent);
    // A control of another's at the right of the line of choices for play
    // and stop (the row owns it).
    void addChoice(QWidget* control);

    // The music of the song of `session` as found (nothing: no text), for a
    // song heard `shift` semitones up at `speedPercent` of its speed.
    void showMusic(const PracticeSession& session, int speedPercent, int shift);
    // The place heard (a frame of the song; negative: none): the key said
    // is the one heard there, where the key changes.
    void showHeard(std::int64_t frame);
    // Whether the musician corrected the music shown, and whether as free
    // music (no beat), for the next showMusic().
    void setCorrected(bool corrected, bool free);
    // The click on or off, and its level (0 .. 1).
    void showClick(bool on, float level);
    // The count-in's bars (0: four seconds).
    void showCountIn(int bars);
    // A stop keeps the place heard; the four seconds are heard as ticks.
    void showPlayChoices(bool keepPlace, bool countTicks);

    // The click's button: on (true) or off; its level, 0 .. 1.
    std::function<void(bool)> onClick;
    std::function<void(float)> onClickLevel;
    // The count-in chosen: bars in the song's tempo, 0 for four seconds.
    std::function<void(int)> onCountIn;
    std::function<void(bool)> onKeepPlace;
    std::function<void(bool)> onCountTicks;
    // The chord sheet asked for.
    std::function<void()> onChordSheet;

    QString text() const;
    QPushButton* clickButton() const { return click_; }
    QSpinBox* clickLevelBox() const { return clickLevel_; }
    QComboBox* countInBox() const { return countIn_; }
    QCheckBox* keepPlaceBox() const { return keepPlace_; }
    QCheckBox* countTicksBox() const { return countTicks_; }
    QPushButton* chordSheetButton() const { return sheet_; }

private:
    bool showing_ = false;  // the row is writing its own controls
    bool corrected_ = false;
    bool free_ = false;
    std::vector<HeardKey> keys_;
    QString rest_;  // what follows the key
    std::int64_t heard_ = -1;
    int keyShown_ = -1;
    QLabel* music_ = nullptr;
    QPushButton* click_ = nullptr;
    QSpinBox* clickLevel_ = nullptr;
    QComboBox* countIn_ = nullptr;
    QCheckBox* keepPlace_ = nullptr;
    QCheckBox* countTicks_ = nullptr;
    QHBoxLayout* choices_ = nullptr;
    QPushButton* sheet_ = nullptr;
};

}  // namespace velnoria::practice
