/*
 * Wraps a QGroupBox that is created under the parent's widget and then placed; the caption is
 * stored only as the box's title.
 */
#include "app/toolkit/Frame.h"

#include <QGroupBox>

namespace velnoria::ui {

Frame::Frame(Control& parent, const Twips& rect) : Control(new QGroupBox(parent.Widget())) { Place(rect); }

std::string Frame::Caption() const { return static_cast<QGroupBox*>(Widget())->title().toStdString(); }

void Frame::SetCaption(const std::string& caption) {
    static_cast<QGroupBox*>(Widget())->setTitle(QString::fromStdString(caption));
}

}  // namespace velnoria::ui
