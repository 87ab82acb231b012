/*
 * Converts slider values and song paths to and from their stored texts, and checks that a path
 * names a regular file. The functions share no state and report no errors apart: unreadable input
 * comes back as a number in range, as the unchanged value or as false.
 */
#include "settings/SettingsValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "settings/PrivateProfile.h"

namespace velnoria::settings {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t SliderValueFromText(std::string_view text, std::int32_t minValue, std::int32_t maxValue) {
    // std::clamp needs its bounds in order.
    if (minValue > maxValue) std::swap(minValue, maxValue);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The whole part saturates far beyond any 32-bit value; the clamp below
    // brings it back.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    std::int64_t whole = 0;
    bool anyDigit = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        anyDigit = true;
        // Capping at every digit keeps the product far inside 64 bits, however long the text is.
        whole = std::min(kSaturated, whole * 10 + (text[i] - '0'));
    }
    // Round half to even from the fraction's digits, without floating point.
    enum { kBelowHalf, kHalf, kAboveHalf } fraction = kBelowHalf;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (i < text.size() && IsDigit(text[i])) {
            anyDigit = true;
            const char first = text[i++];
            bool restNonZero = false;
            // Past the first digit it only matters whether anything is non-zero: "0.5000" is a
            // half, "0.5001" is above it.
            for (; i < text.size() && IsDigit(text[i]); ++i) restNonZero = restNonZero || text[i] != '0';
            if (first > '5' || (first == '5' && restNonZero)) {
                fraction = kAboveHalf;
            } else if (first == '5') {
                fraction = kHalf;
            }
        }
    }
    // Zero is clamped too, since a range need not contain it.
    if (!anyDigit) return std::clamp<std::int32_t>(0, minValue, maxValue);
    // Rounding happens before the sign is applied, so both signs round alike: "-5.5" has whole 5,
    // which is odd, and gives -6; "-6.5" stays at 6 and gives -6.
    if (fraction == kAboveHalf || (fraction == kHalf && whole % 2 != 0)) whole = std::min(kSaturated, whole + 1);
    const std::int64_t n = negative ? -whole : whole;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, minValue, maxValue));
}

std::string SliderValueText(std::int32_t value) { return std::to_string(value); }

std::string StoredSongPath(const std::string& path) {
    if (IsWellFormedUtf8(path)) return path;
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        // A plain char may be negative, which would spoil the comparison and the index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        // Escaping "%" keeps a name containing "%41" from being decoded to "A"; it is stored as
        // "%2541".
        if (byte >= 0x80 || c == '%') {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        } else {
            url += c;
        }
    }
    return url;
}

std::string SongPathOfStored(const std::string& value) {
    std::string_view rest = value;
    if (!rest.starts_with("file://")) return value;
    rest.remove_prefix(7);
    // Nine characters, not ten: the slash after the host begins the path.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return value;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An incomplete or non-hex escape is kept as plain text. "%83" becomes 8 * 16 + 3 = 131, a
        // single byte.
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

bool FileExists(const std::string& path) {
    // stat() would stop at an embedded NUL, which a "%00" escape can produce, and check a shorter
    // path instead.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velnoria::settings
