// The guide's examples work as they are written: each command of
// docs/using.md that needs no window is run, word for word, in a folder
// that holds the song it names, and ends with 0; the commands for the
// session bus are method calls (a dbus-send without --type=method_call sends
// a signal, which nothing answers: mpris_test.cpp runs it against the
// player on a bus of its own).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/app/doc_examples.h"
#include "tests/app/program_run.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::testing {
namespace {

namespace ts = velnoria::testsupport;

// The options with which the program ends without a window.
const std::set<std::string> kNoWindow = {"--export", "--detect-tuning", "--import-loops", "--list-loops",
                                         "--beats",  "--chords",        "--key",          "--help",
                                         "-h",       "--version",       "--chord-sheet",  "--notes"};

bool NeedsNoWindow(const DocCommand& c) {
    for (const std::string& w : c.words)
        if (kNoWindow.contains(w.substr(0, w.find('=')))) return true;
    return false;
}

TEST(UsingGuide, EveryCommandLineExampleRunsAsWritten) {
    const std::vector<DocCommand> commands = DocCommands(VELNORIA_USING_GUIDE, "velnoria");
    ts::TempDir dir;
    // The song the examples name: long enough for every section they take.
    ts::WriteSine(dir.File("song.mp3"), ts::AudioFormat::Mp3Cbr, 440.0 * 0.99, 0.4, 45.0, 44100, 2);
    int run = 0;
    for (const DocCommand& c : commands) {
        if (HasPlaceholder(c) || !NeedsNoWindow(c)) continue;
        SCOPED_TRACE("docs/using.md:" + std::to_string(c.line) + ": " + c.text);
        ++run;
        const std::vector<std::string> args(c.words.begin() + 1, c.words.end());
        const ProgramRun result = RunProgram(VELNORIA_PROGRAM, args, dir.Path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--export") EXPECT_TRUE(std::filesystem::exists(dir.File(args[i + 1]))) << args[i + 1];
    }
    // The guide's examples of --export, --detect-tuning, --help and --version
    // at the least.
    EXPECT_GE(run, 5) << "the examples were not found";
}

TEST(UsingGuide, TheBusExamplesAreMethodCalls) {
    const std::vector<DocCommand> commands = DocCommands(VELNORIA_USING_GUIDE, "dbus-send");
    ASSERT_FALSE(commands.empty()) << "the examples were not found";
    for (const DocCommand& c : commands) {
        SCOPED_TRACE("docs/using.md:" + std::to_string(c.line) + ": " + c.text);
        bool call = false;
        for (const std::string& w : c.words) call = call || w == "--type=method_call" || w == "--print-reply";
        EXPECT_TRUE(call) << "a signal, which nothing answers";
    }
}

}  // namespace
}  // namespace velnoria::testing
