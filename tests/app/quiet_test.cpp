// What the program says on stderr is its own: one line when it cannot do
// what it was asked, nothing when it can. The libraries it decodes and
// stretches with have things to say of their own (a damaged MPEG frame, a
// sample rate a stretcher was not made for), and none of it gets through.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testing {
namespace {

namespace ts = velnoria::testsupport;
using Bytes = std::vector<std::uint8_t>;

// The same bytes on every machine, from a seed.
Bytes Junk(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    for (std::uint8_t& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// Ways a download or an old archive damages an MP3.
struct Damage {
    const char* name;
    Bytes (*make)(const Bytes& mp3, const std::vector<ts::Mp3Frame>& frames);
};

const Damage kDamages[] = {
    {"cut_in_a_frame",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         const ts::Mp3Frame& mid = f[f.size() / 2];
         return Bytes(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(mid.offset + mid.bytes / 2));
     }},
    {"cut_after_a_few_frames",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         return Bytes(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(f[4].offset + 7));
     }},
    {"bytes_flipped",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         Bytes b = mp3;
         for (std::size_t i = f[3].offset; i < b.size(); i += 97) b[i] ^= 0x5A;
         return b;
     }},
    {"frame_headers_broken",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         Bytes b = mp3;
         for (std::size_t i = 2; i < f.size(); i += 4) b[f[i].offset + 1] = 0x00;
         return b;
     }},
    {"junk_between_frames",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         Bytes b(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(f[0].offset));
         for (std::size_t i = 0; i < f.size(); ++i) {
             b.insert(b.end(), mp3.begin() + static_cast<std::ptrdiff_t>(f[i].offset),
                      mp3.begin() + static_cast<std::ptrdiff_t>(f[i].offset + f[i].bytes));
             const Bytes junk = Junk(50, static_cast<std::uint32_t>(i));
             b.insert(b.end(), junk.begin(), junk.end());
         }
         return b;
     }},
    {"false_syncs_between_frames",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         Bytes b = mp3;
         // From the last frame back, so that the offsets ahead still hold.
         for (std::size_t i = f.size() - 1; i >= 3; i -= 3)
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(f[i].offset), 40, 0xFF);
         return b;
     }},
    {"a_long_stretch_of_junk",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>& f) {
         Bytes b = mp3;
         const Bytes junk = Junk(70000, 7);
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(f[f.size() / 2].offset), junk.begin(), junk.end());
         return b;
     }},
    {"junk_in_front",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>&) {
         Bytes b = Junk(3000, 11);
         b.insert(b.end(), mp3.begin(), mp3.end());
         return b;
     }},
    {"length_header_wrong",
     [](const Bytes& mp3, const std::vector<ts::Mp3Frame>&) {
         Bytes b = mp3;
         ts::SetXingFrameCount(b, ts::XingFrameCount(b) * 3);
         return b;
     }},
};

// Whether a run said what the program promises on stderr: nothing when it
// did what it was asked, one line of its own when it could not.
void ExpectOwnWords(const ProgramRun& run, const std::string& what) {
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << what << ": exit " << run.exitCode << "\n" << run.err;
    if (run.exitCode == 0) {
        EXPECT_EQ(run.err, "") << what;
    } else {
        EXPECT_EQ(LineCount(run.err), 1) << what << ":\n" << run.err;
        EXPECT_EQ(run.err.rfind("velnoria: ", 0), 0u) << what << ":\n" << run.err;
    }
}

TEST(QuietLibraries, DamagedMpegFilesBringAtMostTheProgramsOwnLine) {
    ts::TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    int succeeded = 0, refused = 0;
    for (const ts::AudioFormat format : {ts::AudioFormat::Mp3Cbr, ts::AudioFormat::Mp3Vbr}) {
        const std::string song = dir.File("song.mp3");
        ts::WriteSine(song, format, 440.0, 0.5, 4.0, 44100, 2);
        const Bytes mp3 = ts::ReadBytes(song);
        const std::vector<ts::Mp3Frame> frames = ts::Mp3Frames(mp3);
        ASSERT_GT(frames.size(), 40u);
        for (const Damage& damage : kDamages) {
            const std::string name = std::string(ts::FormatName(format)) + "_" + damage.name;
            ts::WriteBytes(dir.File(name + ".mp3"), damage.make(mp3, frames));
            const ProgramRun exported =
                RunProgram(VELNORIA_PROGRAM, {"--export", "out/" + name + ".wav", name + ".mp3"}, dir.Path());
            ExpectOwnWords(exported, name + " exported");
            (exported.exitCode == 0 ? succeeded : refused) += 1;
            ExpectOwnWords(RunProgram(VELNORIA_PROGRAM, {"--detect-tuning", name + ".mp3"}, dir.Path()),
                           name + " tuned");
        }
    }
    // The corpus holds files that are read in the end as well as ones that
    // are not, so that both promises are put to the test.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(refused, 0);
}

// Rubber Band was not made for a rate this low and says so, unless it is
// told to say nothing.
TEST(QuietLibraries, AStretchAtARateTheStretcherWasNotMadeForSaysNothing) {
    ts::TempDir dir;
    ts::WriteSine(dir.File("low.wav"), ts::AudioFormat::Wav16, 100.0, 0.5, 3.0, 1000, 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--export", "slow.wav", "--tempo", "-30", "low.wav"},
          std::vector<std::string>{"--export", "up.wav", "--pitch", "3", "low.wav"}}) {
        const ProgramRun run = RunProgram(VELNORIA_PROGRAM, args, dir.Path());
        EXPECT_EQ(run.exitCode, 0) << args[1] << ": " << run.err;
        EXPECT_EQ(run.err, "") << args[1];
        EXPECT_TRUE(std::filesystem::exists(dir.File(args[1])));
    }
}

}  // namespace
}  // namespace velnoria::testing
