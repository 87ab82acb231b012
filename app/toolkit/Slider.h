// A horizontal slider with a signed 32-bit minimum, maximum and value, and a
// tip text that it shows beside its thumb while the thumb is dragged.
//
// Events:
//   OnScroll     the user moved the value: dragging the thumb (raised at each
//                step of the drag), arrow and page keys, clicks on the track,
//                the mouse wheel. Values set by the program do not raise it.
//   OnChange     the value changed: by SetValue, by a range change that moved
//                it, or by the user; a drag raises it once, when the thumb is
//                released at a new value.
//   OnMouseDown  a mouse button went down on the slider, before the slider
//                acts on it; OnMouseUp  it came up, after the slider acted.
//                Both get the button (1 left, 2 right, 4 middle), the shift
//                state and the pointer position in pixels.
#pragma once

#include <cstdint>
#include <string>

#include "app/toolkit/Control.h"
#include "app/toolkit/Event.h"

namespace velnoria::ui {

class Slider : public Control {
public:
    Slider(Control& parent, const Twips& rect);

    std::int32_t Min() const;
    void SetMin(std::int32_t min);
    std::int32_t Max() const;
    void SetMax(std::int32_t max);
    // Values outside the range are brought to its nearest end.
    std::int32_t Value() const;
    void SetValue(std::int32_t value);

    std::int32_t SmallChange() const;
    std::int32_t LargeChange() const;

    // The tip text; an empty text shows no tip.
    std::string Text() const { return text_; }
    void SetText(const std::string& text);
    // Whether the tip is on screen now.
    bool TipShown() const;

    Event<> OnScroll;
    Event<> OnChange;
    Event<std::int16_t, std::int16_t, float, float> OnMouseDown;
    Event<std::int16_t, std::int16_t, float, float> OnMouseUp;

private:
    class SliderWidget;
    friend class SliderWidget;

    void ValueChanged();
    void DragStarted();
    void DragEnded();
    void ShowTip();

    std::string text_;
    bool settingValue_ = false;
    std::int32_t valueAtDragStart_ = 0;
};

}  // namespace velnoria::ui
