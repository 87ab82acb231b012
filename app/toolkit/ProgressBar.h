// A horizontal progress bar with single-precision minimum, maximum and value.
#pragma once

#include "app/toolkit/Control.h"

namespace velnoria::ui {

class ProgressBar : public Control {
public:
    ProgressBar(Control& parent, const Twips& rect);

    float Min() const { return min_; }
    void SetMin(float min);
    float Max() const { return max_; }
    void SetMax(float max);
    // A value outside the range is brought to its nearest end.
    float Value() const { return value_; }
    void SetValue(float value);

private:
    void Repaint();

    float min_ = 0.0f;
    float max_ = 100.0f;
    float value_ = 0.0f;
};

}  // namespace velnoria::ui
