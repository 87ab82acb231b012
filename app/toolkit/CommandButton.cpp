/*
 * Wraps a push button that can paint its own face. The colour and style setters store their value
 * and call Repaint, which works out the Qt colour and the palette and hands flag and face to the
 * widget, whose paintEvent draws from them. As Repaint reads both stored values each time, the two
 * setters may be called in either order.
 */
#include "app/toolkit/CommandButton.h"

#include <QApplication>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "app/toolkit/Colors.h"

namespace velnoria::ui {

namespace {

// In graphical style the face inside the button's border is filled with the
// background colour itself, flat, so that red shows as red in any style.
class ButtonWidget : public QPushButton {
public:
    using QPushButton::QPushButton;

    void SetFace(bool graphical, const QColor& face) {
        graphical_ = graphical;
        face_ = face;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!graphical_) {
            QPushButton::paintEvent(e);
            return;
        }
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        // The order matters: the style's bevel, then the flat fill over it, then the caption,
        // which the fill would otherwise hide.
        p.drawControl(QStyle::CE_PushButtonBevel, opt);
        // Two pixels on each side are left for the border; a pressed button gets a slightly darker
        // face as its feedback.
        p.fillRect(rect().adjusted(2, 2, -2, -2), isDown() ? face_.darker(112) : face_);
        p.drawControl(QStyle::CE_PushButtonLabel, opt);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this);
            p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

private:
    bool graphical_ = false;
    QColor face_;
};

}  // namespace

CommandButton::CommandButton(Control& parent, const Twips& rect) : Control(new ButtonWidget(parent.Widget())) {
    Place(rect);
    auto* button = static_cast<QPushButton*>(Widget());
    // An auto-default button in a dialog can also be pressed with Enter.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { OnClick.Raise(); });
}

std::string CommandButton::Caption() const { return static_cast<QPushButton*>(Widget())->text().toStdString(); }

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
    auto* w = static_cast<ButtonWidget*>(Widget());
    // Starts from the application's palette, not the widget's current one, so white caption text
    // set for an earlier dark face does not linger. kRed has a lightness of 127, not below the
    // limit of 110, and keeps the normal caption colour.
    QPalette palette = QApplication::palette(w);
    const QColor face = ToQColor(backColor_, palette);
    // Keep the caption readable on a dark face.
    if (graphical_ && face.lightness() < 110) palette.setColor(QPalette::ButtonText, Qt::white);
    w->setPalette(palette);
    w->SetFace(graphical_, face);
}

}  // namespace velnoria::ui
