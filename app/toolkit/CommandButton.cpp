#include "app/toolkit/CommandButton.h"

#include <QApplication>
#include <QPushButton>

#include "app/toolkit/Colors.h"

namespace velnoria::ui {

CommandButton::CommandButton(Control& parent, const Twips& rect)
    : Control(new QPushButton(parent.Widget())) {
    Place(rect);
    auto* button = static_cast<QPushButton*>(Widget());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { OnClick.Raise(); });
}

std::string CommandButton::Caption() const {
    return static_cast<QPushButton*>(Widget())->text().toStdString();
}

void CommandButton::SetCaption(const std::string& caption) {
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(caption));
}

void CommandButton::SetGraphical(bool graphical) {
    graphical_ = graphical;
    Repaint();
}

void CommandButton::SetBackColor(std::uint32_t color) {
    backColor_ = color;
    Repaint();
}

void CommandButton::Repaint() {
    QWidget* w = Widget();
    QPalette palette = QApplication::palette(w);
    if (graphical_) {
        const QColor face = ToQColor(backColor_, palette);
        palette.setColor(QPalette::Button, face);
        // Keep the caption readable on a dark face.
        if (face.lightness() < 110) palette.setColor(QPalette::ButtonText, Qt::white);
    }
    w->setPalette(palette);
}

}  // namespace velnoria::ui
