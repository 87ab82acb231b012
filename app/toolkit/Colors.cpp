/*
 * Splits a colour value by its high bit: when set, the low byte picks a palette role, otherwise
 * the three low bytes are the colour itself.
 */
#include "app/toolkit/Colors.h"

namespace velnoria::ui {

QColor ToQColor(std::uint32_t value, const QPalette& palette) {
    if ((value & 0x80000000u) != 0) {
        switch (value & 0xFFu) {
            case 0x05: return palette.color(QPalette::Base);        // window background
            case 0x08: return palette.color(QPalette::Text);        // window text
            case 0x0F: return palette.color(QPalette::Button);      // button face
            case 0x12: return palette.color(QPalette::ButtonText);  // button text
            case 0x0D: return palette.color(QPalette::Highlight);   // selection
            case 0x0E: return palette.color(QPalette::HighlightedText);
            // An index not listed above gets the window colour.
            default: return palette.color(QPalette::Window);
        }
    }
    // Red sits in the lowest byte, so 0x00FF8000 gives red 0, green 128 and blue 255.
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

}  // namespace velnoria::ui
