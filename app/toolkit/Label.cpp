#include "app/toolkit/Label.h"

#include <QLabel>
#include <QMouseEvent>

namespace velnoria::ui {

class Label::LabelWidget : public QLabel {
public:
    LabelWidget(Label* label, QWidget* parent) : QLabel(parent), label_(label) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        pressed_ = true;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool click = pressed_ && rect().contains(e->position().toPoint());
        pressed_ = false;
        e->accept();
        if (click) label_->OnClick.Raise();
    }

private:
    Label* label_;
    bool pressed_ = false;
};

Label::Label(Control& parent, const Twips& rect) : Control(new LabelWidget(this, parent.Widget())) {
    Place(rect);
    auto* label = static_cast<QLabel*>(Widget());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    SetAlignment(Alignment::Left);
}

std::string Label::Caption() const { return static_cast<QLabel*>(Widget())->text().toStdString(); }

void Label::SetCaption(const std::string& caption) {
    static_cast<QLabel*>(Widget())->setText(QString::fromStdString(caption));
}

void Label::SetAlignment(Alignment alignment) {
    alignment_ = alignment;
    Qt::Alignment h = Qt::AlignLeft;
    if (alignment == Alignment::Right) h = Qt::AlignRight;
    if (alignment == Alignment::Center) h = Qt::AlignHCenter;
    static_cast<QLabel*>(Widget())->setAlignment(h | Qt::AlignTop);
}

std::string Label::ToolTipText() const { return Widget()->toolTip().toStdString(); }

void Label::SetToolTipText(const std::string& text) { Widget()->setToolTip(QString::fromStdString(text)); }

}  // namespace velnoria::ui
