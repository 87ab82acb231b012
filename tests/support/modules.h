// Tracker modules built byte by byte: a tiny song with one looped
// single-cycle sample and one note, whose length and pitch are known in
// advance. The note starts on row 0 and sounds to the end: MOD, S3M and MTM
// play it on a left and a right channel, XM and IT on one centred channel.
// The song ends after its last row, or jumps back to its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnoria::testsupport {

enum class ModuleFormat {
    Mod,  // ProTracker "M.K.", 4 channels
    S3m,  // Scream Tracker 3
    Xm,   // FastTracker 2
    It,   // Impulse Tracker (sample mode)
    Mtm,  // MultiTracker
};

inline constexpr ModuleFormat kAllModuleFormats[] = {
    ModuleFormat::Mod, ModuleFormat::S3m, ModuleFormat::Xm, ModuleFormat::It, ModuleFormat::Mtm,
};

enum class Waveform { Square, Sine };

struct ModuleSong {
    int semitone = 0;  // the note, in semitones from the base note (see kBaseRate)
    int rows = 16;     // rows played, 1 to 64
    int speed = 6;     // ticks per row, 1 to 31
    int tempo = 125;   // beats per minute, 32 to 255
    Waveform waveform = Waveform::Square;
    bool sixteenBit = false;   // 16-bit sample: S3M, XM and IT only
    bool loopForever = false;  // the last row jumps back to the first order
    // IT only: a tempo slide from row 0 (T0x, down by x a tick, for x < 0;
    // T1x, up, for x > 0; -15 to 15). libopenmpt renders such a song a few
    // ticks shorter (down) or longer (up) than the length it states.
    int tempoSlide = 0;
};

// Frames in the sample's one cycle.
inline constexpr int kCycleFrames = 32;
// Playback rate of the sample at the base note: C-4 in S3M and XM, C-5 in
// IT, note 24 in MTM. The MOD base note C-2 (period 428) plays at 8287 Hz.
inline constexpr double kBaseRate = 8363.0;

// The type libopenmpt reports for the format ("mod", "s3m", "xm", "it", "mtm").
const char* ModuleTypeName(ModuleFormat format);
// File name extension including the dot.
const char* ModuleExtension(ModuleFormat format);

// Lowest and highest semitone the format can play.
int LowestSemitone(ModuleFormat format);
int HighestSemitone(ModuleFormat format);

// The module's bytes. Throws std::invalid_argument when a parameter is out
// of range for the format.
std::vector<std::uint8_t> MakeModule(ModuleFormat format, const ModuleSong& song);
// Writes MakeModule(format, song) to `path`.
void WriteModule(const std::string& path, ModuleFormat format, const ModuleSong& song);

// One pass through the song: rows x speed x 2.5 / tempo seconds.
double SongSeconds(const ModuleSong& song);
// Pitch in Hz at which libopenmpt plays the note: MOD from the ProTracker
// period table and the Amiga PAL clock, S3M and MTM from Scream Tracker's
// period table (both up to a few cents off equal temperament, more in the
// top octave), XM exactly, IT with the rate rounded down to a whole Hz.
double NoteFrequency(ModuleFormat format, const ModuleSong& song);

}  // namespace velnoria::testsupport
