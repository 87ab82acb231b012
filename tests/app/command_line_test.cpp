// The program's command line: a file to open, --help, --version, and the
// refusal of anything else; the manual page naming the options --help names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "settings/SettingsTable.h"

namespace velnoria {
namespace {

using Action = CommandLine::Action;

// One row of the table below. The name is turned into the test's own name, so it must be unique
// and made of letters, digits and underscores. For Run, `file` is compared as it stands, and
// nullopt there means that no song was asked for. A Refuse row should set `refusalNames`: left at
// "", it is found in whatever message comes back, and the row then checks little more than that
// the line was refused.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::optional<std::string> file;  // for Run
    const char* refusalNames = "";    // for Refuse: what the message must name
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineCases : public ::testing::TestWithParam<LineCase> {};

// The program was started in /home/me/music.
TEST_P(CommandLineCases, ParsesAsTheUserMeantIt) {
    const LineCase& c = GetParam();
    // The arguments come without the program's own name, and the second parameter stands in for
    // the folder the program was started in, so no row depends on where the tests run.
    const CommandLine line = ParseCommandLine(c.args, "/home/me/music");
    EXPECT_EQ(line.action, c.action);
    if (c.action == Action::Run) {
        EXPECT_EQ(line.file, c.file);
    } else {
        // This holds for the actions in this table: `song.mp3 --help` gives Help and drops the
        // song. Commands such as --detect-tuning and --import-loops do put their song in `file`,
        // so their rows belong in the PracticeToolLines table, which does not check it.
        EXPECT_FALSE(line.file);
    }
    if (c.action == Action::Refuse) {
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the program's name without searching the rest of it.
        EXPECT_EQ(line.message.rfind("velnoria: ", 0), 0u) << line.message;
        EXPECT_NE(line.message.find(c.refusalNames), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find('\n'), std::string::npos) << "one line";
    } else {
        EXPECT_EQ(line.message, "");
    }
}

// Relative names are joined to the start folder and tidied: `../other/./song.ogg` from
// /home/me/music is /home/me/other/song.ogg. File URLs are decoded to bytes, not characters, so
// %83 becomes the byte 0x83 though that is not UTF-8; the host may be empty or localhost. Unknown
// options are refused even beside --help, while of --version and --help the first given wins. When
// adding rows, mind that a C++ hex escape swallows the hex digits after it: "\xF6ng" works because
// n is not one, but "\xF6a" would not.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineCases,
    ::testing::Values(
        LineCase{"nothing", {}, Action::Run, std::nullopt},
        LineCase{"a_file_in_the_start_folder", {"song.mp3"}, Action::Run, "/home/me/music/song.mp3"},
        LineCase{"a_relative_path_going_up", {"../other/./song.ogg"}, Action::Run, "/home/me/other/song.ogg"},
        LineCase{"an_absolute_path", {"/srv/a b/song.wav"}, Action::Run, "/srv/a b/song.wav"},
        LineCase{"a_file_url", {"file:///srv/a%20b/s%C3%B6ng.xm"}, Action::Run, "/srv/a b/s\xC3\xB6ng.xm"},
        LineCase{"a_file_url_of_a_name_that_is_not_utf8",
                 {"file://localhost/srv/%83%65%83%58%83%67.wav"},
                 Action::Run,
                 "/srv/\x83\x65\x83\x58\x83\x67.wav"},
        LineCase{"a_file_url_with_bytes_that_are_not_utf8",
                 {"file:///srv/s\xF6ng%20\xE9t\xE9.mp3"},
                 Action::Run,
                 "/srv/s\xF6ng \xE9t\xE9.mp3"},
        LineCase{
            "a_file_url_with_a_blank", {"file:///srv/a b.mp3"}, Action::Refuse, std::nullopt, "'file:///srv/a b.mp3'"},
        LineCase{"a_file_url_with_letters_beyond_ascii",
                 {"file:///srv/s\xC3\xB6ng.mp3"},
                 Action::Run,
                 "/srv/s\xC3\xB6ng.mp3"},
        LineCase{"a_name_like_an_option_after_the_end_of_options",
                 {"--", "-song.mp3"},
                 Action::Run,
                 "/home/me/music/-song.mp3"},
        LineCase{"a_lone_dash_is_a_name", {"-"}, Action::Run, "/home/me/music/-"},
        LineCase{
            "a_name_that_is_not_utf8", {"s\xF6ng \xE9t\xE9.mp3"}, Action::Run, "/home/me/music/s\xF6ng \xE9t\xE9.mp3"},
        LineCase{"help", {"--help"}, Action::Help, std::nullopt},
        LineCase{"help_short", {"-h"}, Action::Help, std::nullopt},
        LineCase{"version", {"--version"}, Action::Version, std::nullopt},
        LineCase{"help_with_a_file", {"song.mp3", "--help"}, Action::Help, std::nullopt},
        LineCase{"the_first_of_help_and_version", {"--version", "--help"}, Action::Version, std::nullopt},
        LineCase{"an_unknown_long_option", {"--shuffle"}, Action::Refuse, std::nullopt, "'shuffle'"},
        LineCase{"an_option_without_its_value", {"--export"}, Action::Refuse, std::nullopt, "'--export'"},
        LineCase{"an_unknown_short_option", {"-v", "song.mp3"}, Action::Refuse, std::nullopt, "'v'"},
        LineCase{"an_unknown_option_beside_help", {"--help", "--loud"}, Action::Refuse, std::nullopt, "'loud'"},
        LineCase{"a_qt_option", {"-platform", "offscreen"}, Action::Refuse, std::nullopt, "'platform'"},
        LineCase{"an_unknown_option_not_in_utf8", {"--l\xF6ud"}, Action::Refuse, std::nullopt, "'l\xF6ud'"},
        LineCase{"an_option_given_twice",
                 {"--tempo", "-30", "--tempo=-20", "s.mp3"},
                 Action::Refuse,
                 std::nullopt,
                 "'--tempo' is given twice"},
        LineCase{"a_value_for_an_option_without_one", {"--version=2"}, Action::Refuse, std::nullopt, "'--version'"},
        LineCase{"two_files", {"a.mp3", "b.mp3"}, Action::Refuse, std::nullopt, "'b.mp3'"},
        LineCase{"an_empty_name", {""}, Action::Refuse, std::nullopt, "empty"},
        LineCase{"a_web_url",
                 {"https://example.org/song.mp3"},
                 Action::Refuse,
                 std::nullopt,
                 "'https://example.org/song.mp3'"},
        LineCase{"a_file_url_of_another_host",
                 {"file://server/song.mp3"},
                 Action::Refuse,
                 std::nullopt,
                 "'file://server/song.mp3'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values are given both as a separate argument and after an equals sign, and `-30` must be
// read as the value of --tempo although it begins with a dash. The song is the one argument left
// over, wherever it stands.
TEST(CommandLine, ExportTakesItsSettingsWithPathsFromTheStartFolder) {
    CommandLine line = ParseCommandLine(
        {"--tempo", "-30", "--export", "saved/take.flac", "--pitch=3", "--from", "12.5", "--to=20", "../song.mp3"},
        "/home/me/music");
    // ASSERT rather than EXPECT: after a refusal the fields below say nothing useful, and the
    // refusal's message is printed instead.
    ASSERT_EQ(line.action, Action::Export) << line.message;
    EXPECT_EQ(line.exportJob.output, "/home/me/music/saved/take.flac");
    EXPECT_EQ(line.exportJob.input, "/home/me/song.mp3");
    EXPECT_EQ(line.exportJob.tempo, -30);
    EXPECT_EQ(line.exportJob.pitch, 3);
    EXPECT_EQ(line.exportJob.fromSeconds, 12.5);
    EXPECT_EQ(line.exportJob.toSeconds, 20.0);
    // An export keeps its song in `exportJob.input`; `file` stays empty.
    EXPECT_FALSE(line.file);

    // A name need not be UTF-8: it comes back byte for byte.
    line = ParseCommandLine({"--export=t\xE4ke.wav", "s\xF6ng.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Export) << line.message;
    EXPECT_EQ(line.exportJob.output, "/home/me/music/t\xE4ke.wav");
    EXPECT_EQ(line.exportJob.input, "/home/me/music/s\xF6ng.mp3");

    // An absolute output path is taken as it is, without the start folder. The export job holds
    // plain values, so an option not given shows as its default here, and a negative `toSeconds`
    // stands for no end given, since 0 would be a real position.
    line = ParseCommandLine({"--export", "/tmp/a.wav", "song.xm"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Export) << line.message;
    EXPECT_EQ(line.exportJob.tempo, 0);
    EXPECT_EQ(line.exportJob.pitch, 0);
    EXPECT_EQ(line.exportJob.fromSeconds, 0.0);
    EXPECT_LT(line.exportJob.toSeconds, 0.0) << "to the end";
}

// When practising, the same options land in `line.start`, whose fields can be empty. That keeps
// "not given" apart from "given as 0", which an export has no need of: there a missing tempo is
// simply 0.
TEST(CommandLine, ASongToPractiseTakesTheSettingsOfExportAndTheirRanges) {
    CommandLine line =
        ParseCommandLine({"--tempo", "-30", "--pitch=3", "--from", "12.345", "--to=20", "song.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Run) << line.message;
    EXPECT_EQ(line.file, "/home/me/music/song.mp3");
    EXPECT_EQ(line.start.tempo, -30);
    EXPECT_EQ(line.start.pitch, 3);
    // 12.345 has no exact binary form, so this equality holds only if the text is parsed to the
    // same double the compiler makes of the literal. Rounding to hundredths on the way, or passing
    // through a float, would fail here.
    EXPECT_EQ(line.start.fromSeconds, 12.345);
    EXPECT_EQ(line.start.toSeconds, 20.0);

    line = ParseCommandLine({"--to", "3", "song.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Run) << line.message;
    // With --to alone, the start is left empty rather than filled in with 0, so whoever uses
    // `start` can tell that it was not asked for.
    EXPECT_FALSE(line.start.tempo);
    EXPECT_FALSE(line.start.fromSeconds);
    EXPECT_EQ(line.start.toSeconds, 3.0);

    // One dash will do too, as in Qt's own programs.
    line = ParseCommandLine({"-tempo", "-30", "-from=2", "song.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Run) << line.message;
    EXPECT_EQ(line.start.tempo, -30);
    EXPECT_EQ(line.start.fromSeconds, 2.0);

    // Nothing given: as the last run left it.
    line = ParseCommandLine({"song.mp3"}, "/home/me/music");
    EXPECT_FALSE(line.start.any());

    struct Refusal {
        std::vector<std::string> args;
        const char* names;
    };
    // Besides values just past a range (-61 and 1 for a tempo of -60 to 0), these cover rules
    // between options. The end must lie after the start, so 5 to 5 is refused, and so is an end of
    // 0 with no start given. A setting with no song to apply it to is refused under its own name,
    // and a second song is named even when the settings are good.
    const Refusal refusals[] = {
        {{"--tempo", "-61", "song.mp3"}, "--tempo"},
        {{"--tempo", "1", "song.mp3"}, "--tempo"},
        {{"--pitch", "-8", "song.mp3"}, "--pitch"},
        {{"--pitch", "x", "song.mp3"}, "--pitch"},
        {{"--from", "-1", "song.mp3"}, "--from"},
        {{"--from", "5", "--to", "5", "song.mp3"}, "--to"},
        {{"--to", "0", "song.mp3"}, "--to"},
        {{"--pitch", "2"}, "--pitch"},
        {{"--from", "1", "a.mp3", "b.mp3"}, "'b.mp3'"},
    };
    for (const Refusal& r : refusals) {
        line = ParseCommandLine(r.args, "/home/me/music");
        EXPECT_EQ(line.action, Action::Refuse) << r.names;
        EXPECT_NE(line.message.find(r.names), std::string::npos) << line.message;
    }
}

// The options that set a setting the file keeps take its range from the
// settings' table: its ends taken, a step past either refused, naming the
// option and what it takes in the words they always had.
TEST(CommandLine, TheSettingsOptionsTakeTheRangesOfTheSettingsTable) {
    // Counts the settings really tried. If the filter below came to skip them all, the loop would
    // pass without testing anything; the count after it prevents that.
    int withRange = 0;
    for (const settings::Setting& s : settings::kSettings) {
        // Skips settings that have no command line option, and those whose option has no numeric
        // range to step past.
        if (s.option == nullptr || settings::RangeWords(s).empty()) continue;
        ++withRange;
        const std::string option = std::string("--") + s.option;
        const double step = s.type == settings::SettingType::Decimal ? 0.1 : 1.0;
        // Both ends, then one step outside each. For a tempo of -60 to 0 that is -60, 0, -61 and
        // 1; for cents, a decimal of -50 to 50, it is -50.0, 50.0, -50.1 and 50.1.
        for (const double v : {s.low, s.high, s.low - step, s.high + step}) {
            char text[32];
            // The printed digits must match the step. `inRange` is judged from `v` but the program
            // sees the text, so a step finer than 0.1 would need more decimals here: 50.01 would
            // print as 50.0, which is in range, and the row would wrongly expect a refusal.
            std::snprintf(text, sizeof text, step < 1.0 ? "%.1f" : "%.0f", v);
            const CommandLine line = ParseCommandLine({option, text, "s.mp3"}, "/home/me/music");
            const bool inRange = v >= s.low && v <= s.high;
            EXPECT_EQ(line.action, inRange ? Action::Run : Action::Refuse) << option << " " << text;
            if (!inRange) {
                // The expected sentence is built from the same table as the range, so it follows a
                // change of the table. It quotes the value as typed, `-50.1` and not a number
                // printed anew.
                EXPECT_EQ(line.message, "velnoria: " + option + " takes " + settings::TakesWords(s) + ", not '" + text +
                                            "' (velnoria --help tells what it takes)");
            }
        }
    }
    // Giving another ranged setting an option, or taking one away, means changing this number.
    EXPECT_EQ(withRange, 3) << "--tempo, --pitch and --cents";

    // The refusals as they read.
    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    };
    // These are written out in full because the check above takes its words from TakesWords and
    // would not notice them changing. They also show that a value that is no number gets the same
    // sentence as one out of range, and that an export refuses a tempo in the same words as
    // practice does.
    for (const Refusal& r : {
             Refusal{{"--tempo", "1", "s.mp3"},
                     "velnoria: --tempo takes a whole number from -60 to 0, not '1' (velnoria --help tells what it "
                     "takes)"},
             Refusal{{"--pitch=-8", "s.mp3"},
                     "velnoria: --pitch takes a whole number from -7 to 7, not '-8' (velnoria --help tells what it "
                     "takes)"},
             Refusal{{"--cents", "sharp", "s.mp3"},
                     "velnoria: --cents takes a decimal number from -50 to 50, not 'sharp' (velnoria --help tells "
                     "what it takes)"},
             Refusal{{"--export", "a.wav", "--tempo", "x", "s.mp3"},
                     "velnoria: --tempo takes a whole number from -60 to 0, not 'x' (velnoria --help tells what it "
                     "takes)"},
         }) {
        EXPECT_EQ(ParseCommandLine(r.args, "/home/me/music").message, r.message);
    }
}

// A row of the second table, which looks at the action and the refusal alone. What an accepted
// line carries is checked in the tests after the table, so a new option needs a row here and a
// check of its value there.
struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    const char* refusalNames = "";  // for Refuse: what the message must name
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// Two shapes of command are covered. Some take the song as the option's own value (`--beats
// s.mp3`), so any further name is a second song and is refused by name. Others take a file as the
// value and the song as the leftover argument (`--chord-sheet s.pdf s.mp3`), so a missing song is
// refused under the option's name.
class PracticeToolLines : public ::testing::TestWithParam<ToolCase> {};

// --cents, --trainer, --detect-tuning and the other commands on one song:
// what they take and refuse.
TEST_P(PracticeToolLines, AreTakenOrRefusedWithTheOptionNamed) {
    const ToolCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args, "/home/me/music");
    EXPECT_EQ(line.action, c.action) << line.message;
    if (c.action == Action::Refuse) {
        // Rows name a quoted value, such as 't.mp3', where the message must show what was typed,
        // and an option with its dashes where it must show which option is at fault.
        EXPECT_NE(line.message.find(c.refusalNames), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find('\n'), std::string::npos) << "one line";
    }
}

// Limits are tried from just outside: trainer steps 0 and 11, ceilings 39 and 101, rates 7999 and
// 384001. --cents takes a sign and a decimal point but no exponent, unit or empty value. Two
// commands on one line are refused, as are tempo, pitch or cents beside the analysis commands
// tried with them, while --part goes with --melody. The file of --melody-notes is judged by its
// ending, in either case: n.LAB is taken, n.wav is not. "--chord" is the start of both
// --chord-sheet and --chords, so that row accepts a message naming either.
INSTANTIATE_TEST_SUITE_P(
    Lines, PracticeToolLines,
    ::testing::Values(
        ToolCase{"cents", {"--cents", "-19.8", "s.mp3"}, Action::Run},
        ToolCase{"cents_for_export", {"--export", "a.wav", "--cents=+7", "s.mp3"}, Action::Export},
        ToolCase{"trainer_step", {"--trainer", "5", "s.mp3"}, Action::Run},
        ToolCase{"trainer_all_three", {"--trainer=3/2/90", "s.mp3"}, Action::Run},
        ToolCase{"detect", {"--detect-tuning", "s.mp3"}, Action::DetectTuning},
        ToolCase{"cents_past_half_a_semitone", {"--cents", "50.5", "s.mp3"}, Action::Refuse, "--cents"},
        ToolCase{"cents_with_a_unit", {"--cents", "12c", "s.mp3"}, Action::Refuse, "'12c'"},
        ToolCase{"cents_as_an_exponent", {"--cents", "1e1", "s.mp3"}, Action::Refuse, "--cents"},
        ToolCase{"cents_empty", {"--cents=", "s.mp3"}, Action::Refuse, "--cents"},
        ToolCase{"cents_without_a_song", {"--cents", "5"}, Action::Refuse, "--cents"},
        ToolCase{"trainer_step_0", {"--trainer", "0", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_step_11", {"--trainer", "11", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_no_passes", {"--trainer", "5/0", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_passes_empty", {"--trainer", "5//90", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_ceiling_too_fast", {"--trainer", "5/1/101", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_ceiling_too_slow", {"--trainer", "5/1/39", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_four_parts", {"--trainer", "5/1/90/2", "s.mp3"}, Action::Refuse, "'5/1/90/2'"},
        ToolCase{"trainer_a_fraction", {"--trainer", "2.5", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_without_a_song", {"--trainer", "5"}, Action::Refuse, "--trainer"},
        ToolCase{"trainer_for_export", {"--export", "a.wav", "--trainer", "5", "s.mp3"}, Action::Refuse, "--trainer"},
        ToolCase{"rate_for_export", {"--export", "a.wav", "--rate", "48000", "s.mp3"}, Action::Export},
        ToolCase{"rate_too_low", {"--export", "a.wav", "--rate", "7999", "s.mp3"}, Action::Refuse, "--rate"},
        ToolCase{"rate_too_high", {"--export", "a.wav", "--rate=384001", "s.mp3"}, Action::Refuse, "--rate"},
        ToolCase{"rate_in_kilohertz", {"--export", "a.wav", "--rate", "48k", "s.mp3"}, Action::Refuse, "'48k'"},
        ToolCase{"rate_for_practice", {"--rate", "48000", "s.mp3"}, Action::Refuse, "--rate"},
        ToolCase{
            "part_for_export", {"--export", "a.wav", "--part", "pan=-1..-0.3,band=200..5000", "s.mp3"}, Action::Export},
        ToolCase{"part_unknown", {"--export", "a.wav", "--part", "drums", "s.mp3"}, Action::Refuse, "'drums'"},
        ToolCase{"part_for_practice", {"--part", "voice-away", "s.mp3"}, Action::Run},
        ToolCase{"part_without_a_song", {"--part", "centre"}, Action::Refuse, "--part"},
        ToolCase{"part_pan_outside", {"--export", "a.wav", "--part=pan=-2..0", "s.mp3"}, Action::Refuse, "--part"},
        ToolCase{"detect_two_songs", {"--detect-tuning", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"detect_with_export", {"--detect-tuning", "s.mp3", "--export", "a.wav"}, Action::Refuse, "--export"},
        ToolCase{"detect_empty", {"--detect-tuning="}, Action::Refuse, "empty"},
        ToolCase{"detect_a_web_url", {"--detect-tuning", "http://x/s.mp3"}, Action::Refuse, "'http://x/s.mp3'"},
        ToolCase{"import_loops", {"--import-loops", "l.txt", "s.mp3"}, Action::ImportLoops},
        ToolCase{"list_loops", {"--list-loops=s.mp3"}, Action::ListLoops},
        ToolCase{"beats", {"--beats", "s.mp3"}, Action::Beats},
        ToolCase{"beats_two_songs", {"--beats", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"beats_with_a_tempo", {"--beats", "s.mp3", "--tempo", "-10"}, Action::Refuse, "--tempo"},
        ToolCase{"chords", {"--chords", "s.mp3"}, Action::Chords},
        ToolCase{"chords_two_songs", {"--chords", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"chords_with_a_pitch", {"--chords=s.mp3", "--pitch", "2"}, Action::Refuse, "--pitch"},
        ToolCase{"chords_and_key", {"--chords", "s.mp3", "--key", "s.mp3"}, Action::Refuse, "--key"},
        ToolCase{"chords_empty", {"--chords="}, Action::Refuse, "empty"}, ToolCase{"key", {"--key=s.mp3"}, Action::Key},
        ToolCase{"key_and_beats", {"--key", "s.mp3", "--beats", "s.mp3"}, Action::Refuse, "--key"},
        ToolCase{"notes", {"--notes", "s.mp3"}, Action::Notes},
        ToolCase{"notes_two_songs", {"--notes=s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"notes_with_cents", {"--notes", "s.mp3", "--cents", "5"}, Action::Refuse, "--cents"},
        ToolCase{"notes_and_chords", {"--notes", "s.mp3", "--chords", "s.mp3"}, Action::Refuse, "--notes"},
        ToolCase{"import_no_song", {"--import-loops", "l.txt"}, Action::Refuse, "--import-loops"},
        ToolCase{"chord_sheet", {"--chord-sheet", "s.pdf", "s.mp3"}, Action::ChordSheet},
        ToolCase{"chord_sheet_no_song", {"--chord-sheet", "s.cho"}, Action::Refuse, "--chord-sheet"},
        ToolCase{"chord_sheet_two_songs", {"--chord-sheet", "s.cho", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"chord_sheet_empty", {"--chord-sheet=", "s.mp3"}, Action::Refuse, "empty"},
        ToolCase{
            "chord_sheet_with_a_pitch", {"--chord-sheet", "s.cho", "--pitch", "2", "s.mp3"}, Action::Refuse, "--pitch"},
        ToolCase{"chord_sheet_and_chords", {"--chord-sheet", "s.cho", "--chords", "s.mp3"}, Action::Refuse, "--chord"},
        ToolCase{"import_empty_labels", {"--import-loops=", "s.mp3"}, Action::Refuse, "empty"},
        ToolCase{"import_with_export",
                 {"--import-loops", "l.txt", "--export", "a.wav", "s.mp3"},
                 Action::Refuse,
                 "--export"},
        ToolCase{
            "list_and_import", {"--list-loops", "s.mp3", "--import-loops", "l.txt"}, Action::Refuse, "--import-loops"},
        ToolCase{"melody", {"--melody", "s.mp3"}, Action::Melody},
        ToolCase{"melody_of_a_part", {"--melody=s.mp3", "--part", "pan=-1..-0.3"}, Action::Melody},
        ToolCase{"melody_two_songs", {"--melody", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"melody_with_a_tempo", {"--melody", "s.mp3", "--tempo", "-10"}, Action::Refuse, "--tempo"},
        ToolCase{"melody_part_unknown", {"--melody", "s.mp3", "--part", "drums"}, Action::Refuse, "'drums'"},
        ToolCase{"melody_and_beats", {"--melody", "s.mp3", "--beats", "s.mp3"}, Action::Refuse, "--melody"},
        ToolCase{"melody_empty", {"--melody="}, Action::Refuse, "empty"},
        ToolCase{"melody_notes_midi", {"--melody-notes", "n.mid", "s.mp3"}, Action::MelodyNotes},
        ToolCase{"melody_notes_labels", {"--melody-notes=n.LAB", "--part=centre", "s.mp3"}, Action::MelodyNotes},
        ToolCase{"melody_notes_text", {"--melody-notes", "n.txt", "s.mp3"}, Action::MelodyNotes},
        ToolCase{"melody_notes_wav", {"--melody-notes", "n.wav", "s.mp3"}, Action::Refuse, "'n.wav'"},
        ToolCase{"melody_notes_no_song", {"--melody-notes", "n.mid"}, Action::Refuse, "--melody-notes"},
        ToolCase{"melody_notes_two_songs", {"--melody-notes", "n.mid", "s.mp3", "t.mp3"}, Action::Refuse, "'t.mp3'"},
        ToolCase{"melody_notes_with_export",
                 {"--melody-notes", "n.mid", "--export", "a.wav", "s.mp3"},
                 Action::Refuse,
                 "--export"},
        ToolCase{"melody_notes_with_pitch",
                 {"--melody-notes", "n.mid", "--pitch", "2", "s.mp3"},
                 Action::Refuse,
                 "--pitch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, TheMelodyCarriesItsSongPartAndFile) {
    CommandLine line = ParseCommandLine({"--melody", "s.mp3", "--part", "pan=-1..-0.3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Melody) << line.message;
    EXPECT_EQ(line.melody.input, "/home/me/music/s.mp3");
    // The expected value comes from the engine's own parser given the same text. So this checks
    // that the setting reaches `melody` unchanged, not what the text means.
    EXPECT_EQ(line.melody.part, *engine::ParsePartSetting("pan=-1..-0.3"));
    // Here the option's value is the file to write and the song is the leftover argument. The
    // output is resolved from the start folder, `../out/n.mid` becoming /home/me/out/n.mid, while
    // the song may be a file URL as when one is opened to practise.
    line = ParseCommandLine({"--melody-notes", "../out/n.mid", "file:///songs/s.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::MelodyNotes) << line.message;
    EXPECT_EQ(line.melody.output, "/home/me/out/n.mid");
    EXPECT_EQ(line.melody.input, "/songs/s.mp3");
    EXPECT_FALSE(line.melody.part.on()) << "all of the song";
}

TEST(CommandLine, ThePracticeToolsCarryWhatWasAskedFor) {
    CommandLine line = ParseCommandLine({"--trainer", "3/2/90", "--cents=-19.8", "song.mp3"}, "/home/me/music");
    ASSERT_EQ(line.action, Action::Run) << line.message;
    ASSERT_TRUE(line.start.trainer);
    // The values are the step, the passes and the ceiling, in the order typed. The outer
    // parentheses are needed: the preprocessor does not group by braces, so without them the
    // commas would split the plan into extra macro arguments.
    EXPECT_EQ(*line.start.trainer, (practice::TrainerPlan{3, 2, 90}));
    EXPECT_EQ(line.start.cents, -19.8);
    // The parts not given keep their defaults.
    line = ParseCommandLine({"--trainer", "7", "song.mp3"}, "/home/me/music");
    ASSERT_TRUE(line.start.trainer);
    // Only the step was given, so the plan is filled up with 1 pass and a ceiling of 100.
    EXPECT_EQ(*line.start.trainer, (practice::TrainerPlan{7, 1, 100}));
    EXPECT_FALSE(line.start.cents);

    line = ParseCommandLine({"--export", "a.wav", "--cents", "15", "s.mp3"}, "/home/me/music");
    EXPECT_EQ(line.exportJob.cents, 15.0);
    // An export without --rate leaves 0 here, a value --rate itself cannot give since it refuses
    // anything under 8000.
    EXPECT_EQ(line.exportJob.rate, 0u) << "the song's own rate";
    line = ParseCommandLine({"--export", "a.wav", "--rate", "96000", "--part", "voice-away,rest=-20", "s.mp3"},
                            "/home/me/music");
    EXPECT_EQ(line.exportJob.rate, 96000u);
    EXPECT_TRUE(line.exportJob.part.voiceAway);
    // The part's text holds several settings joined by a comma: `voice-away` sets the flag above
    // and `rest=-20` sets this level. -20 is exact in a float, so plain equality is enough.
    EXPECT_EQ(line.exportJob.part.restDb, -20.0f);
    line = ParseCommandLine({"--detect-tuning", "../s.mp3"}, "/home/me/music");
    EXPECT_EQ(line.file, "/home/me/s.mp3");
    // The start folder is /home/me in this call, one level higher than in the others, so the label
    // file is expected in /home/me/lessons.
    line = ParseCommandLine({"--import-loops", "lessons/l.txt", "file:///songs/s.mp3"}, "/home/me");
    EXPECT_EQ(line.labels, "/home/me/lessons/l.txt");
    EXPECT_EQ(line.file, "/songs/s.mp3");
    line = ParseCommandLine({"--chord-sheet", "sheets/s.pdf", "../s.mp3"}, "/home/me/music");
    EXPECT_EQ(line.chordSheet, "/home/me/music/sheets/s.pdf");
    EXPECT_EQ(line.file, "/home/me/s.mp3");
    // The sheet to write goes into `chordSheet`; `labels` belongs to --import-loops and must not
    // be filled by another command's file.
    EXPECT_EQ(line.labels, "");
}

// The help is Qt's: its usage line, then the other forms, then the options
// with their values in angle brackets.
TEST(CommandLine, HelpNamesTheUsageAndEveryOption) {
    const std::string help = UsageText();
    EXPECT_EQ(help.rfind("Usage: velnoria [options] [FILE]\n", 0), 0u) << help;
    for (const char* form :
         {"velnoria --export OUT", "velnoria --detect-tuning FILE", "velnoria --import-loops LABELS SONG",
          "velnoria --list-loops SONG", "velnoria --beats FILE", "velnoria --chords FILE", "velnoria --key FILE",
          "velnoria --chord-sheet OUT FILE", "velnoria --notes FILE"})
        EXPECT_NE(help.find(form), std::string::npos) << form;
    for (const char* option :
         {"-h, --help", "--version", "--export <OUT>", "--tempo <T>", "--pitch <P>", "--cents <C>", "--from <SECONDS>",
          "--to <SECONDS>", "--rate <HZ>", "--part <SPEC>", "--trainer <STEP[/PASSES[/CEILING]]>",
          "--detect-tuning <FILE>", "--import-loops <LABELS>", "--list-loops <SONG>", "--beats <FILE>",
          "--chords <FILE>", "--key <FILE>", "--chord-sheet <OUT>", "--notes <FILE>"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.back(), '\n');
    // VELNORIA_VERSION has to be defined as a quoted string, since it is joined to the literals on
    // either side at compile time.
    EXPECT_EQ(VersionText(), "velnoria " VELNORIA_VERSION "\n") << "the version CMake gives";
}

// Each option's text in --help, its lines joined, by its names ("--tempo <T>").
std::map<std::string, std::string> OptionTextsInHelp(const std::string& help) {
    // Reads the block from the line "Options:" to the next empty line. A line that begins with two
    // spaces and a dash opens an option; other lines in the block continue the one before.
    std::map<std::string, std::string> texts;
    std::istringstream in(help);
    std::string line, names;
    bool inOptions = false;
    while (std::getline(in, line)) {
        if (line == "Options:") {
            inOptions = true;
        } else if (line.empty()) {
            inOptions = false;
        } else if (inOptions) {
            // Finds the column where the text starts. In `  --tempo <T>  tempo change` the first
            // double space after column 2 is at 13, so the text starts at 15 and the names are the
            // 11 characters from column 2; the single space before `<T>` does not end them. A
            // continuation line is searched from its start. The names must share their line with
            // some text: with no gap the search yields npos, and substr below would throw.
            const std::size_t text = line.find_first_not_of(' ', line.starts_with("  -") ? line.find("  ", 2) : 0);
            if (line.starts_with("  -")) {
                names = line.substr(2, line.find("  ", 2) - 2);
                texts[names] = line.substr(text);
            } else {
                // One space replaces the line break and the indent, so the texts compared do not
                // depend on where the help is wrapped.
                texts[names] += " " + line.substr(text);
            }
        }
    }
    return texts;
}

TEST(CommandLine, HelpSaysOfEachSettingsOptionWhatItAlwaysSaid) {
    const std::map<std::string, std::string> texts = OptionTextsInHelp(UsageText());
    // Whole sentences, ranges and defaults included, so a change to how the help is put together
    // from the settings shows up here as a change of wording.
    const std::map<std::string, std::string> want = {
        {"--tempo <T>", "tempo change in percent, -60 to 0 (saved: default 0)"},
        {"--pitch <P>", "pitch in semitones, -7 to 7 (saved: default 0)"},
        {"--cents <C>", "fine tuning in cents on top of the pitch, -50 to 50 (saved: default 0)"},
        {"--part <SPEC>",
         "the part of the song heard: voice-away, centre, pan=FROM..TO, band=LO..HI and rest=DB, joined by commas "
         "(saved: default all of it)"},
    };
    for (const auto& [names, text] : want) {
        const auto it = texts.find(names);
        ASSERT_NE(it, texts.end()) << names;
        EXPECT_EQ(it->second, text);
    }
    // `at` throws if the option is missing, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(texts.at("--rate <HZ>"),
              "with --export: the saved file's sample rate, 8000 to 384000 (default: the song's)")
        << "an option of no setting, as ever";
}

// "--export OUT": an option's names and value as --help lists them (without
// Qt's angle brackets) and as the manual page tags them (without troff's
// fonts and escapes).
std::vector<std::string> OptionsInHelp(const std::string& help) {
    std::vector<std::string> options;
    std::istringstream in(help);
    std::string line;
    bool inOptions = false;
    while (std::getline(in, line)) {
        if (line == "Options:") {
            inOptions = true;
        } else if (line.empty()) {
            inOptions = false;
        } else if (inOptions && line.starts_with("  -")) {
            // Unlike in OptionTextsInHelp, an option with no text on its line is fine here: the
            // length then becomes huge and substr stops at the end of the line.
            std::string names = line.substr(2, line.find("  ", 2) - 2);
            std::erase(names, '<');
            std::erase(names, '>');
            options.push_back(names);
        }
    }
    // Sorted here and in OptionsInManualPage, so the help and the page may list their options in
    // different orders. Duplicates are kept, so an option tagged twice on the page shows up as a
    // difference.
    std::sort(options.begin(), options.end());
    return options;
}

// Walks the page with two flags: `inOptions` holds from the heading .SH OPTIONS to the next .SH,
// and `tag` is set by a .TP line for just the one line after it, where troff expects the
// paragraph's tag.
std::vector<std::string> OptionsInManualPage(std::istream& page) {
    std::vector<std::string> options;
    std::string line;
    bool inOptions = false, tag = false;
    while (std::getline(page, line)) {
        if (line.starts_with(".SH")) {
            inOptions = line == ".SH OPTIONS";
        } else if (inOptions && line == ".TP") {
            tag = true;
        } else if (tag) {
            tag = false;
            line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");  // .B, .BI: the font
            line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
            line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            std::erase(line, '"');
            // Must come after the quotes are removed, since that can bring two spaces together:
            // `.BI \-\-tempo " T"` loses its macro, then its escapes, then its quotes to give
            // `--tempo  T`, and ends as `--tempo T`, the form OptionsInHelp makes.
            line = std::regex_replace(line, std::regex(" +"), " ");
            options.push_back(line);
        }
    }
    std::sort(options.begin(), options.end());
    return options;
}

// Each option's paragraph of the manual page, as troff text, by its names as
// OptionsInManualPage reads them.
std::map<std::string, std::string> OptionParagraphsInManualPage(std::istream& page) {
    std::map<std::string, std::string> paragraphs;
    std::string line, names;
    bool inOptions = false, tag = false;
    while (std::getline(page, line)) {
        if (line.starts_with(".SH")) {
            inOptions = line == ".SH OPTIONS";
            // Without this, the lines of the section after OPTIONS could be credited to its last
            // option once a later OPTIONS heading were met, and `names` would carry over from one
            // section to another.
            names.clear();
        } else if (inOptions && line == ".TP") {
            tag = true;
        } else if (tag) {
            tag = false;
            line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");
            line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
            line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            std::erase(line, '"');
            names = std::regex_replace(line, std::regex(" +"), " ");
        } else if (inOptions && !names.empty()) {
            // The body keeps its escapes and line breaks, unlike the tag. Whoever searches it must
            // write a minus sign as troff does, and words split over two lines of the page will
            // not be found as one phrase.
            paragraphs[names] += line + "\n";
        }
    }
    return paragraphs;
}

TEST(CommandLine, TheManualPageNamesTheOptionsThatHelpNames) {
    std::ifstream page(VELNORIA_MANUAL_PAGE);
    ASSERT_TRUE(page) << VELNORIA_MANUAL_PAGE;
    const std::vector<std::string> inPage = OptionsInManualPage(page);
    const std::vector<std::string> inHelp = OptionsInHelp(UsageText());
    // Two empty lists would compare equal, so this makes sure that the help was really read before
    // the comparison means anything.
    EXPECT_GE(inHelp.size(), 12u) << UsageText();
    EXPECT_EQ(inPage, inHelp);

    // Each setting's option tells the range of the settings' table.
    page.clear();
    // The first pass read to the end of the file and left the stream failed. The flags have to be
    // cleared before the seek, or it would do nothing and the second pass would see no lines.
    page.seekg(0);
    const std::map<std::string, std::string> paragraphs = OptionParagraphsInManualPage(page);
    for (const settings::Setting& s : settings::kSettings) {
        if (s.option == nullptr) continue;
        // Built in the form the page reader gives its keys, such as `--tempo T`: no angle brackets
        // and a single space.
        const std::string names = std::string("--") + s.option + " " + s.valueName;
        const auto it = paragraphs.find(names);
        ASSERT_NE(it, paragraphs.end()) << names;
        std::string range = settings::RangeWords(s);
        // The page's text is still troff, where a leading minus is written `\-`, so `-60 to 0` is
        // looked for as `\-60 to 0`. For a setting without a range the words are empty and are
        // always found, which leaves the check above that it has a paragraph at all.
        if (range.starts_with('-')) range.insert(0, "\\");
        EXPECT_NE(it->second.find(range), std::string::npos) << names << ": " << it->second;
    }

    page.clear();
    page.seekg(0);
    std::string title;
    // The condition does all the work: it stops with `title` holding the .TH line, the page's
    // title line.
    while (std::getline(page, title) && !title.starts_with(".TH")) {
    }
    // The quotation marks are part of what is sought, so the version must be the whole of a quoted
    // argument; a version of 1.2 would not be satisfied by a page that says 1.20.
    EXPECT_NE(title.find("\"velnoria " VELNORIA_VERSION "\""), std::string::npos) << title;
}

}  // namespace
}  // namespace velnoria
