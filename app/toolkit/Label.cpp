/*
 * Draws a single line of plain text and turns a press and release of the mouse into a Click. The
 * caption, alignment and tooltip are kept in the Qt widget, and the nested widget paints from them
 * itself instead of using QLabel's own drawing. It points back to its Label so that the mouse
 * handlers can raise the event there.
 */
#include "app/toolkit/Label.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace velnoria::ui {

class Label::LabelWidget : public QLabel {
public:
    LabelWidget(Label* label, QWidget* parent) : QLabel(parent), label_(label) {}

protected:
    // The text's ink is centred in the label's height, so that a label only
    // as high as its characters still shows them whole, whatever the font's
    // line spacing. Ideographs set the height, so captions sit on one line.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QString t = text();
        const QFontMetrics fm(font());
        const QRect ink = fm.tightBoundingRect(t).united(fm.tightBoundingRect(QStringLiteral("国")));
        // The ink's top is measured from the baseline, so it is normally negative. With ink top
        // -12, ink height 15 and label height 19, the baseline is (19 - 15) / 2 + 12 = 14 and the
        // ink starts at y 2. Ink taller than the label starts at y 0 and loses its bottom instead.
        const int baseline = ink.height() <= height() ? (height() - ink.height()) / 2 - ink.top() : -ink.top();
        const int w = fm.horizontalAdvance(t);
        int x = 0;
        if (alignment() & Qt::AlignHCenter) x = (width() - w) / 2;
        if (alignment() & Qt::AlignRight) x = width() - w;
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(x, baseline, t);
    }

    void mousePressEvent(QMouseEvent* e) override {
        pressed_ = true;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A release outside the label cancels the click. The flag is cleared before the event is
        // raised, so a handler finds the press already finished.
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
