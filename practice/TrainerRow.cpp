/*
 * Builds the speed trainer's row of controls and keeps it in step with the trainer in both
 * directions. An edit in a box goes through planEdited to the trainer, while showTrainer writes
 * the trainer's state back into the controls, with showing_ keeping that from counting as an edit.
 * A click on the button only calls onTrainer; the trainer itself is not switched here.
 */
#include "practice/TrainerRow.h"
#include "practice/ElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "practice/PracticePanel.h"
#include "practice/SpeedTrainer.h"

namespace velnoria::practice {

TrainerRow::TrainerRow(SpeedTrainer& trainer, QWidget* parent) : QWidget(parent), trainer_(trainer) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    button_ = new QPushButton(QStringLiteral("トレーナー"), this);
    button_->setCheckable(true);
    button_->setFixedHeight(22);
    button_->setToolTip(WithKeys("スピードトレーナー (T): テンポのスライダーの速度から、ループを回るごとに速くする"));
    const auto spin = [this](int low, int high, int value, const char* prefix, const char* suffix, const char* tip) {
        auto* box = new QSpinBox(this);
        box->setRange(low, high);
        box->setValue(value);
        box->setPrefix(QString::fromUtf8(prefix));
        box->setSuffix(QString::fromUtf8(suffix));
        box->setFixedHeight(22);
        box->setToolTip(WithKeys(tip));
        // Connected after setValue, so that the starting values don't reach planEdited, which
        // reads all three boxes while some are still null.
        connect(box, &QSpinBox::valueChanged, this, [this] { planEdited(); });
        return box;
    };
    step_ = spin(TrainerPlan::kMinStep, TrainerPlan::kMaxStep, TrainerPlan::kDefaultStep, "+", " %",
                 "一度に上げる速度 (1-10 %)");
    passes_ = spin(TrainerPlan::kMinPasses, TrainerPlan::kMaxPasses, TrainerPlan::kDefaultPasses, "", " 回ごと",
                   "同じ速度で回るループの回数");
    ceiling_ = spin(TrainerPlan::kMinCeiling, TrainerPlan::kMaxCeiling, TrainerPlan::kDefaultCeiling, "〜", " %",
                    "これより速くしない (上限の速度)");
    // The boxes as wide as their texts; the speed reached takes what is left
    // (cut short at the least width, the whole in its tooltip).
    for (QSpinBox* box : {step_, passes_, ceiling_}) box->setMinimumWidth(box->sizeHint().width());
    state_ = new ElidedLabel(this);
    row->addWidget(button_);
    row->addWidget(step_);
    row->addWidget(passes_);
    row->addWidget(ceiling_);
    row->addWidget(state_, 1);
    // clicked, unlike toggled, is not emitted by setChecked, so showTrainer can set the button
    // without asking for a switch.
    connect(button_, &QPushButton::clicked, this, [this](bool on) {
        if (onTrainer) onTrainer(on);
    });
}

void TrainerRow::planEdited() {
    // The boxes are filled one at a time. Without this, a trainer at 10, 4 and 80 shown in boxes
    // at 5, 1 and 100 would be given 10, 1 and 100 as soon as the step was written, and its own
    // passes and ceiling would be lost.
    if (showing_) return;
    trainer_.setPlan(TrainerPlan{step_->value(), passes_->value(), ceiling_->value()});
}

void TrainerRow::showTrainer(int tempo) {
    const SpeedTrainer& t = trainer_;
    showing_ = true;
    button_->setChecked(t.on());
    step_->setValue(t.plan().step);
    passes_->setValue(t.plan().passes);
    ceiling_->setValue(t.plan().ceiling);
    showing_ = false;
    QString text;
    if (t.on()) {
        // The slider holds a change from normal speed, so -25 reads as 75 %.
        text = QStringLiteral("%1 %").arg(tempo + 100);
        if (t.atCeiling(tempo)) {
            text += QStringLiteral(" (上限)");
        } else if (t.plan().passes > 1) {
            // After one pass of three at 75 % the text is "75 % 1/3"; with a single pass at each
            // speed there is no count to show.
            text += QStringLiteral(" %1/%2").arg(t.passesAtThisTempo()).arg(t.plan().passes);
        }
    }
    // Set even when the trainer is off, so that the empty text clears the last speed.
    state_->setWholeText(text);
}

QString TrainerRow::text() const { return state_->wholeText(); }

}  // namespace velnoria::practice
