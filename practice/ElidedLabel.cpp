/*
 * Keeps the whole text and derives the shown, shortened copy from it again on each new text and
 * each resize.
 */
#include "practice/ElidedLabel.h"

#include <QFontMetrics>

namespace velnoria::practice {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Ignored keeps the text's own width out of the layout, so a long text cannot widen the panel.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(20);
}

void ElidedLabel::setWholeText(const QString& text) {
    whole_ = text;
    setToolTip(text);
    fit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit() {
    const int room = contentsRect().width() - 2 * margin() - std::max(indent(), 0);
    setText(fontMetrics().elidedText(whole_, Qt::ElideRight, std::max(room, 0)));
}

}  // namespace velnoria::practice
