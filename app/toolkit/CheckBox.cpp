/*
 * Maps Qt's check states to the numbers 0, 1 and 2 and back. User clicks and SetValue both end in
 * Qt's stateChanged signal, which raises OnClick, so setting the value a box already has raises
 * nothing.
 */
#include "app/toolkit/CheckBox.h"

#include <QCheckBox>

namespace velnoria::ui {

CheckBox::CheckBox(Control& parent, const Twips& rect) : Control(new QCheckBox(parent.Widget())) {
    Place(rect);
    auto* box = static_cast<QCheckBox*>(Widget());
    QObject::connect(box, &QCheckBox::stateChanged, box, [this](int) { OnClick.Raise(); });
}

std::string CheckBox::Caption() const { return static_cast<QCheckBox*>(Widget())->text().toStdString(); }

void CheckBox::SetCaption(const std::string& caption) {
    static_cast<QCheckBox*>(Widget())->setText(QString::fromStdString(caption));
}

std::int16_t CheckBox::Value() const {
    switch (static_cast<QCheckBox*>(Widget())->checkState()) {
        case Qt::Checked: return 1;
        case Qt::PartiallyChecked: return 2;
        default: return 0;
    }
}

void CheckBox::SetValue(std::int16_t value) {
    auto* box = static_cast<QCheckBox*>(Widget());
    if (value == 2) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    } else {
        // Every number but 0 and 2 ticks the box, so -1 reads back as 1.
        box->setCheckState(value != 0 ? Qt::Checked : Qt::Unchecked);
        // With tristate left on, the user's clicks could reach the greyed state again.
        box->setTristate(false);
    }
}

}  // namespace velnoria::ui
