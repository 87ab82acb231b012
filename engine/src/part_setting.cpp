// The part setting read from and written as text (engine/velnoria/parts.h).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/velnoria/parts.h"

namespace velnoria::engine {

namespace {

// Upper limit for both ends of a band. Range also wants LO at least 0 and below HI, so an accepted
// HI is above 0 and the log2 that PartFilter::gainAt takes of it stays finite.
constexpr float kHighestHz = 96000.0f;

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A plain decimal number, all of `s`.
std::optional<float> Number(std::string_view s) {
    s = Trimmed(s);
    // std::from_chars takes a minus sign but no plus, so a leading plus is dropped here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Parsing stops at the first character that does not fit, so "150Hz" yields 150 with `end`
    // short of the end and is refused. from_chars also reads "inf" and "nan", which isfinite turns
    // away.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// "FROM..TO" with FROM below TO, both within `low` .. `high`.
std::optional<std::pair<float, float>> Range(std::string_view s, float low, float high) {
    // The first ".." splits the text: "-0.3..0.3" gives "-0.3" and "0.3".
    const std::size_t dots = s.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    const std::optional<float> from = Number(s.substr(0, dots));
    const std::optional<float> to = Number(s.substr(dots + 2));
    // Two bounds are enough: with FROM below TO, FROM at least `low` and TO at most `high`, both
    // lie inside. Equal ends are refused.
    if (!from || !to || *from < low || *to > high || !(*from < *to)) return std::nullopt;
    return std::pair{*from, *to};
}

Error Bad(std::string_view item, const char* why) {
    return Error{Failure::BadSetting, "part '" + std::string(item) + "': " + why};
}

// The shortest text that reads back as `v` ("-0.3", "150", "5000").
std::string Text(float v) {
    char buf[32];
    // Adds decimals until the text parses back to the same float: -0.3 gives "-0", which fails,
    // then "-0.3", which matches.
    for (int digits = 0; digits <= 6; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
        if (Number(buf) == v) break;
    }
    return buf;
}

}  // namespace

// Items may come in any order, and the first bad one ends the parse with an error naming it. "off"
// counts only as the whole text; inside a list it is refused as an unknown item.
Result<PartSetting> ParsePartSetting(std::string_view text) {
    PartSetting setting;
    text = Trimmed(text);
    if (text.empty() || text == "off") return setting;
    bool rest = false;
    // Runs once more after the last comma, so "voice-away," ends in an empty item and is refused.
    for (bool last = false; !last;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trimmed(text.substr(0, comma));
        last = comma == std::string_view::npos;
        if (!last) text = text.substr(comma + 1);
        const std::size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        // Without "=", eq + 1 would wrap to 0 and make the whole item its own value.
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (name == "voice-away" && eq == std::string_view::npos) {
            if (setting.voiceAway) return Bad(item, "given twice");
            setting.voiceAway = true;
        } else if ((name == "centre" || name == "center") && eq == std::string_view::npos) {
            if (setting.pan) return Bad(item, "a place in the stereo picture is given twice");
            setting.pan = std::pair{-PartSetting::kCentreHalfWidth, PartSetting::kCentreHalfWidth};
        } else if (name == "pan" && eq != std::string_view::npos) {
            if (setting.pan) return Bad(item, "a place in the stereo picture is given twice");
            setting.pan = Range(value, -1.0f, 1.0f);
            if (!setting.pan) return Bad(item, "expected FROM..TO, from -1 (left) to 1 (right), FROM below TO");
        } else if (name == "band" && eq != std::string_view::npos) {
            if (setting.band) return Bad(item, "given twice");
            setting.band = Range(value, 0.0f, kHighestHz);
            if (!setting.band) return Bad(item, "expected LO..HI in Hz, LO below HI");
        } else if (name == "rest" && eq != std::string_view::npos) {
            // restDb always holds some level, so a flag has to tell a repeat; pan and band show it
            // by being filled.
            if (rest) return Bad(item, "given twice");
            const std::optional<float> db = Number(value);
            // Keeps the gain that gainAt derives between 0.001 (-60 dB) and 1 (0 dB).
            if (!db || *db < -60.0f || *db > 0.0f) return Bad(item, "expected a level from -60 to 0 dB");
            setting.restDb = *db;
            rest = true;
        } else if (item.empty()) {
            return Bad(item, "an empty item");
        } else {
            return Bad(item, "expected voice-away, centre, pan=FROM..TO, band=LO..HI or rest=DB");
        }
    }
    return setting;
}

// Items go out in a fixed order, whatever order they were read in. A setting that is not on
// becomes "off", and its rest level is not written.
std::string PartSettingText(const PartSetting& setting) {
    if (!setting.on()) return "off";
    std::string text;
    const auto add = [&](const std::string& item) { text += (text.empty() ? "" : ",") + item; };
    if (setting.voiceAway) add("voice-away");
    if (setting.pan) {
        // Exact comparison works because parsing "centre" stores these same constants.
        const bool centre = setting.pan->first == -PartSetting::kCentreHalfWidth &&
                            setting.pan->second == PartSetting::kCentreHalfWidth;
        add(centre ? "centre" : "pan=" + Text(setting.pan->first) + ".." + Text(setting.pan->second));
    }
    if (setting.band) add("band=" + Text(setting.band->first) + ".." + Text(setting.band->second));
    if (setting.restDb != PartSetting::kDefaultRestDb) add("rest=" + Text(setting.restDb));
    return text;
}

}  // namespace velnoria::engine
