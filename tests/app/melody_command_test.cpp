// velnoria --melody and --melody-notes, run as a user runs them: the built
// program with no display in its environment. The pitch line read back, of
// the whole song and of a part of it; the notes read back from the MIDI file
// and the label file; the exit codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/audio_files.h"
#include "tests/support/midi_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tunes.h"

namespace velnoria {
namespace {

namespace ts = velnoria::testsupport;
namespace fs = std::filesystem;
using velnoria::testing::ProgramRun;

// The folder argument lets the cases name their files by short relative paths such as solo.wav or
// out/left.mid, which are those of the fixture's temporary folder.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& folder) {
    return velnoria::testing::RunProgram(VELNORIA_PROGRAM, args, folder);
}

// A file that can't be opened gives an empty string and no error here, so a missing output shows
// up in the checks that read the result.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr int kRate = 44100;
// At one line per 10 ms the program has to print 400 lines for a song of this length.
constexpr double kSeconds = 4.0;

// The line on the left, and another, louder, on the right.
const std::vector<ts::TuneNote> kLeft = {
    {0.2, 0.8, 67}, {0.8, 1.4, 69}, {1.6, 2.2, 71}, {2.2, 3.0, 74}, {3.2, 3.8, 72}};
// The two lines overlap in time and never share a pitch, so a frame taken from the wrong channel
// is far more than 20 cents off.
const std::vector<ts::TuneNote> kRight = {{0.3, 1.9, 55}, {2.0, 3.9, 52}};

// Gives the note at time t, 0 in a gap, or -1 within `margin` of a note's start or end. With kLeft
// and 0.04, t = 0.5 gives 67, t = 0.78 gives -1 and t = 1.5 gives 0. The first match wins, which
// is right as long as the notes don't overlap: where two meet at 0.8, the first one's edge zone
// ends where the second one's inner part begins.
int MidiAt(const std::vector<ts::TuneNote>& tune, double t, double margin) {
    for (const ts::TuneNote& n : tune) {
        if (t >= n.start + margin && t < n.end - margin) return n.midi;
        if (t >= n.start - margin && t < n.end + margin) return -1;  // near a change: not judged
    }
    return 0;
}

// The lines of --melody: each frame's time in order, 10 ms apart, and
// how many frames are wrong for `tune` (voiced in a gap, unvoiced in a note, a
// note more than 20 cents off).
int WrongFrames(const std::string& out, const std::vector<ts::TuneNote>& tune) {
    std::istringstream lines(out);
    int wrong = 0, frame = 0;
    for (std::string line; std::getline(lines, line); ++frame) {
        double t = 0, hz = 0;
        char tail = 0;
        // The %c is there to fail: exactly two conversions mean that nothing follows the frequency
        // on the line.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf\t%lf%c", &t, &hz, &tail), 2) << line;
        EXPECT_NEAR(t, frame * 0.01, 1e-9) << line;
        const int midi = MidiAt(tune, t, 0.04);
        // The frame still counts towards the total, since ++frame stands in the loop header.
        if (midi < 0) continue;
        if (midi == 0) {
            wrong += hz != 0;
        } else {
            // Distance from the equal-tempered pitch, with note 69 at 440 Hz. Note 67 is about
            // 392.0 Hz, so 387.5 to 396.5 Hz passes. A frame printed as 0 gives minus infinity
            // here, and the hz > 0 test below counts it as wrong; the negated condition also
            // catches a value that is not a number.
            const double cents = 1200 * std::log2(hz / (440.0 * std::exp2((midi - 69) / 12.0)));
            wrong += !(hz > 0 && std::abs(cents) <= 20);
        }
    }
    // Rounded, so that a quotient a hair under 400 isn't cut to 399.
    EXPECT_EQ(frame, static_cast<int>(std::lround(kSeconds / 0.01)));
    return wrong;
}

class MelodyCommand : public ::testing::Test {
protected:
    // The songs are made afresh for each test in its own folder, so a file written by one test
    // can't satisfy another.
    void SetUp() override {
        const std::vector<float> left = ts::MakeTune(kLeft, kSeconds, kRate, 0.2);
        const std::vector<float> right = ts::MakeTune(kRight, kSeconds, kRate, 0.4);
        ts::WriteFrames(dir_.File("duet.wav"), ts::AudioFormat::WavFloat, kRate, 2, ts::Stereo(left, right));
        ts::WriteFrames(dir_.File("solo.wav"), ts::AudioFormat::Wav16, kRate, 1, left);
        // Text that is no audio, for the case of a file that exists but can't be decoded. The
        // unnamed stream closes at the end of the statement, so the file is complete before a
        // program runs.
        std::ofstream(dir_.File("notes.txt")) << "Practise the bridge slowly.\n";
        // The program is expected to write into a folder that exists; a path through a missing one
        // is a failure case in ExitCodes.
        fs::create_directories(dir_.File("out"));
    }
    ts::TempDir dir_;
};

TEST_F(MelodyCommand, PrintsTheLineOfTheSongOrOfThePartHeard) {
    struct Case {
        std::vector<std::string> args;
        // A reference to one of the two tunes at namespace scope, which outlive the case.
        const std::vector<ts::TuneNote>& tune;
    };
    // The rows also vary the spelling: the value after a space or after an equals sign, and --part
    // before or after --melody. Panned hard left, the first tune is what pan=-1..-0.5 must pick
    // out; 0.5..1 must pick the second.
    for (const Case& c :
         {Case{{"--melody", "solo.wav"}, kLeft}, Case{{"--melody=duet.wav", "--part", "pan=-1..-0.5"}, kLeft},
          Case{{"--part=pan=0.5..1", "--melody", "duet.wav"}, kRight}}) {
        SCOPED_TRACE(c.args.back());
        const ProgramRun run = RunProgram(c.args, dir_.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(WrongFrames(run.out, c.tune), 0);
    }
}

TEST_F(MelodyCommand, SavesTheNotesAsAMidiFileOrALabelFile) {
    ProgramRun run = RunProgram({"--melody-notes", "out/left.mid", "--part", "pan=-1..-0.5", "duet.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const ts::MidiRead midi = ts::ReadMidi(Bytes(dir_.File("out/left.mid")));
    EXPECT_EQ(midi.format, 0);
    EXPECT_TRUE(midi.whole);
    // The sizes must agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(midi.notes.size(), kLeft.size());
    for (std::size_t k = 0; k < kLeft.size(); ++k) {
        EXPECT_EQ(midi.notes[k].key, kLeft[k].midi) << k;
        // 40 ms is four frames of the pitch line, the same margin that WrongFrames leaves round a
        // change.
        EXPECT_NEAR(midi.notes[k].start, kLeft[k].start, 0.04) << k;
        EXPECT_NEAR(midi.notes[k].end, kLeft[k].end, 0.04) << k;
    }

    // The upper-case ending must still choose a label file, whose lines are start, end and note
    // name with tabs between.
    run = RunProgram({"--melody-notes=out/solo.LAB", "solo.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(Bytes(dir_.File("out/solo.LAB")));
    // The names of kLeft's notes 67, 69, 71, 74 and 72, in that order; a change to that tune needs
    // the same change here.
    const char* names[] = {"G4", "A4", "B4", "D5", "C5"};
    std::size_t k = 0;
    for (std::string line; std::getline(lines, line); ++k) {
        double start = 0, end = 0;
        char name[8] = {};
        // %7s leaves room in name for the closing null.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%7s", &start, &end, name), 3) << line;
        // Stops at a surplus line before it indexes past kLeft or names; the check after the loop
        // finds missing lines.
        ASSERT_LT(k, kLeft.size()) << line;
        EXPECT_STREQ(name, names[k]);
        EXPECT_NEAR(start, kLeft[k].start, 0.04) << line;
        EXPECT_NEAR(end, kLeft[k].end, 0.04) << line;
    }
    EXPECT_EQ(k, kLeft.size());
}

// The table keeps two failures apart: 1 when a file can't be read or written, 2 when the command
// line itself is refused. In both, standard output stays empty and no output file is left behind.
TEST_F(MelodyCommand, ExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* saying;   // in the one line on standard error
        const char* written;  // a file that must be there after, or nullptr: nothing in out/
    };
    // Audio under a label file's name, so that one path can be both a song to read and a valid
    // place for notes. The last row uses it to ask the program to overwrite its own input. It is
    // also why out/ is expected to hold solo.lab after the other rows.
    fs::copy_file(dir_.File("solo.wav"), dir_.File("out/solo.lab"));
    for (const Case& c : {
             Case{{"--melody", "gone.wav"}, 1, "gone.wav", nullptr},
             Case{{"--melody", "notes.txt"}, 1, "notes.txt", nullptr},
             Case{{"--melody"}, 2, "'--melody'", nullptr},
             Case{{"--melody", "solo.wav", "duet.wav"}, 2, "'duet.wav'", nullptr},
             Case{{"--melody", "solo.wav", "--tempo", "-10"}, 2, "--tempo", nullptr},
             Case{{"--melody", "solo.wav", "--part", "drums"}, 2, "drums", nullptr},
             Case{{"--melody", "solo.wav", "--export", "out/x.wav"}, 2, "--export", nullptr},
             Case{{"--melody-notes", "out/x.mid", "gone.wav"}, 1, "gone.wav", nullptr},
             Case{{"--melody-notes", "out/none/x.mid", "solo.wav"}, 1, "out/none/x.mid", nullptr},
             Case{{"--melody-notes", "out/x.wav", "solo.wav"}, 2, "out/x.wav", nullptr},
             Case{{"--melody-notes", "out/x.mid"}, 2, "--melody-notes", nullptr},
             Case{{"--melody-notes", "out/x.mid", "solo.wav", "duet.wav"}, 2, "'duet.wav'", nullptr},
             Case{{"--melody-notes", "out/solo.lab", "out/solo.lab"}, 2, "the song itself", "out/solo.lab"},
         }) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const ProgramRun r = RunProgram(c.args, dir_.Path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        // The first line break must be the last character. An empty message would pass this too,
        // as npos equals size() - 1 there, but the search above has already ruled it out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir_.File("out"))) left.push_back(e.path().filename().string());
        if (c.written == nullptr) {
            // Compares the whole listing, so a half-written or temporary file left in out/ fails
            // as well.
            EXPECT_EQ(left, std::vector<std::string>{"solo.lab"});
        } else {
            // The refused song must be unchanged byte for byte; solo.wav is what it was copied
            // from.
            EXPECT_EQ(Bytes(dir_.File(c.written)), Bytes(dir_.File("solo.wav")));
        }
    }
}

}  // namespace
}  // namespace velnoria
