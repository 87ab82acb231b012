/*
 * Turns pitch classes counted from C, a shift in semitones and a tempo into short texts. Keys and
 * chords are moved by the shift, wrapped into one octave, and looked up in a table of twelve
 * names. The key as heard, not the song's own, decides between sharps and flats, so a key and its
 * chords are spelled alike.
 */
#include "practice/MusicNames.h"

#include <cmath>

namespace velnoria::practice {

namespace {

constexpr const char* kSharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr const char* kFlats[12] = {"C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"};
// With no key: the names most often seen on chord charts.
constexpr const char* kPlain[12] = {"C", "C#", "D", "E♭", "E", "F", "F#", "G", "A♭", "A", "B♭", "B"};

// The second modulo brings negative sums back into 0 .. 11, as C++ keeps the sign: C down one is
// -1, then 11, B.
int Up(int pitch, int shift) { return ((pitch + shift) % 12 + 12) % 12; }

// Keys written with flats: F, B♭, E♭, A♭, D♭ and G♭ major; their relative
// minors D, G, C, F, B♭ and E♭.
bool WrittenWithFlats(const analysis::Key& key) {
    // A minor key is spelled as its relative major, three semitones up: D minor, 2, gives 5, F, so
    // flats.
    const int major = key.minor ? Up(key.tonic, 3) : key.tonic;
    return major == 5 || major == 10 || major == 3 || major == 8 || major == 1 || major == 6;
}

}  // namespace

int HeardShift(double pitchSemitones, double cents) {
    return static_cast<int>(std::lround(pitchSemitones + cents / 100.0));
}

std::string KeySymbol(const analysis::Key& key, int shift) {
    const analysis::Key heard{Up(key.tonic, shift), key.minor};
    const auto& names = WrittenWithFlats(heard) ? kFlats : kSharps;
    return std::string(names[heard.tonic]) + (key.minor ? "m" : "");
}

std::string ChordSymbol(const analysis::Chord& chord, int shift, const std::optional<analysis::Key>& key) {
    if (chord.none()) return {};
    const char* const* names = kPlain;
    // The key moves too: a C chord one up is D♭ where G becomes A♭, but C# with no key.
    if (key) names = WrittenWithFlats({Up(key->tonic, shift), key->minor}) ? kFlats : kSharps;
    std::string symbol = names[Up(chord.root, shift)];
    switch (chord.kind) {
        case analysis::ChordKind::Triad: symbol += chord.minor ? "m" : ""; break;
        case analysis::ChordKind::Seventh: symbol += chord.minor ? "m7" : "7"; break;
        case analysis::ChordKind::MajorSeventh: symbol += "maj7"; break;
        case analysis::ChordKind::Diminished: symbol += "dim"; break;
        case analysis::ChordKind::Augmented: symbol += "aug"; break;
        case analysis::ChordKind::SusFour: symbol += "sus4"; break;
        case analysis::ChordKind::HalfDiminished: symbol += "m7b5"; break;
    }
    if (chord.bass >= 0 && chord.bass != chord.root) symbol += std::string("/") + names[Up(chord.bass, shift)];
    return symbol;
}

std::string TempoText(double bpm, int speedPercent) {
    // Written so that NaN, too, counts as no tempo.
    if (!(bpm > 0)) return {};
    const std::string own = std::to_string(std::lround(bpm)) + " BPM";
    if (speedPercent == 100) return own;
    // Scaled before rounding: 95.6 at 200 % reads 96, then 191, not 192.
    return own + " (" + std::to_string(speedPercent) +
           " %: " + std::to_string(std::lround(bpm * speedPercent / 100.0)) + ")";
}

}  // namespace velnoria::practice
