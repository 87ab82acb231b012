// A label: a caption, its alignment, a tooltip, and a Click event.
#pragma once

#include <string>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

namespace velnoria::ui {

enum class Alignment { Left, Right, Center };

class Label : public Control {
public:
    Label(Control& parent, const Twips& rect);

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    Alignment TextAlignment() const { return alignment_; }
    void SetAlignment(Alignment alignment);

    // Shown when the pointer rests on the label.
    std::string ToolTipText() const;
    void SetToolTipText(const std::string& text);

    // Raised when a mouse button is pressed and released on the label.
    Event<> OnClick;

private:
    class LabelWidget;
    Alignment alignment_ = Alignment::Left;
};

}  // namespace velnoria::ui
