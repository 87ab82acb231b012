/*
 * Builds the wording of ranges and help from a table entry, so messages and limits come from the
 * same numbers, and parses whole-number texts against those limits. Nothing is kept between calls.
 */
#include "settings/SettingsTable.h"

#include <charconv>

namespace velnoria::settings {

namespace {

// A bound as the user writes it: "-60", "0", "384000".
std::string Number(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer can't run out. No
    // terminator is written, hence the string ends at r.ptr.
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

bool HasRange(const Setting& s) {
    return s.type == SettingType::Slider || s.type == SettingType::Whole || s.type == SettingType::Decimal;
}

}  // namespace

const Setting* SettingOfOption(std::string_view option) {
    for (const Setting& s : kSettings) {
        // A null option has to be skipped first, as comparing with it would read through the null
        // pointer.
        if (s.option != nullptr && option == s.option) return &s;
    }
    return nullptr;
}

std::string RangeWords(const Setting& s) {
    if (!HasRange(s)) return {};
    return Number(s.low) + " to " + Number(s.high);
}

std::string TakesWords(const Setting& s) {
    switch (s.type) {
        case SettingType::Slider:
        case SettingType::Whole: return "a whole number from " + Number(s.low) + " to " + Number(s.high);
        case SettingType::Decimal: return "a decimal number from " + Number(s.low) + " to " + Number(s.high);
        case SettingType::Flag: return "1 or 0";
        case SettingType::Path:
        case SettingType::Part:
        case SettingType::Size:
        case SettingType::Place: return {};
    }
    return {};
}

std::string OptionHelp(const Setting& s) {
    std::string text = s.help;
    if (HasRange(s)) text += ", " + RangeWords(s);
    // For cents this picks "0" over the stored "+0.0".
    const char* byDefault = s.defaultWords != nullptr ? s.defaultWords : s.defaultText;
    if (byDefault != nullptr) text += std::string(" (saved: default ") + byDefault + ")";
    return text;
}

std::optional<int> WholeOf(const Setting& s, std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Requiring the parse to end at the text's end refuses "5x"; from_chars itself takes neither
    // leading blanks nor a plus sign, and reports empty or overflowing text through ec.
    if (ec != std::errc() || end != text.data() + text.size() || v < s.low || v > s.high) return std::nullopt;
    return v;
}

}  // namespace velnoria::settings
