// Fine tuning: a shift of a few cents on top of the pitch slider's semitones,
// for songs that sit off A440 (old records, tape transfers, bands tuned down).
// It is kept to a tenth of a cent, within +-50 cents (half a semitone: more is
// the pitch slider's work).
//
// Plain C++, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnoria::practice {

inline constexpr double kMaxCents = 50.0;

// `cents` to the nearest tenth, within +-50; not a number gives 0.
double HeldCents(double cents);

// The pitch in semitones that the stream and a saved file are given: the
// slider's semitones and the fine tuning on top.
inline float PitchWithCents(int semitones, double cents) {
    return static_cast<float>(semitones + HeldCents(cents) / 100.0);
}

// Cents as a signed decimal with one place: "+3.1", "-19.8", "+0.0".
std::string CentsText(double cents);

// A signed decimal number of cents written as nothing else ("-19.8", "+3",
// "12.25"), within +-50; nothing for any other text. The value is held to a
// tenth of a cent.
std::optional<double> ParseCents(std::string_view text);

}  // namespace velnoria::practice
