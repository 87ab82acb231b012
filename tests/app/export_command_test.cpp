// velnoria --export, --detect-tuning, --beats, --chords, --key, --notes, --import-loops, --list-loops and
// --chord-sheet, run as
// a user runs them: the built
// program with no display and no sound server named in its environment. Its
// exit code, what it says on standard output and standard error, and the file
// it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/analysis.h"
#include "tests/support/audio_files.h"
#include "tests/support/encoded_files.h"
#include "tests/support/modules.h"
#include "tests/support/music.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

// Runs the built program as a child process and judges it from outside, by exit code, standard
// output, standard error and the files it leaves. The fixtures write their songs into a temporary
// folder, which is also the working folder of each run, so the argument lists use relative names.
// ExportCommand is the base; DetectTuning adds songs for analysis, and LoopsCommand points
// XDG_DATA_HOME into the folder, so that runs within a test share a song library. The tables hold
// to one scheme: 0 for success, 1 for a file that cannot be read or written, 2 for a refused
// command line.
extern char** environ;

namespace velnoria {
namespace {

namespace ts = velnoria::testsupport;
namespace fs = std::filesystem;
using velnoria::testing::ProgramRun;

// Reads the whole file unchanged. A file that cannot be opened gives an empty string rather than
// an error, so a caller that compares two readings must first check that the earlier one is not
// empty.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the program in `folder` with `args`, as a user does from a terminal.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& folder) {
    // The full name is needed: inside this function a plain RunProgram finds the two-argument one
    // being defined, which hides the shared helper that takes the program as well.
    return velnoria::testing::RunProgram(VELNORIA_PROGRAM, args, folder);
}

// Google Test builds a new fixture object for each test, so no test sees files another has left.
// The leading colons matter in this namespace: a plain `testing` would be velnoria::testing, not
// Google Test's.
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // One channel of 440 Hz for 3 s. Other tests count on these numbers: --from 9 lies past
        // the end, a section from 1 s leaves 2 s, and a loop that runs to 9 s is cut at 3 s.
        ts::WriteSine(dir_.File("tone.wav"), ts::AudioFormat::Wav16, 440.0, 0.5, 3.0, 44100, 1);
        ts::ModuleSong song;
        song.rows = 32;
        ts::WriteModule(dir_.File("song.xm"), ts::ModuleFormat::Xm, song);
        // Worked out from the song's description, not from a rendering, so it can serve as the
        // expected value for the exported module.
        moduleSeconds_ = ts::SongSeconds(song);
        // The folder must be there before a run, since the program does not save into a missing
        // one (see the none/a.wav case). It starts empty, which lets a failed run be checked for
        // leftovers.
        fs::create_directories(dir_.File("out"));
    }
    ts::TempDir dir_;
    // How long song.xm lasts at its own tempo, in seconds.
    double moduleSeconds_ = 0;
};

// One command line and what must come of it. The name becomes part of the test's name, so it may
// hold letters, digits and underscores and must differ from the others in the table.
struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // run in the test's folder
    int exitCode;
    const char* saying;  // what standard error must hold ("" for nothing at all)
    const char* saved;   // the file that must be there afterwards, or nullptr for none in out/
};
// Google Test finds this through the type's namespace and uses it to show the parameter in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture's files with a parameter from the table, so each case gets a folder of its
// own.
class ExportExitCodes : public ExportCommand, public ::testing::WithParamInterface<ExitCase> {};

// Runs a single case from the table. A success is held to silence on standard error, a refusal to
// exactly one line that names what was wrong.
TEST_P(ExportExitCodes, AsDocumented) {
    const ExitCase& c = GetParam();
    const ProgramRun run = RunProgram(c.args, dir_.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // The empty text needs a branch of its own: searching for "" succeeds in any string, so the
    // other branch would accept a run that printed an error.
    if (*c.saying == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.saying), std::string::npos) << run.err;
        // The first newline must also be the last character: in "ab\n" it is found at 2 and the
        // size less one is 2. For an empty text both sides are npos and agree, so the search for a
        // non-empty text just above is what demands a message.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    if (c.saved != nullptr) {
        EXPECT_TRUE(fs::exists(dir_.File(c.saved))) << c.saved;
    } else {
        // out/ itself was made by SetUp and stays; a partly written or temporary file left in it
        // would fail the case.
        EXPECT_TRUE(fs::is_empty(dir_.File("out"))) << "nothing saved, nothing left over";
    }
}

// The ranges are tested on both sides of their edges: -60 and -7 are accepted in the FLAC case,
// -61 and -8 are refused. A section must have some length, so --to equal to --from is refused too.
// The cases without --export all expect a refusal; an accepted one would go on to open a window,
// so it has no place in this table.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExportExitCodes,
    ::testing::Values(
        ExitCase{"saved", {"--export", "out/a.wav", "--tempo", "-30", "--pitch", "3", "tone.wav"}, 0, "", "out/a.wav"},
        ExitCase{"saved_flac_with_equals_and_a_part",
                 {"--export=out/a.flac", "--tempo=-60", "--pitch=-7", "--from", "0.5", "--to", "1.5", "tone.wav"},
                 0,
                 "",
                 "out/a.flac"},
        ExitCase{"a_module", {"--export", "out/m.wav", "--pitch", "2", "song.xm"}, 0, "", "out/m.wav"},
        ExitCase{"a_missing_song", {"--export", "out/a.wav", "gone.mp3"}, 1, "gone.mp3", nullptr},
        ExitCase{"not_a_song", {"--export", "out/a.wav", "out"}, 1, "'", nullptr},
        ExitCase{"a_folder_that_is_not_there", {"--export", "none/a.wav", "tone.wav"}, 1, "none/a.wav", nullptr},
        ExitCase{"tempo_too_slow", {"--export", "out/a.wav", "--tempo", "-61", "tone.wav"}, 2, "--tempo", nullptr},
        ExitCase{"tempo_faster", {"--export", "out/a.wav", "--tempo", "10", "tone.wav"}, 2, "--tempo", nullptr},
        ExitCase{"tempo_not_whole", {"--export", "out/a.wav", "--tempo", "-2.5", "tone.wav"}, 2, "--tempo", nullptr},
        ExitCase{"pitch_too_high", {"--export", "out/a.wav", "--pitch", "8", "tone.wav"}, 2, "--pitch", nullptr},
        ExitCase{"pitch_too_low", {"--export", "out/a.wav", "--pitch=-8", "tone.wav"}, 2, "--pitch", nullptr},
        ExitCase{
            "to_before_from", {"--export", "out/a.wav", "--from", "2", "--to", "1", "tone.wav"}, 2, "--to", nullptr},
        ExitCase{"to_at_from", {"--export", "out/a.wav", "--from", "1", "--to", "1", "tone.wav"}, 2, "--to", nullptr},
        ExitCase{"from_negative", {"--export", "out/a.wav", "--from", "-1", "tone.wav"}, 2, "--from", nullptr},
        ExitCase{"from_past_the_end", {"--export", "out/a.wav", "--from", "9", "tone.wav"}, 2, "--from", nullptr},
        // Qt's parser names an unknown option without its dashes.
        ExitCase{
            "an_unknown_option", {"--export", "out/a.wav", "--loud", "tone.wav"}, 2, "Unknown option 'loud'", nullptr},
        ExitCase{"no_song", {"--export", "out/a.wav", "--tempo", "-30"}, 2, "--export", nullptr},
        ExitCase{"two_songs", {"--export", "out/a.wav", "tone.wav", "song.xm"}, 2, "'song.xm'", nullptr},
        ExitCase{"no_out", {"tone.wav", "--export"}, 2, "'--export'", nullptr},
        ExitCase{"an_out_of_another_kind", {"--export", "out/a.mp3", "tone.wav"}, 2, "out/a.mp3", nullptr},
        // The same settings for a song to practise (which opens a window):
        // the same ranges, the same refusal, before any window.
        ExitCase{"tempo_without_a_song", {"--tempo", "-30"}, 2, "--tempo", nullptr},
        ExitCase{"practice_tempo_too_slow", {"--tempo", "-61", "tone.wav"}, 2, "--tempo", nullptr},
        ExitCase{"practice_tempo_not_whole", {"--tempo=-2.5", "tone.wav"}, 2, "--tempo", nullptr},
        ExitCase{"practice_pitch_too_high", {"--pitch", "8", "tone.wav"}, 2, "--pitch", nullptr},
        ExitCase{"practice_to_before_from", {"--from", "2", "--to", "1", "tone.wav"}, 2, "--to", nullptr},
        ExitCase{"practice_from_negative", {"--from=-1", "tone.wav"}, 2, "--from", nullptr},
        ExitCase{"saved_with_cents", {"--export", "out/c.wav", "--cents", "-19.8", "tone.wav"}, 0, "", "out/c.wav"},
        ExitCase{"cents_too_many", {"--export", "out/a.wav", "--cents", "51", "tone.wav"}, 2, "--cents", nullptr},
        ExitCase{
            "a_trainer_for_a_file", {"--export", "out/a.wav", "--trainer", "5", "tone.wav"}, 2, "--trainer", nullptr},
        ExitCase{"practice_trainer_step_too_big", {"--trainer", "11", "tone.wav"}, 2, "--trainer", nullptr},
        ExitCase{"practice_cents_not_a_number", {"--cents", "sharp", "tone.wav"}, 2, "--cents", nullptr},
        ExitCase{"rate_too_high", {"--export", "out/a.wav", "--rate", "400000", "tone.wav"}, 2, "--rate", nullptr},
        ExitCase{"practice_rate", {"--rate", "48000", "tone.wav"}, 2, "--rate", nullptr},
        ExitCase{"saved_voice_away", {"--export", "out/v.wav", "--part", "voice-away", "tone.wav"}, 0, "", "out/v.wav"},
        ExitCase{"part_not_a_setting",
                 {"--export", "out/a.wav", "--part", "band=5000..200", "tone.wav"},
                 2,
                 "--part",
                 nullptr},
        ExitCase{"practice_part_not_a_setting", {"--part", "voice", "tone.wav"}, 2, "--part", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The file named to save to is the song itself under another name: refused
// with one line, and the song left as it was.
TEST_F(ExportCommand, NeverWritesOverTheSong) {
    // The last part of the temporary folder's path, used below to leave the folder and come back
    // in: "../<folder>/tone.wav" names the same file with a different spelling.
    const std::string folder = fs::path(dir_.Path()).filename().string();
    // A hard link is a second name for the same file. Resolving paths cannot reveal that, so this
    // case passes only if the files themselves are compared.
    fs::create_hard_link(dir_.File("tone.wav"), dir_.File("hard.wav"));
    // The target is relative to the link's own folder, so it leads to the tone.wav beside it
    // wherever the program runs.
    fs::create_symlink("tone.wav", dir_.File("link.wav"));
    // A link to the folder it lies in, so alias/tone.wav is the song again.
    fs::create_directory_symlink(".", dir_.File("alias"));
    const std::string before = Bytes(dir_.File("tone.wav"));
    // Bytes gives an empty string for an unreadable file; without this check, two failed readings
    // would compare equal and the test would prove nothing.
    ASSERT_FALSE(before.empty());
    // The output and the song are named separately, since either of them can be the disguised
    // name.
    struct Case {
        const char* name;
        std::string output, song;
    };
    // The link is tried in both roles, as the output and as the song, because each side has to be
    // resolved before the two are compared.
    const Case cases[] = {
        {"the_same_name", "tone.wav", "tone.wav"},
        {"another_path", "./tone.wav", "../" + folder + "/tone.wav"},
        {"a_hard_link", "hard.wav", "tone.wav"},
        {"a_symbolic_link", "link.wav", "tone.wav"},
        {"the_song_through_a_link", "tone.wav", "link.wav"},
        {"a_linked_folder", "alias/tone.wav", "tone.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tempo change makes the result differ from the song, so an overwrite could not go
        // unnoticed in the comparison of bytes.
        const ProgramRun run = RunProgram({"--export", c.output, "--tempo", "-30", c.song}, dir_.Path());
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("is the song itself"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        // Compared after each case rather than once at the end, so that the trace names the case
        // that did the damage.
        EXPECT_EQ(Bytes(dir_.File("tone.wav")), before);
    }
    // Another file beside it is saved as ever.
    EXPECT_EQ(RunProgram({"--export", "tone2.wav", "--tempo", "-30", "tone.wav"}, dir_.Path()).exitCode, 0);
    // The refusal must not have turned into a rule against the song's folder: the neighbour is
    // saved and the song still keeps its bytes.
    EXPECT_EQ(Bytes(dir_.File("tone.wav")), before);
}

// Decodes what was saved and measures it: the number of frames shows the tempo and the section,
// the strongest frequency shows the pitch. The two are checked apart because a change of tempo
// must not move the pitch.
TEST_F(ExportCommand, SavesWhatTheSlidersWouldPlay) {
    const ProgramRun run =
        RunProgram({"--export", "out/a.wav", "--tempo", "-30", "--pitch", "3", "--from", "1", "tone.wav"}, dir_.Path());
    // An assertion that ends the test, since the file read next exists only after a successful
    // run.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ts::DecodedAudio out = ts::ReadAudio(dir_.File("out/a.wav"));
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.sampleRate, 44100);
    // From 1 s to the end of a 3 s song is 2 s, or 88200 frames. A tempo of -30 leaves 70 percent
    // of the speed, so 88200 / 0.7 = 126000 frames, and the length must match to the frame.
    EXPECT_EQ(static_cast<long long>(out.Frames()), std::llround(2 * 44100 / 0.7));
    // One second of sound starting half a second in, which keeps the measurement clear of both
    // ends of a file that lasts about 2.86 s.
    const double hz = ts::DominantFrequency(ts::FrameSlice(out.samples, 1, 22050, 44100), 1, 44100, 100, 2000);
    // Three semitones above 440 Hz is 440 * 2^(3/12) = 523.2511 Hz. The difference is taken in
    // cents so that the tolerance means the same at any pitch.
    EXPECT_NEAR(ts::Cents(hz, 523.2511), 0.0, 5.0) << hz;

    // Fine tuning on top of the pitch: 440 Hz 15 cents up.
    const ProgramRun tuned = RunProgram({"--export", "out/t.wav", "--cents=15", "tone.wav"}, dir_.Path());
    ASSERT_EQ(tuned.exitCode, 0) << tuned.err;
    const ts::DecodedAudio t = ts::ReadAudio(dir_.File("out/t.wav"));
    // 440 * 2^(15/1200) is about 443.83 Hz. The rounded 443.8 is off by roughly a tenth of a cent,
    // well inside the tolerance of one cent.
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(ts::FrameSlice(t.samples, 1, 22050, 44100), 1, 44100), 443.8), 0.0,
                1.0);

    // At the rate asked for: the same length in time, the same pitch.
    const ProgramRun rated =
        RunProgram({"--export", "out/r.flac", "--rate", "48000", "--tempo", "-30", "tone.wav"}, dir_.Path());
    ASSERT_EQ(rated.exitCode, 0) << rated.err;
    const ts::DecodedAudio r = ts::ReadAudio(dir_.File("out/r.flac"));
    EXPECT_EQ(r.sampleRate, 48000);
    // The whole 3 s at 48000 a second is 144000 frames; divided by 0.7 that is 205714.29, rounded
    // to 205714.
    EXPECT_EQ(static_cast<long long>(r.Frames()), std::llround(3 * 48000 / 0.7));
    // If the samples were just relabelled with the new rate, the tone would come out at about 479
    // Hz; this tells a real conversion from that.
    EXPECT_NEAR(ts::Cents(ts::DominantFrequency(ts::FrameSlice(r.samples, 1, 24000, 48000), 1, 48000), 440.0), 0.0,
                1.0);

    const ProgramRun module = RunProgram({"--export", "out/m.wav", "--tempo", "-50", "song.xm"}, dir_.Path());
    ASSERT_EQ(module.exitCode, 0) << module.err;
    const ts::DecodedAudio m = ts::ReadAudio(dir_.File("out/m.wav"));
    EXPECT_EQ(m.sampleRate, 44100);
    // At half speed the module lasts twice as long. The comparison is in seconds with 0.05 s to
    // spare, not frame for frame as for the WAV.
    EXPECT_NEAR(m.Frames() / 44100.0, moduleSeconds_ / 0.5, 0.05);
}

// Like ExitCase, but with the printed text in place of a saved file: standard output is the result
// here and is compared whole, final newline included.
struct DetectCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* printed;  // the whole of standard output
    const char* saying;   // what the one line on standard error must hold ("" for nothing at all)
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

// Serves both the table of cases (TEST_P) and single tests (TEST_F). The single ones have no
// parameter and must not call GetParam().
class DetectTuning : public ExportCommand, public ::testing::WithParamInterface<DetectCase> {
protected:
    void SetUp() override {
        // The base must go first: it makes tone.wav and out/, which tests of this fixture use as
        // well.
        ExportCommand::SetUp();
        ts::WriteSine(dir_.File("low.wav"), ts::AudioFormat::Wav16, 435.0, 0.5, 5.0, 44100, 2);
        // Three seconds of zeros. The length shows up in a result: the chords of silence are
        // printed as one segment from 0 to 3.
        ts::WriteFrames(dir_.File("quiet.wav"), ts::AudioFormat::Wav16, 44100, 1, std::vector<float>(3 * 44100, 0.0f));
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a program is started to read it.
        std::ofstream(dir_.File("notes.txt")) << "Practise the bridge slowly.\n";
    }
};

// A song without a pitch is a valid answer and not an error, so silence exits with 0 and prints a
// word that a script can tell from a number.
TEST_P(DetectTuning, PrintsTheOffsetInCentsOrNone) {
    const DetectCase& c = GetParam();
    const ProgramRun run = RunProgram(c.args, dir_.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.printed);
    if (*c.saying == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.saying), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

// The offset of 435 Hz from 440 Hz is 1200 * log2(435 / 440) = -19.79 cents, printed as -19.8. The
// sign is part of the format, for zero too: +0.0.
INSTANTIATE_TEST_SUITE_P(
    Songs, DetectTuning,
    ::testing::Values(DetectCase{"a_tone_at_435_hz", {"--detect-tuning", "low.wav"}, 0, "-19.8\n", ""},
                      DetectCase{"on_pitch", {"--detect-tuning=tone.wav"}, 0, "+0.0\n", ""},
                      DetectCase{"silence", {"--detect-tuning", "quiet.wav"}, 0, "none\n", ""},
                      DetectCase{"a_missing_file", {"--detect-tuning", "gone.wav"}, 1, "", "gone.wav"},
                      DetectCase{"not_a_song", {"--detect-tuning", "notes.txt"}, 1, "", "notes.txt"},
                      DetectCase{"no_file", {"--detect-tuning"}, 2, "", "'--detect-tuning'"},
                      DetectCase{"two_files", {"--detect-tuning", "low.wav", "tone.wav"}, 2, "", "'tone.wav'"},
                      DetectCase{"with_a_tempo", {"--detect-tuning", "low.wav", "--tempo", "-10"}, 2, "", "--tempo"}),
    [](const auto& info) { return std::string(info.param.name); });

// --beats: the dense test song (120 a minute, four to the bar) as a label
// file of points, and the exit codes as for --detect-tuning.
TEST_F(DetectTuning, BeatsArePrintedAsALabelFileOfPoints) {
    // Sixteen seconds at 120 beats a minute hold about 32 beats, half a second apart.
    ts::WriteFrames(dir_.File("band.wav"), ts::AudioFormat::Wav16, 44100, 2, ts::MakeDenseMusic(16.0, 44100));
    const ProgramRun run = RunProgram({"--beats", "band.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    std::vector<double> times;
    // A last bar of -1 means that no line has been read yet. The first line may start anywhere in
    // a bar, so the checks against the line before wait for the second.
    int lastBar = -1, lastBeat = 0;
    for (std::string line; std::getline(lines, line);) {
        double start = 0, end = 0;
        int bar = 0, beat = 0;
        // A line such as "1.5<tab>1.5<tab>1.4" must yield four values: two times, a bar and a beat
        // in it. %d stops at the point, so the last field is read as two whole numbers and not as
        // a fraction.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%d.%d", &start, &end, &bar, &beat), 4) << line;
        // A point label has equal start and end. Both come from text, so an exact comparison is
        // right here.
        EXPECT_EQ(start, end) << line;
        EXPECT_GE(beat, 1) << line;
        EXPECT_LE(beat, 4) << line;
        if (lastBar >= 0) {
            // The bar number goes up by one at beat 1 and stays the same on the other beats.
            EXPECT_EQ(bar, beat == 1 ? lastBar + 1 : lastBar) << line;
        }
        if (lastBar >= 0) {
            // Beats count 1, 2, 3, 4 and start again: after 4 comes 4 % 4 + 1 = 1, after 2 comes
            // 3. A skipped or doubled beat breaks the count.
            EXPECT_EQ(beat, lastBeat % 4 + 1) << line;
        }
        lastBar = bar;
        lastBeat = beat;
        times.push_back(start);
    }
    // Of about 32 beats at least 24 must be found, which leaves room at the start and the end. The
    // gaps between neighbours must then be 60 / 120 = 0.5 s, give or take 30 ms; a missed beat in
    // the middle would show as a gap of one second.
    ASSERT_GE(times.size(), 24u) << run.out;
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 0.5, 0.03) << "beats " << i - 1 << " and " << i;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* printed;
        const char* saying;
    };
    // Silence has no beats and prints nothing, still with exit code 0; the word "none" belongs to
    // --key and --detect-tuning.
    for (const Case& c : {Case{{"--beats", "quiet.wav"}, 0, "", ""}, Case{{"--beats", "gone.wav"}, 1, "", "gone.wav"},
                          Case{{"--beats=notes.txt"}, 1, "", "notes.txt"}, Case{{"--beats"}, 2, "", "'--beats'"},
                          Case{{"--beats", "low.wav", "tone.wav"}, 2, "", "'tone.wav'"}}) {
        const ProgramRun r = RunProgram(c.args, dir_.Path());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.printed);
        // An empty text is found at position 0 of any string, so this line asks something only of
        // the cases that name a message.
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
    }
}

// --key and --chords: a cadence in G major (I, IV, V, I a second each) and
// one in F# minor; silence has no key and no chord; the exit codes as for
// --detect-tuning.
TEST_F(DetectTuning, TheKeyAndTheChordsArePrinted) {
    // The first argument is the key's tonic in semitones above C, so 7 is G and 6 is F#; the
    // second chooses minor.
    ts::WriteFrames(dir_.File("g.wav"), ts::AudioFormat::Wav16, 44100, 1, ts::MakeCadence(7, false, 20.0, 44100));
    ts::WriteFrames(dir_.File("fsharp.ogg"), ts::AudioFormat::OggVorbis, 44100, 1,
                    ts::MakeCadence(6, true, 20.0, 44100));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* printed;
        const char* saying;
    };
    // The chords of silence are not an empty output: the segments must cover the whole song, so a
    // single one labelled N spans its 3 s.
    for (const Case& c :
         {Case{{"--key", "g.wav"}, 0, "G major\n", ""}, Case{{"--key=fsharp.ogg"}, 0, "F# minor\n", ""},
          Case{{"--key", "quiet.wav"}, 0, "none\n", ""}, Case{{"--key", "gone.wav"}, 1, "", "gone.wav"},
          Case{{"--key"}, 2, "", "'--key'"}, Case{{"--chords", "quiet.wav"}, 0, "0.000000\t3.000000\tN\n", ""},
          Case{{"--chords", "gone.wav"}, 1, "", "gone.wav"}, Case{{"--chords=notes.txt"}, 1, "", "notes.txt"},
          Case{{"--chords"}, 2, "", "'--chords'"}, Case{{"--chords", "g.wav", "--tempo", "-10"}, 2, "", "--tempo"}}) {
        const ProgramRun r = RunProgram(c.args, dir_.Path());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.printed);
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
    }

    // The cadence's chords: segments one after the other from 0 to the end,
    // G, C and D major named for most of the time.
    const ProgramRun run = RunProgram({"--chords", "g.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    // The end of the segment before, starting at 0. That makes the first segment answer to the
    // same check as the rest: it has to begin at the start of the song.
    double end = 0, named = 0;
    for (std::string line; std::getline(lines, line);) {
        double from = 0, to = 0;
        // The width in %15s leaves one byte of the sixteen for the closing NUL, so a long label is
        // cut instead of running past the array.
        char label[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%15s", &from, &to, label), 3) << line;
        // The times are printed with six decimals, so neighbouring segments may differ by no more
        // than the last one: no gap and no overlap.
        EXPECT_NEAR(from, end, 1e-6) << line;
        EXPECT_GT(to, from) << line;
        // Adds up the time under the cadence's three chords. Segments with another label are
        // allowed, as long as they stay short in total.
        if (std::string(label) == "G:maj" || std::string(label) == "C:maj" || std::string(label) == "D:maj")
            named += to - from;
        end = to;
    }
    EXPECT_NEAR(end, 20.0, 1e-3) << run.out;
    // 85 percent of 20 s is 17 s, which leaves 3 s in all for uncertain stretches around the
    // changes of chord.
    EXPECT_GE(named, 0.85 * 20.0) << run.out;
}

// --notes: a line of notes and a chord, read back as the label file it
// prints (each note played once, near its start); silence has none; the
// exit codes as for --beats.
TEST_F(DetectTuning, TheNotesArePrintedAsALabelFile) {
    // A note to synthesise and to look for afterwards: its times in seconds, its number on the
    // MIDI scale (69 is the A at 440 Hz) and the name the program should print.
    struct Played {
        double start, end;
        int note;
        const char* name;
    };
    // Three notes one after the other, touching without a gap, then three that sound together. The
    // names all differ, which the matching at the end relies on.
    const std::vector<Played> played = {{0.25, 0.75, 60, "C4"}, {0.75, 1.25, 64, "E4"}, {1.25, 1.75, 67, "G4"},
                                        {2.0, 3.0, 57, "A3"},   {2.0, 3.0, 61, "C#4"},  {2.0, 3.0, 76, "E5"}};
    // Half a second longer than the last note, so the chord ends in silence and its end can be
    // found.
    std::vector<float> song(static_cast<std::size_t>(3.5 * 44100), 0.0f);
    for (const Played& p : played) {
        // Equal temperament: each step of 12 doubles the frequency. Note 57 is 12 below 69, so it
        // is 440 / 2 = 220 Hz.
        const double hz = 440.0 * std::pow(2.0, (p.note - 69) / 12.0);
        for (auto i = static_cast<std::size_t>(p.start * 44100); i < static_cast<std::size_t>(p.end * 44100); ++i) {
            // The time since the note began and the time it has left, which shape its two edges.
            const double t = static_cast<double>(i) / 44100 - p.start, left = p.end - static_cast<double>(i) / 44100;
            // Rises over 10 ms and falls over 20 ms, and is held at 1 in between: 5 ms after the
            // start it is 0.5. Without the ramps the note would begin and end in a click.
            const double envelope = std::min({1.0, t / 0.01, left / 0.02});
            // Four harmonics, the h-th at 1/h of the strength, are added to what is there, so
            // notes of the chord mix. One note peaks at no more than 0.08 * (1 + 1/2 + 1/3 + 1/4),
            // about 0.17, and three at 0.5, so nothing is clipped when written.
            for (int h = 1; h <= 4; ++h)
                song[i] += static_cast<float>(0.08 * envelope * std::sin(2 * M_PI * hz * h * t) / h);
        }
    }
    ts::WriteFrames(dir_.File("line.wav"), ts::AudioFormat::Wav16, 44100, 1, song);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* printed;
        const char* saying;
    };
    for (const Case& c : {Case{{"--notes", "quiet.wav"}, 0, "", ""}, Case{{"--notes", "gone.wav"}, 1, "", "gone.wav"},
                          Case{{"--notes=notes.txt"}, 1, "", "notes.txt"}, Case{{"--notes"}, 2, "", "'--notes'"},
                          Case{{"--notes", "line.wav", "--pitch", "1"}, 2, "", "--pitch"}}) {
        const ProgramRun r = RunProgram(c.args, dir_.Path());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.printed);
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
    }
    const ProgramRun run = RunProgram({"--notes", "line.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    struct Line {
        double start, end;
        std::string name;
    };
    std::vector<Line> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        double from = 0, to = 0;
        // Seven characters and the closing NUL, matching the width in %7s below.
        char name[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%7s", &from, &to, name), 3) << line;
        EXPECT_LT(from, to) << line;
        lines.push_back({from, to, name});
    }
    // The exact count rules out extra notes, such as a harmonic taken for a note of its own or a
    // long note split in two.
    ASSERT_EQ(lines.size(), played.size()) << run.out;
    for (const Played& p : played) {
        SCOPED_TRACE(p.name);
        int found = 0;
        // A match needs the name, a start within 50 ms and an end within 80 ms. Since the names
        // differ and the counts agree, finding each note once pairs every printed line with a
        // played note.
        for (const Line& l : lines)
            if (l.name == p.name && std::abs(l.start - p.start) <= 0.05 && std::abs(l.end - p.end) <= 0.08) ++found;
        EXPECT_EQ(found, 1) << run.out;
    }
}

// --import-loops and --list-loops against a song library of the test's own
// (XDG_DATA_HOME): a teacher's label file in, the song's loops out.
class LoopsCommand : public ExportCommand {
protected:
    // The environment is changed in the test's own process, before any run, so that the programs
    // it starts use a library in the temporary folder and not the user's.
    void SetUp() override {
        ExportCommand::SetUp();
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* data = std::getenv("XDG_DATA_HOME")) previous_ = data;
        setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1);
        // A label file with the trouble real ones bring: a byte order mark, Windows line ends, a
        // blank line and a name outside ASCII. It holds a named loop, a point (start equal to end)
        // and a nameless loop that runs to 9 s, past the end of the songs used here. Binary mode
        // keeps the bytes as given.
        std::ofstream(dir_.File("teacher.txt"), std::ios::binary)
            << "\xEF\xBB\xBF"
               "0.5\t1.25\tintro \xE2\x99\xAA\r\n\r\n2\t2\ta marker\r\n1\t9\t\r\n";
        // Serves as a text that is neither a label file nor a song.
        std::ofstream(dir_.File("notes.txt")) << "Practise the bridge slowly.\n";
    }
    // The environment belongs to the whole process, so a value left behind would lead later tests
    // to a folder that is gone.
    void TearDown() override {
        if (previous_) {
            setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }
    // Empty when the variable was not set, which differs from being set to an empty text: one
    // calls for unsetenv, the other for setenv.
    std::optional<std::string> previous_;
};

// The library outlives each run, so the steps build on one another: list an unknown song, import,
// import again, then list after a move. Their order cannot be changed.
TEST_F(LoopsCommand, ImportedLoopsAreListedAndFollowTheSongWhereverItGoes) {
    ProgramRun run = RunProgram({"--list-loops", "tone.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "") << "a song the library does not know has no loops";
    EXPECT_FALSE(fs::exists(dir_.File("data/velnoria/library.sqlite"))) << "nor is a library made for asking";

    run = RunProgram({"--import-loops", "teacher.txt", "tone.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // From teacher.txt: 0.5 to 1.25 fits, 1 to 9 is cut to 3 s, and the label from 2 to 2 is a
    // point. The cut loop counts among the two added as well.
    EXPECT_EQ(run.out, "2 loops added, 1 cut at the song's ends, 1 point label skipped\n");
    // Again: nothing twice.
    run = RunProgram({"--import-loops", "teacher.txt", "tone.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The label from 1 to 9 is still reported as cut, yet recognised as there already: it is the
    // shortened loop, 1 to 3, that has to match the stored one.
    EXPECT_EQ(run.out, "0 loops added, 2 already there, 1 cut at the song's ends, 1 point label skipped\n");
    // The marker makes no loop; the nameless one is named by its times and
    // ends with the song (3 s).
    fs::rename(dir_.File("tone.wav"), dir_.File("out/renamed.wav"));
    run = RunProgram({"--list-loops=out/renamed.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The file has a new name and a new folder since the import, so the loops can only be found if
    // the song is known by something other than its path.
    EXPECT_EQ(run.out, "0.500000\t1.250000\tintro \xE2\x99\xAA\n1.000000\t3.000000\t00:01.0 - 00:03.0\n");
}

// Every command reads a song FFmpeg opens as it does a WAV, and tells a file
// with pictures and no sound in one line, exit 1.
TEST_F(LoopsCommand, EveryCommandReadsAnM4aAndTellsAFileWithNoSound) {
    // A cadence in G major, eight seconds.
    ts::WriteEncoded(dir_.File("song.m4a"), ts::EncodedFormat::AacM4a, 44100, 1, ts::MakeCadence(7, false, 8.0, 44100));
    ts::WriteVideoOnly(dir_.File("pictures.mp4"), 2.0);
    // The commands without their song, which the loop below adds at the end. --list-loops is left
    // for later, when the import has given it something to print.
    const std::vector<std::vector<std::string>> commands = {
        {"--export", "out/a.wav", "--from", "1", "--to", "2.5"},
        {"--beats"},
        {"--chords"},
        {"--key"},
        {"--detect-tuning"},
        {"--import-loops", "teacher.txt"},
    };
    // Taken by value, since the song's name is appended to the list and then replaced.
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args.front());
        args.push_back("song.m4a");
        ProgramRun run = RunProgram(args, dir_.Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        args.back() = "pictures.mp4";
        run = RunProgram(args, dir_.Path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // The message must close the line: it has to start exactly its own length, newline
        // included, before the end of the text. If it is missing, find gives npos and the check
        // fails.
        EXPECT_EQ(run.err.find("no sound in this file"), run.err.size() - std::string("no sound in this file\n").size())
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    // The section saved from the M4A is as long as asked for.
    const ts::DecodedAudio saved = ts::ReadAudio(dir_.File("out/a.wav"));
    // 2.5 s less 1 s at 44100 a second is 66150 frames. The failed export of pictures.mp4 went to
    // the same out/a.wav afterwards, so this also shows that a failure leaves an earlier file as
    // it was.
    EXPECT_EQ(saved.Frames(), static_cast<std::size_t>(1.5 * 44100));
    ProgramRun run = RunProgram({"--key", "song.m4a"}, dir_.Path());
    EXPECT_EQ(run.out, "G major\n");
    run = RunProgram({"--list-loops", "song.m4a"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The import ran in the loop above. The same label from 1 to 9 now ends at 8 s, the length of
    // this song, and its made-up name follows the new end.
    EXPECT_EQ(run.out, "0.500000\t1.250000\tintro \xE2\x99\xAA\n1.000000\t8.000000\t00:01.0 - 00:08.0\n");
}

// The song itself for the labels: the chapters it marks become its loops.
TEST_F(LoopsCommand, ASongsChaptersAreImportedAsNamedLoops) {
    ts::EncodedExtras extras;
    // The chapters meet end to end and the last one stops with the song at 6 s, so nothing is cut
    // and the report below has just one part. The third has no name and is listed by its times.
    extras.chapters = {{0.0, 1.5, "Intro"}, {1.5, 4.0, "Verse \xE2\x99\xAA"}, {4.0, 6.0, ""}};
    ts::WriteEncoded(dir_.File("book.m4a"), ts::EncodedFormat::AacM4a, 44100, 1, ts::MakeCadence(7, false, 6.0, 44100),
                     extras);
    // The same file is given twice: first as the source of the labels, then as the song they
    // belong to.
    ProgramRun run = RunProgram({"--import-loops", "book.m4a", "book.m4a"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "3 loops added\n");
    run = RunProgram({"--list-loops", "book.m4a"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "0.000000\t1.500000\tIntro\n1.500000\t4.000000\tVerse \xE2\x99\xAA\n"
              "4.000000\t6.000000\t00:04.0 - 00:06.0\n");

    ts::WriteEncoded(dir_.File("plain.m4a"), ts::EncodedFormat::AacM4a, 44100, 1,
                     ts::MakeCadence(7, false, 2.0, 44100));
    run = RunProgram({"--import-loops", "plain.m4a", "plain.m4a"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 1);
    // The message gives the full path although the command line held a relative name.
    EXPECT_EQ(run.err, "velnoria: '" + dir_.File("plain.m4a") + "' marks no chapters\n");
}

// A loop whose name holds a NUL, a tab or an escape is listed on its one
// line, and every loop after it too.
TEST_F(LoopsCommand, EveryLoopIsListedWhateverItsName) {
    // The length is passed because a string made from the literal alone would stop at the NUL.
    // Counted out: "0.5", tab, "1", tab make 6 bytes, "before" 12, the NUL 13, "after" 18, the
    // newline 19.
    std::ofstream(dir_.File("odd.txt"), std::ios::binary)
        << std::string("0.5\t1\tbefore\0after\n", 19) << "1\t1.5\ttab\there \x1b[31m\n2\t2.5\tlast\n";
    ProgramRun run = RunProgram({"--import-loops", "odd.txt", "tone.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "3 loops added\n");
    run = RunProgram({"--list-loops", "tone.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A NUL, a tab and an escape each come out as one space, hence the two spaces before "[31m":
    // one was in the name, one stands for the escape. A tab left as it is would add a column, and
    // an escape would act on the terminal.
    EXPECT_EQ(run.out,
              "0.500000\t1.000000\tbefore after\n1.000000\t1.500000\ttab here  [31m\n"
              "2.000000\t2.500000\tlast\n");
}

// A library on a disk that cannot be written is still listed, with one line
// saying changes are not kept; an import into it fails with one line.
TEST_F(LoopsCommand, ALibraryThatCannotBeWrittenIsStillListed) {
    // A local object, so it is gone before the fixture's dir_, whose folder holds the place where
    // the disk is mounted.
    ts::SmallDisk disk(dir_.File("disk"), "size=512k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // Replaces the folder chosen in SetUp for the rest of this test; TearDown still puts back the
    // value from before the test.
    setenv("XDG_DATA_HOME", dir_.File("disk").c_str(), 1);
    // The library has to be filled while the disk can still be written, or there would be nothing
    // to list later.
    ASSERT_EQ(RunProgram({"--import-loops", "teacher.txt", "tone.wav"}, dir_.Path()).exitCode, 0);
    ASSERT_TRUE(disk.makeReadOnly());
    ProgramRun run = RunProgram({"--list-loops", "tone.wav"}, dir_.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0.500000\t1.250000\tintro \xE2\x99\xAA\n1.000000\t3.000000\t00:01.0 - 00:03.0\n");
    // The listing succeeds and stays complete on standard output; the warning goes to standard
    // error, where it does not disturb a program that reads the loops.
    EXPECT_NE(run.err.find("changes are not kept"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    run = RunProgram({"--import-loops", "teacher.txt", "tone.wav"}, dir_.Path());
    // Both loops are in the library already, so nothing new would be stored, but the import fails
    // all the same instead of reporting that they are there.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

// A run that must fail. There is no field for standard output, because it has to stay empty in all
// these cases.
struct LoopsExitCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* saying;  // what the one line on standard error must hold
};
void PrintTo(const LoopsExitCase& c, std::ostream* os) { *os << c.name; }

// Built on LoopsCommand, so that each case has an empty library of its own.
class LoopsExitCodes : public LoopsCommand, public ::testing::WithParamInterface<LoopsExitCase> {};

TEST_P(LoopsExitCodes, AsDocumented) {
    const LoopsExitCase& c = GetParam();
    const ProgramRun run = RunProgram(c.args, dir_.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.saying), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

// The a.wav and b.wav of the last cases do not exist, and still the exit code is 2 and not 1: the
// command line is judged before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Runs, LoopsExitCodes,
    ::testing::Values(LoopsExitCase{"labels_missing", {"--import-loops", "gone.txt", "tone.wav"}, 1, "gone.txt"},
                      LoopsExitCase{"labels_not_labels", {"--import-loops", "notes.txt", "tone.wav"}, 1, "line 1"},
                      LoopsExitCase{"song_missing", {"--import-loops", "teacher.txt", "gone.wav"}, 1, "gone.wav"},
                      LoopsExitCase{"song_not_a_song", {"--import-loops", "teacher.txt", "notes.txt"}, 1, "notes.txt"},
                      LoopsExitCase{"list_song_missing", {"--list-loops", "gone.wav"}, 1, "gone.wav"},
                      LoopsExitCase{"import_without_a_song", {"--import-loops", "teacher.txt"}, 2, "--import-loops"},
                      LoopsExitCase{
                          "import_two_songs", {"--import-loops", "teacher.txt", "a.wav", "b.wav"}, 2, "'b.wav'"},
                      LoopsExitCase{"list_two_songs", {"--list-loops", "a.wav", "b.wav"}, 2, "'b.wav'"},
                      LoopsExitCase{"list_with_a_tempo", {"--list-loops", "a.wav", "--tempo", "-10"}, 2, "--tempo"}),
    [](const auto& info) { return std::string(info.param.name); });

// --chord-sheet: the dense test song (120 a minute, four to the bar, a chord
// a beat) with a loop named in the library, as ChordPro and as PDF, with no
// display; and the exit codes.
TEST_F(LoopsCommand, TheChordSheetIsWrittenWithTheSongsNamedLoopsAsSections) {
    ts::WriteFrames(dir_.File("band.wav"), ts::AudioFormat::Wav16, 44100, 2, ts::MakeDenseMusic(16.0, 44100));
    // Eight seconds in the middle of the song, which at 2 s a bar should give a section of four
    // bars.
    std::ofstream(dir_.File("verse.txt")) << "4.0\t12.0\tVerse\n";
    ASSERT_EQ(RunProgram({"--import-loops", "verse.txt", "band.wav"}, dir_.Path()).exitCode, 0);

    ProgramRun run = RunProgram({"--chord-sheet", "out/band.cho", "band.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    std::istringstream text(Bytes(dir_.File("out/band.cho")));
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    // The title comes from the song's file name without its ending.
    EXPECT_EQ(line, "{title: band}");
    // A row of one to four bars. A bar is one or more chords in brackets, with a space before
    // each, closed by " |", as in "| [G] [C] | [D] |".
    const std::regex row(R"(\|( \[[^\]\[ ]+\])+ \|(( \[[^\]\[ ]+\])+ \|){0,3})");
    // Counters for the reading below. inVerse tells whether the row being read belongs to the
    // named section.
    int bars = 0, barsInVerse = 0, tempo = 0, comments = 0;
    bool key = false, inVerse = false;
    // Reads the sheet line by line. A comment opens the section; a blank line or any other
    // directive closes it; what remains must be a row of bars.
    while (std::getline(text, line)) {
        if (line.empty()) {
            inVerse = false;  // a part ends
            continue;
        }
        // "{tempo: " is 8 characters long, and stoi stops at the closing brace, so "{tempo: 120}"
        // gives 120. There is no jump here: the line goes on to the general check for directives
        // below.
        if (line.starts_with("{tempo: ")) tempo = std::stoi(line.substr(8));
        if (line.starts_with("{key: ")) key = true;
        if (line.starts_with("{comment: ")) {
            ++comments;
            EXPECT_EQ(line, "{comment: Verse}");
            inVerse = true;
            continue;
        }
        if (line.starts_with("{")) {
            inVerse = false;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, row)) << line;
        // A row has one stroke more than bars: "| [G] | [C] |" has three strokes and two bars.
        const int n = static_cast<int>(std::count(line.begin(), line.end(), '|')) - 1;
        bars += n;
        if (inVerse) barsInVerse += n;
    }
    EXPECT_TRUE(key) << "a song in a major key";
    EXPECT_NEAR(tempo, 120, 3);
    EXPECT_EQ(comments, 1);
    // 16 s / 2 s is 8 bars, and 4 s to 12 s holds 4. One bar either way is allowed, since the
    // first and last bars may be placed a little differently.
    EXPECT_NEAR(bars, 8, 1) << "16 seconds of bars of 2 s";
    EXPECT_NEAR(barsInVerse, 4, 1) << "4 to 12 s";

    // The same command and song; the ending of the file name alone chooses PDF over ChordPro.
    run = RunProgram({"--chord-sheet", "out/band.pdf", "band.wav"}, dir_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no word from Qt, with no display";
    EXPECT_TRUE(Bytes(dir_.File("out/band.pdf")).starts_with("%PDF-"));
    // The shared helper is called by its full name because it takes the program to run; the one in
    // this file is tied to velnoria.
    const ProgramRun info = velnoria::testing::RunProgram("pdfinfo", {"out/band.pdf"}, dir_.Path());
    EXPECT_EQ(info.exitCode, 0) << "pdfinfo (poppler-utils, tools/setup.sh --test): " << info.err;
    // The newline in the pattern matters: without it a sheet of 10 or 12 pages would match as
    // well.
    EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(Pages:\s+1\n)"))) << info.out;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* saying;
    };
    // Both formats are tried against a song that cannot be read and a folder that is not there;
    // the last three are command lines refused with 2.
    for (const Case& c : {Case{{"--chord-sheet", "out/g.cho", "gone.wav"}, 1, "gone.wav"},
                          Case{{"--chord-sheet", "out/n.pdf", "notes.txt"}, 1, "notes.txt"},
                          Case{{"--chord-sheet", "none/b.cho", "band.wav"}, 1, "none/b.cho"},
                          Case{{"--chord-sheet", "none/b.pdf", "band.wav"}, 1, "none/b.pdf"},
                          Case{{"--chord-sheet", "out/b.cho"}, 2, "--chord-sheet"},
                          Case{{"--chord-sheet", "out/b.cho", "band.wav", "tone.wav"}, 2, "'tone.wav'"},
                          Case{{"--chord-sheet", "out/b.cho", "--tempo", "-10", "band.wav"}, 2, "--tempo"}}) {
        // The second argument is the file to write, which tells the cases apart better than the
        // song.
        SCOPED_TRACE(c.args[1]);
        const ProgramRun r = RunProgram(c.args, dir_.Path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // Neither a song that could not be read nor a refused command line may leave a file behind.
    EXPECT_FALSE(fs::exists(dir_.File("out/g.cho")));
    EXPECT_FALSE(fs::exists(dir_.File("out/b.cho")));
}

}  // namespace
}  // namespace velnoria
