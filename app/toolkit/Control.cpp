/*
 * Forwards each property to the owned Qt widget, which holds the state, so nothing here can get
 * out of step with it.
 */
#include "app/toolkit/Control.h"

#include <QWidget>

namespace velnoria::ui {

Control::Control(QWidget* widget) : widget_(widget) {}

// Qt deletes a widget's children with it, so contained controls must go first or their pointers
// would dangle here.
Control::~Control() { delete widget_; }

// The control's own flag, whatever its container's state.
bool Control::Enabled() const { return !widget_->testAttribute(Qt::WA_ForceDisabled); }

void Control::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }

bool Control::Visible() const { return !widget_->isHidden(); }

void Control::SetVisible(bool visible) { widget_->setVisible(visible); }

void Control::Place(const Twips& rect) {
    // Integer division drops part pixels: a width of 1000 twips becomes 66 pixels.
    widget_->setGeometry(rect.left / kTwipsPerPixel, rect.top / kTwipsPerPixel, rect.width / kTwipsPerPixel,
                         rect.height / kTwipsPerPixel);
}

}  // namespace velnoria::ui
