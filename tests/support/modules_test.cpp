/*
 * Checks the generated modules against libopenmpt, which judges their type, length and pitch
 * independently of the code that builds them. A song goes through Load, which parses the bytes and
 * sets how playback ends, and then, where sound matters, through Render, whose samples are
 * measured and compared with SongSeconds and NoteFrequency. Reading moves a module's play position
 * forward, so settings such as the repeat count must be made before Render. The last two tests
 * compare written files with the bytes in memory and check that songs out of range throw.
 */
#include "tests/support/modules.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testsupport {
namespace {

// Used for rendering and for the pitch measurement alike. If the two differed, the measured
// frequencies would be off by their ratio.
constexpr int kRate = 48000;

// Names a song in failure messages. The tests loop over many songs inside one test body, so
// without this text a failure would not tell which one broke.
std::string Describe(ModuleFormat format, const ModuleSong& song) {
    std::ostringstream text;
    text << ModuleTypeName(format) << " semitone " << song.semitone << ", " << song.rows << " rows, speed "
         << song.speed << ", tempo " << song.tempo << (song.sixteenBit ? ", 16-bit" : ", 8-bit")
         << (song.waveform == Waveform::Sine ? " sine" : " square") << (song.loopForever ? ", looping" : "");
    return text.str();
}

// Loads the module, failing the test on anything libopenmpt complains about.
// Rendering stops right at the song's end, without libopenmpt's fade-out.
std::unique_ptr<openmpt::module> Load(ModuleFormat format, const ModuleSong& song) {
    std::ostringstream log;
    auto module = std::make_unique<openmpt::module>(MakeModule(format, song), log);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. Bytes that
    // libopenmpt cannot load at all make the constructor above throw instead.
    EXPECT_EQ(log.str(), "") << Describe(format, song);
    // Must be set before the first read. A fade-out would add frames after the last row, and the
    // rendered length could no longer match SongSeconds to within one tick.
    module->ctl_set_text("play.at_end", "stop");
    return module;
}

// Renders until the song ends (or `maxSeconds`), as interleaved stereo.
std::vector<float> Render(openmpt::module& module, double maxSeconds) {
    std::vector<float> out;
    std::vector<float> block(2 * 4096);
    // Counted in frames, not floats. It is tested only between blocks, so a song that keeps
    // playing overshoots it by up to 4095 frames: a limit of 67200 yields 17 blocks, 69632 frames.
    const auto limit = static_cast<std::size_t>(maxSeconds * kRate);
    while (out.size() / 2 < limit) {
        const std::size_t got = module.read_interleaved_stereo(kRate, 4096, block.data());
        if (got == 0) break;
        // The last block can be short. Only the first 2 * got floats are new; the rest are left
        // over from the previous read.
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return out;
}

// ---- Type, length and pitch -------------------------------------------

using Sound = std::tuple<ModuleFormat, Waveform, bool /*sixteenBit*/>;

class ModuleSound : public ::testing::TestWithParam<Sound> {};

TEST_P(ModuleSound, PlaysTheNoteForTheSongsLength) {
    const auto [format, waveform, sixteenBit] = GetParam();
    // Each value must be playable in all formats, or MakeModule throws. At 32 frames per cycle
    // they span about 131 to 783 Hz.
    for (int semitone : {-12, -5, 0, 7, 12, 19}) {
        ModuleSong song;
        song.semitone = semitone;
        song.rows = 12;
        song.speed = 4;
        song.tempo = 140;
        song.waveform = waveform;
        song.sixteenBit = sixteenBit;
        SCOPED_TRACE(Describe(format, song));
        const auto module = Load(format, song);
        EXPECT_EQ(module->get_metadata("type"), ModuleTypeName(format));

        const double tick = 2.5 / song.tempo;
        // One tick is 2.5 / 140 = 17.9 ms, while a row lasts four ticks. A song of 857 ms that is
        // one row too long or too short therefore fails.
        EXPECT_NEAR(module->get_duration_seconds(), SongSeconds(song), tick);
        // The 60 seconds are only a stop for a song that fails to end. The length check below then
        // reports it.
        const std::vector<float> audio = Render(*module, 60.0);
        const double rendered = static_cast<double>(audio.size() / 2) / kRate;
        EXPECT_NEAR(rendered, SongSeconds(song), tick);

        // Both sides sound, all through the song.
        const std::size_t frames = audio.size() / 2;
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const Samples part = FrameSlice(audio, 2, quarter * frames / 4, frames / 4);
            EXPECT_GT(Rms(part), 0.03) << "quarter " << quarter;
        }
        // The quarters above are measured with both channels together, so a loud side could hide a
        // silent one. Splitting the interleaved samples tests each side alone.
        std::vector<float> left, right;
        for (std::size_t n = 0; n < frames; ++n) {
            left.push_back(audio[2 * n]);
            right.push_back(audio[2 * n + 1]);
        }
        EXPECT_GT(Rms(left), 0.03);
        EXPECT_GT(Rms(right), 0.03);

        const double measured = DominantFrequency(audio, 2, kRate);
        // A quarter of a cent is about 0.04 Hz at 261 Hz. Such a narrow margin works only because
        // NoteFrequency follows each format's own rounding instead of equal temperament.
        EXPECT_NEAR(Cents(measured, NoteFrequency(format, song)), 0.0, 0.25)
            << "measured " << measured << " Hz, expected " << NoteFrequency(format, song) << " Hz";
    }
}

// gtest requires these names to be unique and made of letters, digits and underscores, for example
// s3m_sine_16bit.
std::string SoundName(const ::testing::TestParamInfo<Sound>& info) {
    const auto [format, waveform, sixteenBit] = info.param;
    return std::string(ModuleTypeName(format)) + (waveform == Waveform::Sine ? "_sine" : "_square") +
           (sixteenBit ? "_16bit" : "_8bit");
}

// Every format with both waveforms, in 8 and, where the format has it, 16 bits.
std::vector<Sound> AllSounds() {
    std::vector<Sound> sounds;
    for (ModuleFormat format : kAllModuleFormats) {
        for (Waveform waveform : {Waveform::Square, Waveform::Sine}) {
            sounds.emplace_back(format, waveform, false);
            // MOD and MTM must be left out here, since MakeModule throws for them when sixteenBit
            // is set. That leaves 10 8-bit and 6 16-bit cases.
            if (format != ModuleFormat::Mod && format != ModuleFormat::Mtm) {
                sounds.emplace_back(format, waveform, true);
            }
        }
    }
    return sounds;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ModuleSound, ::testing::ValuesIn(AllSounds()), SoundName);

TEST(Modules, LengthFollowsRowsSpeedAndTempo) {
    struct Timing {
        int rows, speed, tempo;
    };
    // Includes both extremes: one row of one tick at tempo 255 lasts 9.8 ms, and 64 rows of 31
    // ticks at tempo 32 last 155 s. Only the reported duration is read, so the long songs cost no
    // rendering.
    const Timing timings[] = {{1, 1, 255},  {1, 6, 125},  {7, 3, 99},  {16, 6, 125},
                              {33, 2, 200}, {64, 31, 32}, {64, 6, 125}};
    for (ModuleFormat format : kAllModuleFormats) {
        for (const Timing& timing : timings) {
            ModuleSong song;
            song.rows = timing.rows;
            song.speed = timing.speed;
            song.tempo = timing.tempo;
            SCOPED_TRACE(Describe(format, song));
            const auto module = Load(format, song);
            EXPECT_NEAR(module->get_duration_seconds(), SongSeconds(song), 2.5 / song.tempo);
        }
    }
    // Pins SongSeconds to a number worked out by hand, 64 x 6 x 2.5 / 125, without relying on
    // libopenmpt.
    ModuleSong reference;
    reference.rows = 64;
    reference.speed = 6;
    reference.tempo = 125;
    EXPECT_DOUBLE_EQ(SongSeconds(reference), 7.68);
}

TEST(Modules, NoteFrequencyCoversEveryPlayableNote) {
    // Sampled across the whole range; notes below 40 Hz are left to the
    // table above since the square's harmonics dominate them.
    for (ModuleFormat format : kAllModuleFormats) {
        // Five shares no factor with twelve, so successive steps land on different notes of the
        // octave: 0, 5, 10, 3, 8 and so on. The highest semitone is reached only if the range is a
        // multiple of five.
        for (int semitone = LowestSemitone(format); semitone <= HighestSemitone(format); semitone += 5) {
            ModuleSong song;
            song.semitone = semitone;
            song.rows = 8;
            if (NoteFrequency(format, song) < 40.0) continue;
            SCOPED_TRACE(Describe(format, song));
            const auto module = Load(format, song);
            const std::vector<float> audio = Render(*module, 60.0);
            EXPECT_NEAR(Cents(DominantFrequency(audio, 2, kRate), NoteFrequency(format, song)), 0.0, 0.25);
        }
    }
}

TEST(Modules, LoopingSongJumpsBackAndPlaysOn) {
    for (ModuleFormat format : kAllModuleFormats) {
        ModuleSong song;
        song.rows = 8;
        song.speed = 3;
        song.tempo = 150;
        song.loopForever = true;
        SCOPED_TRACE(Describe(format, song));
        const double once = SongSeconds(song);

        const auto module = Load(format, song);
        EXPECT_NEAR(module->get_duration_seconds(), once, 2.5 / song.tempo);
        // The last row played holds a position jump to order 0.
        bool jump = false;
        // The same song without the loop serves as a control. It shows that the jump comes from
        // loopForever and is not present in every module.
        ModuleSong ending = song;
        ending.loopForever = false;
        bool endingJump = false;
        const auto endingModule = Load(format, ending);
        for (int channel = 0; channel < module->get_num_channels(); ++channel) {
            // Rows count from 0, so the last of 8 rows is row 7. The channel holding the jump may
            // differ by format, so all are searched. Effect B with parameter 00 means a jump to
            // order 0.
            jump = jump || (module->format_pattern_row_channel_command(0, song.rows - 1, channel,
                                                                       openmpt::module::command_effect) == "B" &&
                            module->format_pattern_row_channel_command(0, song.rows - 1, channel,
                                                                       openmpt::module::command_parameter) == "00");
            endingJump = endingJump || endingModule->format_pattern_row_channel_command(
                                           0, song.rows - 1, channel, openmpt::module::command_effect) == "B";
        }
        EXPECT_TRUE(jump);
        EXPECT_FALSE(endingJump);

        // -1 repeats without end, so here the time limit is what stops Render. With the default
        // count the song would end after one pass despite the jump.
        module->set_repeat_count(-1);
        const std::vector<float> audio = Render(*module, 3.5 * once);
        // Fatal, because the slice below would otherwise fall in an earlier pass and prove
        // nothing. One pass is 0.4 s, so 3.5 passes reach into the fourth.
        ASSERT_GE(audio.size() / 2, static_cast<std::size_t>(3.5 * once * kRate)) << "the song stopped";
        const std::size_t frames = audio.size() / 2;
        // The last eighth starts at about 1.27 s, after the third jump at 1.2 s, so sound here
        // means the note was started again.
        EXPECT_GT(Rms(FrameSlice(audio, 2, frames - frames / 8, frames / 8)), 0.03);
    }
}

TEST(Modules, WriteModuleStoresTheSameBytes) {
    TempDir dir;
    for (ModuleFormat format : kAllModuleFormats) {
        ModuleSong song;
        song.semitone = 3;
        const std::string path = dir.File(std::string("song") + ModuleExtension(format));
        WriteModule(path, format, song);
        EXPECT_EQ(ReadBytes(path), MakeModule(format, song)) << ModuleTypeName(format);
        // Binary mode keeps the stream from translating line-end bytes on platforms that do so,
        // which would corrupt the module.
        std::ifstream file(path, std::ios::binary);
        openmpt::module module(file);
        EXPECT_EQ(module.get_metadata("type"), ModuleTypeName(format));
    }
}

TEST(Modules, RejectsSongsTheFormatCannotHold) {
    for (ModuleFormat format : kAllModuleFormats) {
        SCOPED_TRACE(ModuleTypeName(format));
        // Changes one field of a default song that is valid in every format, so a throw can be
        // traced to that field. It also builds the two songs at the ends of the range that must be
        // accepted.
        auto bad = [&](auto change) {
            ModuleSong song;
            change(song);
            return song;
        };
        EXPECT_NO_THROW(MakeModule(format, bad([&](ModuleSong& s) { s.semitone = LowestSemitone(format); })));
        EXPECT_NO_THROW(MakeModule(format, bad([&](ModuleSong& s) { s.semitone = HighestSemitone(format); })));
        EXPECT_THROW(MakeModule(format, bad([&](ModuleSong& s) { s.semitone = LowestSemitone(format) - 1; })),
                     std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([&](ModuleSong& s) { s.semitone = HighestSemitone(format) + 1; })),
                     std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.rows = 0; })), std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.rows = 65; })), std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.speed = 0; })), std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.speed = 32; })), std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.tempo = 31; })), std::invalid_argument);
        EXPECT_THROW(MakeModule(format, bad([](ModuleSong& s) { s.tempo = 256; })), std::invalid_argument);
        // NoteFrequency has to check the range itself, as it can be called without MakeModule.
        EXPECT_THROW(NoteFrequency(format, bad([](ModuleSong& s) { s.semitone = 100; })), std::invalid_argument);
    }
    ModuleSong wide;
    wide.sixteenBit = true;
    EXPECT_THROW(MakeModule(ModuleFormat::Mod, wide), std::invalid_argument);
    EXPECT_THROW(MakeModule(ModuleFormat::Mtm, wide), std::invalid_argument);
}

}  // namespace
}  // namespace velnoria::testsupport
