// The practice panel's row for the speed trainer: its button (on or off), its
// step, its passes at each speed, its ceiling, and the speed it has reached.
// The plan edited here goes straight to the trainer; on or off is asked of
// the panel's owner (onTrainer).
//
// Window thread only.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace velnoria::practice {

class ElidedLabel;

class SpeedTrainer;

class TrainerRow : public QWidget {
public:
    // The row for `trainer` (not owned; it outlives the row).
    TrainerRow(SpeedTrainer& trainer, QWidget* parent);

    // The trainer as it is (on or off, its plan), and the tempo slider's
    // value it is at.
    void showTrainer(int tempo);

    // The button: the user asks for the trainer on (true) or off.
    std::function<void(bool)> onTrainer;

    QPushButton* button() const { return button_; }
    QSpinBox* step() const { return step_; }
    QSpinBox* passes() const { return passes_; }
    QSpinBox* ceiling() const { return ceiling_; }
    QString text() const;

private:
    void planEdited();

    SpeedTrainer& trainer_;
    bool showing_ = false;  // the row is writing its own controls
    QPushButton* button_ = nullptr;
    QSpinBox* step_ = nullptr;
    QSpinBox* passes_ = nullptr;
    QSpinBox* ceiling_ = nullptr;
    ElidedLabel* state_ = nullptr;
};

}  // namespace velnoria::practice
