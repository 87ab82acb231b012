// A dense, music-like test song: what a stretcher meets in a real recording
// (chords, a bass line, percussion, a constant noise floor) rather than a
// lone tone, made the same on every machine from a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnoria::testsupport {

// The song's pulse: 120 beats a minute, four beats a bar.
inline constexpr double kDenseMusicBeatSeconds = 0.5;
inline constexpr int kDenseMusicBeatsPerBar = 4;

// The lowest peak of any whole millisecond of the song (both channels): the
// noise bed alone keeps it above this, so a stretch of digital silence in
// what is played back is never the song's own.
inline constexpr float kDenseMusicFloor = 1e-3f;

// What sounds in one beat of the song.
struct DenseMusicBeat {
    int chordRoot = 0;            // MIDI note of the chord's root, in the bass register
    std::vector<int> chordNotes;  // MIDI notes of the chord voices
};

// `seconds` of stereo (interleaved) music at `sampleRate`:
//  - four or five harmonic chord voices spread across the stereo field, the
//    chord changing on every beat (a major key drawn from `seed`, progressions
//    of its diatonic triads and sevenths, never the same chord twice in a row);
//  - a melody of eighth notes over it;
//  - a bass line on the chord's root, octave and fifth in eighth notes;
//  - a kick (a decaying sine falling from 120 to 50 Hz) on beats 1 and 3, a
//    snare (a noise burst over a 190 Hz tone) on 2 and 4, a hi-hat (high
//    noise) on every eighth;
//  - a quiet noise bed (within +-0.008, about -47 dBFS) under all of it, so
//    that it never falls silent.
// The peak is at most 0.89. The same seed gives the same song; `beats`, when given,
// receives what each beat holds. The notes are tuned to A440 moved by
// `tuningCents` (the drums are not tuned), as a band that tunes down plays.
std::vector<float> MakeDenseMusic(double seconds, int sampleRate, std::uint32_t seed = 1,
                                  std::vector<DenseMusicBeat>* beats = nullptr, double tuningCents = 0.0);

// A cadence in a key, over and over for `seconds`, mono: the chords I, IV, V
// and I (in minor: i, iv, V and i), a second each, of tones with three
// overtones, the root an octave below middle C's octave. `tonic` counts
// semitones up from C (7: G).
std::vector<float> MakeCadence(int tonic, bool minor, double seconds, int sampleRate);

}  // namespace velnoria::testsupport
