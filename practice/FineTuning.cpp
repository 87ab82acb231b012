#include "practice/FineTuning.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace velnoria::practice {

// Numbers are written and read with std::to_chars and std::from_chars, which
// take no notice of the locale: a point is a point on every desktop.

double HeldCents(double cents) {
    if (!std::isfinite(cents)) return 0.0;
    const double tenth = std::nearbyint(std::fmin(std::fmax(cents, -kMaxCents), kMaxCents) * 10.0) / 10.0;
    return tenth == 0.0 ? 0.0 : tenth;  // no "-0.0"
}

std::string CentsText(double cents) {
    const double held = HeldCents(cents);
    char text[16] = {held < 0 ? '-' : '+'};
    const std::to_chars_result r =
        std::to_chars(text + 1, text + sizeof text, std::abs(held), std::chars_format::fixed, 1);
    return std::string(text, r.ptr);
}

std::optional<double> ParseCents(std::string_view text) {
    // A sign, digits with at most one point among them, and nothing else.
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
    const std::string_view number = text.substr(i);
    bool digit = false, point = false;
    for (char c : number) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return std::nullopt;
    if (negative) value = -value;
    if (!(std::abs(value) <= kMaxCents)) return std::nullopt;
    return HeldCents(value);
}

}  // namespace velnoria::practice
