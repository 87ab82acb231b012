// A check box: a caption and a value, 0 unticked, 1 ticked (2 greyed).
#pragma once

#include <cstdint>
#include <string>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

namespace velnoria::ui {

class CheckBox : public Control {
public:
    // The values a check box holds.
    static constexpr std::int16_t kUnticked = 0;
    static constexpr std::int16_t kTicked = 1;
    static constexpr std::int16_t kGreyed = 2;

    CheckBox(Control& parent, const Twips& rect);

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    std::int16_t Value() const;
    void SetValue(std::int16_t value);

    // Raised whenever the value changes, by the user or by SetValue.
    Event<> OnClick;
};

}  // namespace velnoria::ui
