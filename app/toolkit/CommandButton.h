// A command button with a caption, an enabled state and a background colour.
// In graphical style the button shows its background colour; the colour reads
// back exactly as it was set (kButtonFace at creation).
#pragma once

#include <cstdint>
#include <string>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

namespace velnoria::ui {

class CommandButton : public Control {
public:
    CommandButton(Control& parent, const Twips& rect);

    // "&" marks the access key, as in the window description; "&&" shows one "&".
    std::string Caption() const;
    void SetCaption(const std::string& caption);

    bool Graphical() const { return graphical_; }
    void SetGraphical(bool graphical);

    std::uint32_t BackColor() const { return backColor_; }
    void SetBackColor(std::uint32_t color);

    // Raised by a mouse click, or by the space key while the button has the focus.
    Event<> OnClick;

private:
    void Repaint();

    bool graphical_ = false;
    std::uint32_t backColor_ = kButtonFace;
};

}  // namespace velnoria::ui
