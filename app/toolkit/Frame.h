// A frame: an etched border around the controls placed in it, with an
// optional caption.
#pragma once

#include <string>

#include "app/toolkit/Control.h"

namespace velnoria::ui {

class Frame : public Control {
public:
    Frame(Control& parent, const Twips& rect);

    std::string Caption() const;
    void SetCaption(const std::string& caption);
};

}  // namespace velnoria::ui
