// Turning the window description's colour values into Qt colours.
#pragma once

#include <cstdint>

#include <QColor>
#include <QPalette>

namespace velnoria::ui {

// The colour that `value` stands for: a system colour (high bit set) is taken
// from `palette`, a plain colour is 0x00BBGGRR.
QColor ToQColor(std::uint32_t value, const QPalette& palette);

}  // namespace velnoria::ui
