// The time read-out on the position slider: position and length as minutes
// and seconds of playing time at the current tempo, "mm:ss / mm:ss".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/frmTempo.h"

namespace velnoria {

namespace {

// Whole seconds of `seconds`, rounded down; outside the range a count of
// seconds can hold, the nearest end of it.
std::int64_t WholeSecondsDown(float seconds) {
    constexpr double kMax = 9.0e18;
    const double down = std::floor(static_cast<double>(seconds));
    if (!(down < kMax)) return static_cast<std::int64_t>(kMax);
    if (!(down > -kMax)) return -static_cast<std::int64_t>(kMax);
    return static_cast<std::int64_t>(down);
}

// "mm:ss", each number with at least two digits; minutes of 100 and more keep
// all their digits.
std::string MinutesAndSeconds(float seconds) {
    const std::int64_t whole = WholeSecondsDown(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return text;
}

}  // namespace

void frmTempo::UpdatePositionLabel() {
    const float ratio = BASS_FX_TempoGetRateRatio(chan);
    if (ratio == 0.0f || std::isnan(ratio)) return;  // the text stays as it is

    // Divided in double precision, kept as single precision.
    const float length = static_cast<float>(static_cast<double>(sldPosition.Max()) /
                                            static_cast<double>(BASS_FX_TempoGetRateRatio(chan)));
    const float position = static_cast<float>(static_cast<double>(sldPosition.Value()) /
                                              static_cast<double>(BASS_FX_TempoGetRateRatio(chan)));

    sldPosition.SetText(MinutesAndSeconds(position) + " / " + MinutesAndSeconds(length));
}

}  // namespace velnoria
