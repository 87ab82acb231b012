// The song's music named as musicians write it, for what is heard: chords
// (C, Am, F#m, B♭), the key (G, Em) and the tempo, moved with the pitch
// heard and the speed.
#pragma once

#include <optional>
#include <string>

#include "analysis/chords.h"
#include "analysis/key.h"

namespace velnoria::practice {

// Semitones the song is heard above its own pitch: the pitch slider and the
// fine tuning in cents, to the nearest semitone.
int HeardShift(double pitchSemitones, double cents);

// The key `shift` semitones up: "G", "Em", "B♭", "F#m".
std::string KeySymbol(const analysis::Key& key, int shift);

// The chord `shift` semitones up, in the key's spelling (flats in the keys
// written with flats; with no key, sharps but for E♭, A♭ and B♭): "C", "Am",
// "F#m", "B♭", "G7", "Cmaj7", "Am7", "Bdim", "Caug", "Dsus4", "C/E". Empty
// for no chord.
std::string ChordSymbol(const analysis::Chord& chord, int shift, const std::optional<analysis::Key>& key);

// The tempo, and at another speed what it is heard at: "96 BPM" at normal
// speed, "96 BPM (70 %: 67)" at 70 %. Empty for no tempo.
std::string TempoText(double bpm, int speedPercent);

}  // namespace velnoria::practice
