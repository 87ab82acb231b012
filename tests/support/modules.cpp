#include "tests/support/modules.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "tests/support/audio_files.h"

namespace velnoria::testsupport {

namespace {

// ProTracker periods of C-1 to B-3, finetune 0.
constexpr int kModPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};
// Index of the base note C-2 in kModPeriods. B-3 is left out: players
// disagree on its period.
constexpr int kModBaseIndex = 12;
constexpr int kModHighestIndex = 34;
// Scream Tracker's periods of one octave, as S3M plays them; MTM plays the
// same with the ProTracker value for B.
constexpr int kS3mPeriods[12] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907};
constexpr int kMtmPeriodB = 906;
// Half the Amiga PAL colour clock: the sample rate of period 1.
constexpr double kAmigaPalClock = 3546895.0;

// Effect numbers shared by MOD and MTM.
constexpr int kModJump = 0xB, kModBreak = 0xD, kModSpeed = 0xF;
// Effect letters of S3M and IT as numbers (A = 1).
constexpr int kLetterJump = 2, kLetterBreak = 3, kLetterTempo = 20;
// XM effect numbers.
constexpr int kXmJump = 0xB;

class Bytes {
public:
    void U8(int v) { data_.push_back(static_cast<std::uint8_t>(v)); }
    void Le16(unsigned v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void Le32(std::uint32_t v) {
        Le16(v & 0xFFFF);
        Le16(v >> 16);
    }
    void Be16(unsigned v) {
        U8((v >> 8) & 0xFF);
        U8(v & 0xFF);
    }
    // `text` padded with zeros (or cut) to `length` bytes.
    void Text(const std::string& text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) U8(i < text.size() ? text[i] : 0);
    }
    void Zeros(std::size_t count) { data_.insert(data_.end(), count, 0); }
    void PadTo(std::size_t alignment) {
        while (data_.size() % alignment != 0) U8(0);
    }
    void Append(const std::vector<std::uint8_t>& more) { data_.insert(data_.end(), more.begin(), more.end()); }
    void PatchLe16(std::size_t at, unsigned v) {
        data_.at(at) = v & 0xFF;
        data_.at(at + 1) = (v >> 8) & 0xFF;
    }
    void PatchLe32(std::size_t at, std::uint32_t v) {
        PatchLe16(at, v & 0xFFFF);
        PatchLe16(at + 2, v >> 16);
    }
    std::size_t Size() const { return data_.size(); }
    std::vector<std::uint8_t> Take() { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
};

// One cycle of the waveform as signed values at three quarters of full scale.
std::vector<int> Cycle(Waveform waveform, bool sixteenBit) {
    const double peak = sixteenBit ? 24576.0 : 96.0;
    std::vector<int> cycle(kCycleFrames);
    for (int i = 0; i < kCycleFrames; ++i) {
        if (waveform == Waveform::Square) {
            cycle[i] = static_cast<int>(i < kCycleFrames / 2 ? peak : -peak);
        } else {
            cycle[i] = static_cast<int>(std::lround(peak * std::sin(2.0 * std::numbers::pi * i / kCycleFrames)));
        }
    }
    return cycle;
}

// Sample bytes: 8-bit or little-endian 16-bit, signed or offset by half the
// range (unsigned), or as the running differences XM stores.
enum class Coding { Signed, Unsigned, Delta };
std::vector<std::uint8_t> SampleBytes(const ModuleSong& song, Coding coding) {
    const std::vector<int> cycle = Cycle(song.waveform, song.sixteenBit);
    Bytes out;
    int previous = 0;
    for (int value : cycle) {
        int stored = value;
        if (coding == Coding::Unsigned) stored = value + (song.sixteenBit ? 32768 : 128);
        if (coding == Coding::Delta) stored = value - previous;
        previous = value;
        if (song.sixteenBit) {
            out.Le16(static_cast<unsigned>(stored) & 0xFFFF);
        } else {
            out.U8(stored & 0xFF);
        }
    }
    return out.Take();
}

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

void CheckSong(ModuleFormat format, const ModuleSong& song) {
    Check(song.rows >= 1 && song.rows <= 64, "rows must be 1 to 64");
    Check(song.speed >= 1 && song.speed <= 31, "speed must be 1 to 31");
    Check(song.tempo >= 32 && song.tempo <= 255, "tempo must be 32 to 255");
    Check(song.semitone >= LowestSemitone(format) && song.semitone <= HighestSemitone(format),
          std::string("semitone out of range for ") + ModuleTypeName(format));
    Check(!song.sixteenBit || (format != ModuleFormat::Mod && format != ModuleFormat::Mtm),
          std::string(ModuleTypeName(format)) + " samples are 8-bit only");
    Check(song.tempoSlide == 0 || format == ModuleFormat::It, "a tempo slide is for IT only");
    Check(song.tempoSlide >= -15 && song.tempoSlide <= 15, "tempo slide must be -15 to 15");
}

int SampleBytesPerFrame(const ModuleSong& song) { return song.sixteenBit ? 2 : 1; }

// ---- ProTracker MOD ----------------------------------------------------

std::vector<std::uint8_t> MakeMod(const ModuleSong& song) {
    Bytes out;
    out.Text("velnoria test", 20);
    // Sample 1, then 30 empty ones. Lengths count 16-bit words, big-endian.
    out.Text("single cycle", 22);
    out.Be16(kCycleFrames / 2);
    out.U8(0);                   // finetune
    out.U8(64);                  // volume
    out.Be16(0);                 // loop start
    out.Be16(kCycleFrames / 2);  // loop length
    for (int i = 1; i < 31; ++i) {
        out.Zeros(22 + 2 + 1 + 1 + 2);
        out.Be16(1);  // a loop length of one word means no loop
    }
    out.U8(1);       // orders in the song
    out.U8(0);       // restart order
    out.Zeros(128);  // order list: pattern 0
    out.Text("M.K.", 4);

    // Pattern 0: 64 rows of 4 channels. The note plays on channels 1 (left)
    // and 2 (right); channel 3 ends or loops the song.
    const int period = kModPeriods[kModBaseIndex + song.semitone];
    auto cell = [&](int sample, int cellPeriod, int effect, int parameter) {
        out.U8((sample & 0xF0) | ((cellPeriod >> 8) & 0x0F));
        out.U8(cellPeriod & 0xFF);
        out.U8(((sample & 0x0F) << 4) | (effect & 0x0F));
        out.U8(parameter);
    };
    for (int row = 0; row < 64; ++row) {
        if (row == 0) {
            cell(1, period, kModSpeed, song.speed);
            cell(1, period, kModSpeed, song.tempo);
        } else {
            cell(0, 0, 0, 0);
            cell(0, 0, 0, 0);
        }
        if (row == song.rows - 1) {
            cell(0, 0, song.loopForever ? kModJump : kModBreak, 0);
        } else {
            cell(0, 0, 0, 0);
        }
        cell(0, 0, 0, 0);
    }
    out.Append(SampleBytes(song, Coding::Signed));
    return out.Take();
}

// ---- Scream Tracker 3 S3M ----------------------------------------------

std::vector<std::uint8_t> MakeS3m(const ModuleSong& song) {
    Bytes out;
    out.Text("velnoria test", 28);
    out.U8(0x1A);
    out.U8(16);  // type: ST3 module
    out.Zeros(2);
    out.Le16(2);       // orders (even)
    out.Le16(1);       // instruments
    out.Le16(1);       // patterns
    out.Le16(0);       // flags
    out.Le16(0x1320);  // made with ST 3.20
    out.Le16(2);       // samples are unsigned
    out.Text("SCRM", 4);
    out.U8(64);          // global volume
    out.U8(song.speed);  // initial speed
    out.U8(song.tempo);  // initial tempo
    out.U8(0x80 | 48);   // stereo, master volume 48
    out.U8(0);           // ultra click removal
    out.U8(0);           // no default panning table
    out.Zeros(8);
    out.Le16(0);  // no special data
    // Channel settings: left 1, right 1, the rest unused.
    out.U8(0);
    out.U8(8);
    for (int i = 2; i < 32; ++i) out.U8(255);
    out.U8(0);    // order 0: pattern 0
    out.U8(255);  // end of song
    const std::size_t instrumentPointer = out.Size();
    out.Le16(0);
    const std::size_t patternPointer = out.Size();
    out.Le16(0);
    out.PadTo(16);

    // Instrument 1: a looped sample, data placed after the pattern.
    out.PatchLe16(instrumentPointer, static_cast<unsigned>(out.Size() / 16));
    const std::size_t instrument = out.Size();
    out.U8(1);  // sample instrument
    out.Text("cycle.smp", 12);
    out.Zeros(3);            // sample data pointer, patched below
    out.Le32(kCycleFrames);  // length
    out.Le32(0);             // loop begin
    out.Le32(kCycleFrames);  // loop end
    out.U8(64);              // volume
    out.U8(0);
    out.U8(0);                                        // not packed
    out.U8(1 | (song.sixteenBit ? 4 : 0));            // looped, 8 or 16 bit
    out.Le32(static_cast<std::uint32_t>(kBaseRate));  // C-4 speed
    out.Zeros(12);
    out.Text("single cycle", 28);
    out.Text("SCRS", 4);
    out.PadTo(16);

    // Pattern 0, packed: the note on both channels at row 0, and the
    // ending or looping command on channel 0 at the last row.
    out.PatchLe16(patternPointer, static_cast<unsigned>(out.Size() / 16));
    const std::size_t pattern = out.Size();
    out.Le16(0);  // packed length, patched below
    const int note = 48 + song.semitone;
    const int noteByte = ((note / 12) << 4) | (note % 12);
    for (int row = 0; row < 64; ++row) {
        const bool command = row == song.rows - 1;
        if (row == 0) {
            out.U8(0x20 | (command ? 0x80 : 0) | 0);
            out.U8(noteByte);
            out.U8(1);
            if (command) {
                out.U8(song.loopForever ? kLetterJump : kLetterBreak);
                out.U8(0);
            }
            out.U8(0x20 | 1);
            out.U8(noteByte);
            out.U8(1);
        } else if (command) {
            out.U8(0x80 | 0);
            out.U8(song.loopForever ? kLetterJump : kLetterBreak);
            out.U8(0);
        }
        out.U8(0);  // end of row
    }
    out.PatchLe16(pattern, static_cast<unsigned>(out.Size() - pattern));
    out.PadTo(16);

    const std::size_t samplePointer = out.Size() / 16;
    std::vector<std::uint8_t> bytes = out.Take();
    bytes[instrument + 13] = static_cast<std::uint8_t>(samplePointer >> 16);
    bytes[instrument + 14] = static_cast<std::uint8_t>(samplePointer & 0xFF);
    bytes[instrument + 15] = static_cast<std::uint8_t>((samplePointer >> 8) & 0xFF);
    const std::vector<std::uint8_t> sample = SampleBytes(song, Coding::Unsigned);
    bytes.insert(bytes.end(), sample.begin(), sample.end());
    return bytes;
}

// ---- FastTracker 2 XM ------------------------------------------------------

std::vector<std::uint8_t> MakeXm(const ModuleSong& song) {
    Bytes out;
    out.Text("Extended Module: ", 17);
    out.Text("velnoria test", 20);
    out.U8(0x1A);
    out.Text("velnoria", 20);
    out.Le16(0x0104);
    out.Le32(276);  // header size from here on
    out.Le16(1);    // song length in orders
    out.Le16(0);    // restart order
    out.Le16(2);    // channels
    out.Le16(1);    // patterns
    out.Le16(1);    // instruments
    out.Le16(1);    // linear frequency table
    out.Le16(song.speed);
    out.Le16(song.tempo);
    out.Zeros(256);  // order list: pattern 0

    // Pattern 0 has exactly the rows played. Channel 0 plays the note;
    // channel 1 carries the jump of a looping song.
    Bytes cells;
    for (int row = 0; row < song.rows; ++row) {
        if (row == 0) {
            cells.U8(0x80 | 0x01 | 0x02);  // note and instrument follow
            cells.U8(49 + song.semitone);
            cells.U8(1);
        } else {
            cells.U8(0x80);
        }
        if (song.loopForever && row == song.rows - 1) {
            cells.U8(0x80 | 0x08 | 0x10);  // effect and parameter follow
            cells.U8(kXmJump);
            cells.U8(0);
        } else {
            cells.U8(0x80);
        }
    }
    const std::vector<std::uint8_t> packed = cells.Take();
    out.Le32(9);  // pattern header size
    out.U8(0);    // packing type
    out.Le16(song.rows);
    out.Le16(static_cast<unsigned>(packed.size()));
    out.Append(packed);

    // Instrument 1 with one sample and no envelopes.
    out.Le32(263);
    out.Text("single cycle", 22);
    out.U8(0);
    out.Le16(1);               // samples
    out.Le32(40);              // sample header size
    out.Zeros(96 + 48 + 48);   // keymap to sample 1, envelope points
    out.Zeros(2 + 6 + 2 + 4);  // point counts, sustain and loops, types, vibrato
    out.Le16(0);               // fadeout
    out.Zeros(22);             // reserved

    const auto lengthBytes = static_cast<std::uint32_t>(kCycleFrames * SampleBytesPerFrame(song));
    out.Le32(lengthBytes);
    out.Le32(0);                               // loop start
    out.Le32(lengthBytes);                     // loop length
    out.U8(64);                                // volume
    out.U8(0);                                 // finetune
    out.U8(1 | (song.sixteenBit ? 0x10 : 0));  // forward loop, 8 or 16 bit
    out.U8(128);                               // panning: centre
    out.U8(0);                                 // relative note
    out.U8(0);
    out.Text("single cycle", 22);
    out.Append(SampleBytes(song, Coding::Delta));
    return out.Take();
}

// ---- Impulse Tracker IT ------------------------------------------------

std::vector<std::uint8_t> MakeIt(const ModuleSong& song) {
    Bytes out;
    out.Text("IMPM", 4);
    out.Text("velnoria test", 26);
    out.Le16(0x1004);       // pattern row highlights
    out.Le16(2);            // orders
    out.Le16(0);            // instruments: samples are played directly
    out.Le16(1);            // samples
    out.Le16(1);            // patterns
    out.Le16(0x0214);       // made with
    out.Le16(0x0214);       // compatible with
    out.Le16(0x01 | 0x08);  // stereo, linear slides
    out.Le16(0);            // special
    out.U8(128);            // global volume
    out.U8(48);             // mix volume
    out.U8(song.speed);
    out.U8(song.tempo);
    out.U8(128);  // panning separation
    out.U8(0);    // pitch wheel depth
    out.Le16(0);  // message length
    out.Le32(0);  // message offset
    out.Le32(0);
    out.U8(32);                                     // channel 1 panned centre
    for (int i = 1; i < 64; ++i) out.U8(32 | 128);  // the rest disabled
    for (int i = 0; i < 64; ++i) out.U8(64);        // channel volumes
    out.U8(0);                                      // order 0: pattern 0
    out.U8(255);                                    // end of song
    const std::size_t sampleOffset = out.Size();
    out.Le32(0);
    const std::size_t patternOffset = out.Size();
    out.Le32(0);
    out.PadTo(16);

    out.PatchLe32(sampleOffset, static_cast<std::uint32_t>(out.Size()));
    const std::size_t sample = out.Size();
    out.Text("IMPS", 4);
    out.Text("cycle.smp", 12);
    out.U8(0);
    out.U8(64);                                          // global volume
    out.U8(0x01 | 0x10 | (song.sixteenBit ? 0x02 : 0));  // present, looped, 8 or 16 bit
    out.U8(64);                                          // volume
    out.Text("single cycle", 26);
    out.U8(0x01);                                     // signed samples
    out.U8(32);                                       // default pan, not applied
    out.Le32(kCycleFrames);                           // length
    out.Le32(0);                                      // loop begin
    out.Le32(kCycleFrames);                           // loop end
    out.Le32(static_cast<std::uint32_t>(kBaseRate));  // C-5 speed
    out.Le32(0);
    out.Le32(0);   // sustain loop
    out.Le32(0);   // sample data offset, patched below
    out.Zeros(4);  // vibrato

    out.PatchLe32(patternOffset, static_cast<std::uint32_t>(out.Size()));
    Bytes cells;
    const int command = song.loopForever ? kLetterJump : kLetterBreak;
    for (int row = 0; row < 64; ++row) {
        const bool last = row == song.rows - 1;
        const bool slide = row == 0 && song.tempoSlide != 0 && !last;
        if (row == 0 || last) {
            cells.U8(0x80 | 1);  // channel 1, mask follows
            cells.U8((row == 0 ? 0x01 | 0x02 : 0) | (last || slide ? 0x08 : 0));
            if (row == 0) {
                cells.U8(60 + song.semitone);
                cells.U8(1);
            }
            if (last) {
                cells.U8(command);
                cells.U8(0);
            } else if (slide) {
                cells.U8(kLetterTempo);
                cells.U8(song.tempoSlide < 0 ? -song.tempoSlide : 0x10 | song.tempoSlide);
            }
        }
        cells.U8(0);  // end of row
    }
    const std::vector<std::uint8_t> packed = cells.Take();
    out.Le16(static_cast<unsigned>(packed.size()));
    out.Le16(64);  // rows
    out.Zeros(4);
    out.Append(packed);

    out.PatchLe32(sample + 72, static_cast<std::uint32_t>(out.Size()));
    out.Append(SampleBytes(song, Coding::Signed));
    return out.Take();
}

// ---- MultiTracker MTM --------------------------------------------------

std::vector<std::uint8_t> MakeMtm(const ModuleSong& song) {
    constexpr int kRowsPerTrack = 64;
    Bytes out;
    out.Text("MTM", 3);
    out.U8(0x10);  // version 1.0
    out.Text("velnoria test", 20);
    out.Le16(3);  // tracks saved
    out.U8(0);    // last pattern
    out.U8(0);    // last order
    out.Le16(0);  // comment length
    out.U8(1);    // samples
    out.U8(0);
    out.U8(kRowsPerTrack);
    out.U8(3);   // channels
    out.U8(0);   // channel 1 left
    out.U8(15);  // channel 2 right
    for (int i = 2; i < 32; ++i) out.U8(8);
    // MTM loop ends are read as the last byte of the loop, not the one
    // after it, so the sample carries the cycle plus its first byte again
    // and the loop covers exactly one cycle.
    out.Text("single cycle", 22);
    out.Le32(kCycleFrames + 1);  // length in bytes
    out.Le32(0);                 // loop start
    out.Le32(kCycleFrames + 1);  // loop end
    out.U8(0);                   // finetune
    out.U8(64);                  // volume
    out.U8(0);                   // 8-bit
    out.Zeros(128);              // order list: pattern 0

    // Tracks 1 and 2 play the note and set speed and tempo; track 3 ends
    // or loops the song.
    const int note = 24 + song.semitone;
    auto cell = [&](int cellNote, int sample, int effect, int parameter) {
        out.U8((cellNote << 2) | ((sample >> 4) & 0x03));
        out.U8(((sample & 0x0F) << 4) | (effect & 0x0F));
        out.U8(parameter);
    };
    for (int track = 1; track <= 3; ++track) {
        for (int row = 0; row < kRowsPerTrack; ++row) {
            if (track < 3 && row == 0) {
                cell(note, 1, kModSpeed, track == 1 ? song.speed : song.tempo);
            } else if (track == 3 && row == song.rows - 1) {
                cell(0, 0, song.loopForever ? kModJump : kModBreak, 0);
            } else {
                cell(0, 0, 0, 0);
            }
        }
    }
    // Pattern 0: tracks 1, 2 and 3 on channels 1 to 3.
    out.Le16(1);
    out.Le16(2);
    out.Le16(3);
    out.Zeros(29 * 2);
    out.Append(SampleBytes(song, Coding::Unsigned));
    out.U8(SampleBytes(song, Coding::Unsigned)[0]);
    return out.Take();
}

}  // namespace

const char* ModuleTypeName(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::Mod: return "mod";
        case ModuleFormat::S3m: return "s3m";
        case ModuleFormat::Xm: return "xm";
        case ModuleFormat::It: return "it";
        case ModuleFormat::Mtm: return "mtm";
    }
    return "?";
}

const char* ModuleExtension(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::Mod: return ".mod";
        case ModuleFormat::S3m: return ".s3m";
        case ModuleFormat::Xm: return ".xm";
        case ModuleFormat::It: return ".it";
        case ModuleFormat::Mtm: return ".mtm";
    }
    return "";
}

int LowestSemitone(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::Mod: return -kModBaseIndex;
        case ModuleFormat::S3m: return -48;
        case ModuleFormat::Xm: return -48;
        case ModuleFormat::It: return -60;
        case ModuleFormat::Mtm: return -23;
    }
    return 0;
}

int HighestSemitone(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::Mod: return kModHighestIndex - kModBaseIndex;
        case ModuleFormat::S3m: return 47;
        case ModuleFormat::Xm: return 47;
        case ModuleFormat::It: return 59;
        case ModuleFormat::Mtm: return 39;
    }
    return 0;
}

std::vector<std::uint8_t> MakeModule(ModuleFormat format, const ModuleSong& song) {
    CheckSong(format, song);
    switch (format) {
        case ModuleFormat::Mod: return MakeMod(song);
        case ModuleFormat::S3m: return MakeS3m(song);
        case ModuleFormat::Xm: return MakeXm(song);
        case ModuleFormat::It: return MakeIt(song);
        case ModuleFormat::Mtm: return MakeMtm(song);
    }
    throw std::invalid_argument("unknown module format");
}

void WriteModule(const std::string& path, ModuleFormat format, const ModuleSong& song) {
    WriteBytes(path, MakeModule(format, song));
}

double SongSeconds(const ModuleSong& song) { return song.rows * song.speed * 2.5 / song.tempo; }

double NoteFrequency(ModuleFormat format, const ModuleSong& song) {
    CheckSong(format, song);
    switch (format) {
        case ModuleFormat::Mod: return kAmigaPalClock / kModPeriods[kModBaseIndex + song.semitone] / kCycleFrames;
        case ModuleFormat::S3m:
        case ModuleFormat::Mtm: {
            // Periods in 1/32 steps of the octave table at C-4, halved per
            // octave and cut to whole steps, so the top octaves sit sharp.
            const int note = 48 + song.semitone;
            const int base = note % 12 == 11 && format == ModuleFormat::Mtm ? kMtmPeriodB : kS3mPeriods[note % 12];
            const int period = (base * 32) >> (note / 12 + 1);
            return kBaseRate * kS3mPeriods[0] / period / kCycleFrames;
        }
        case ModuleFormat::Xm: return kBaseRate * std::pow(2.0, song.semitone / 12.0) / kCycleFrames;
        case ModuleFormat::It:
            // The playback rate is kept in whole Hz, rounded down.
            return std::floor(kBaseRate * std::pow(2.0, song.semitone / 12.0)) / kCycleFrames;
    }
    return 0.0;
}

}  // namespace velnoria::testsupport
