/*
 * Turns the program's arguments into one CommandLine value: an action with the paths and settings
 * it needs, or a refusal with its message. Qt's parser splits the words by the options table, the
 * values are gathered in a map by long name, and the first action found there picks the function
 * that checks the rest. Help and version come before the other actions, then the analyses, the
 * melody, the export, and last the plain opening of a song. Nothing is run or printed here, and
 * each check stops at the first thing wrong. The help text is made from the same table.
 */
#include "app/CommandLine.h"

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <string_view>

#include <QCommandLineParser>
#include <QStringList>

#include "app/AnalysisCommands.h"
#include "app/desktop/LocalFile.h"
#include "engine/velnoria.h"
#include "practice/FineTuning.h"
#include "settings/SettingsTable.h"

namespace velnoria {

namespace {

// One option of the command line. A new option is one more line in kOptions;
// --help lists them in this order. An option with a value takes it from the
// next argument or after "=" ("--tempo -30", "--tempo=-30"). An option that
// sets one of the settings the file keeps takes its name, its value's name,
// its range and its help from the settings' table.
struct Option {
    const char* shortName;       // "h", or nullptr
    const char* longName;        // "help"
    const char* value;           // what its value is called in --help ("OUT"), or nullptr for none
    const char* help;            // what --help says of it; nullptr: the setting's
    CommandLine::Action action;  // Run for the settings of another action
    // Set only by SettingOption, which leaves `help` null; Describe then asks the settings' table
    // for the text.
    const settings::Setting* setting = nullptr;
};

// The option of a setting of the table.
consteval Option SettingOption(std::string_view key) {
    // The returned option keeps a pointer to this entry, which a consteval function may only do
    // for an object of static storage; a copy of the setting on the stack would not compile.
    const settings::Setting& s = settings::SettingOf(key);
    return Option{nullptr, s.option, s.valueName, nullptr, CommandLine::Action::Run, &s};
}

// These four are bound at compile time, and their option names are looked up through OptionName,
// so an option renamed in the table is still found by the code that reads it.
constexpr const settings::Setting& kTempoSetting = settings::SettingOf("tempo");
constexpr const settings::Setting& kPitchSetting = settings::SettingOf("tune");
constexpr const settings::Setting& kCentsSetting = settings::SettingOf("cents");
constexpr const settings::Setting& kPartSetting = settings::SettingOf("part");
// ParseCents reads the value, but the help and the refusal take their range from the table. The
// build stops if the two ranges differ, so the words cannot promise what the reading refuses.
static_assert(kCentsSetting.low == -practice::kMaxCents && kCentsSetting.high == practice::kMaxCents,
              "--cents is read by ParseCents");

// An entry here is enough for the parser and the help to know an option. Its `action` is acted on
// only when it takes no value: an option with a value that starts an action of its own also needs
// its place in the tests at the end of ParseCommandLine.
constexpr std::array kOptions{
    Option{"h", "help", nullptr, "print this help and end", CommandLine::Action::Help},
    Option{nullptr, "version", nullptr, "print the version and end", CommandLine::Action::Version},
    Option{nullptr, "export", "OUT", "save FILE as heard to OUT (.wav or .flac) and end, with no window",
           CommandLine::Action::Export},
    SettingOption("part"),
    Option{nullptr, "rate", "HZ", "with --export: the saved file's sample rate, 8000 to 384000 (default: the song's)",
           CommandLine::Action::Export},
    SettingOption("tempo"),
    SettingOption("tune"),
    SettingOption("cents"),
    Option{nullptr, "from", "SECONDS", "A, or the start of the part to save (default: the start)",
           CommandLine::Action::Run},
    Option{nullptr, "to", "SECONDS", "B, or the end of the part to save (default: the end)", CommandLine::Action::Run},
    Option{nullptr, "trainer", "STEP[/PASSES[/CEILING]]",
           "speed trainer: STEP % faster (1 to 10) every PASSES passes of the loop (default 1), up to CEILING % "
           "(40 to 100, default 100)",
           CommandLine::Action::Run},
    Option{nullptr, "detect-tuning", "FILE",
           "print how far FILE's notes sit from A440 in cents (\"-19.8\"), or \"none\", and end",
           CommandLine::Action::DetectTuning},
    Option{nullptr, "import-loops", "LABELS",
           "add the loops of the label file LABELS (start, end and name separated by tabs), or with SONG itself "
           "for LABELS its chapters, to SONG and end",
           CommandLine::Action::ImportLoops},
    Option{nullptr, "list-loops", "SONG", "print SONG's loops as a label file and end", CommandLine::Action::ListLoops},
    Option{nullptr, "beats", "FILE", "print FILE's beats as a label file of points (time, time, bar.beat) and end",
           CommandLine::Action::Beats},
    Option{nullptr, "chords", "FILE",
           "print FILE's chords as a label file (start, end, chord as C:maj, A:min or N) and end",
           CommandLine::Action::Chords},
    Option{nullptr, "key", "FILE", "print FILE's key (\"G major\", \"E minor\") or \"none\" and end",
           CommandLine::Action::Key},
    Option{nullptr, "notes", "FILE", "print FILE's notes as a label file (start, end, note as A4 or C#5) and end",
           CommandLine::Action::Notes},
    Option{nullptr, "chord-sheet", "OUT",
           "write FILE's chord sheet (four bars a row, its named loops as sections) to OUT, as PDF for a name "
           "ending in .pdf, else as ChordPro text, and end",
           CommandLine::Action::ChordSheet},
    Option{nullptr, "melody", "FILE",
           "print the melody of FILE, or of the part --part keeps: a line every 10 ms, the time in seconds and the "
           "frequency in Hz (0 where none), and end",
           CommandLine::Action::Melody},
    Option{nullptr, "melody-notes", "OUT",
           "save the notes of FILE's melody, or of the part --part keeps, to OUT, a MIDI file (.mid) or a label file "
           "(.txt, .lab: start, end, note as A4), and end",
           CommandLine::Action::MelodyNotes},
};

// What --help prints between its first line, "Usage: velnoria [options] [FILE]",
// and the list of options.
constexpr const char* kDescription =
    "       velnoria [--tempo T] [--pitch P] [--cents C] [--part SPEC] [--from SECONDS]\n"
    "                [--to SECONDS] [--trainer STEP[/PASSES[/CEILING]]] FILE\n"
    "       velnoria --export OUT [--part SPEC] [--rate HZ] [--tempo T] [--pitch P] [--cents C]\n"
    "                [--from SECONDS] [--to SECONDS] FILE\n"
    "       velnoria --detect-tuning FILE\n"
    "       velnoria --import-loops LABELS SONG\n"
    "       velnoria --list-loops SONG\n"
    "       velnoria --beats FILE\n"
    "       velnoria --chords FILE\n"
    "       velnoria --key FILE\n"
    "       velnoria --notes FILE\n"
    "       velnoria --chord-sheet OUT FILE\n"
    "       velnoria --melody FILE [--part SPEC]\n"
    "       velnoria --melody-notes OUT [--part SPEC] FILE\n"
    "Plays a song to practise along with: slower, transposed, looped from A to B,\n"
    "with a count-in. FILE is an MP3/MP2/MP1, Ogg Vorbis, WAV or AIFF file or a\n"
    "tracker module (MO3, XM, MOD, S3M, IT, MTM). Without FILE the last song\n"
    "comes back. When velnoria already runs, FILE opens in its window.\n"
    "With --tempo and --pitch FILE starts at that tempo and pitch, and with --from\n"
    "and --to it loops from A at --from to B at --to (seconds, to the millisecond).\n"
    "With --trainer the tempo rises by STEP % after every PASSES passes of the loop.\n"
    "With --part only a part of the song is heard: voice-away takes the voice in\n"
    "the centre away, pan=-1..-0.3 keeps the left (docs/using.md has the rest).\n"
    "With --export, FILE (or the part of it from --from to --to) is saved as it\n"
    "sounds at tempo T and pitch P (and C cents, and the part --part keeps), as on\n"
    "the sliders, with the equaliser flat, at the song's sample rate or at --rate.\n"
    "--detect-tuning prints the offset of FILE's notes from A440\n"
    "as a signed number of cents (-19.8), or none when it has no clear pitch.\n"
    "Each song remembers its loops in the song library (~/.local/share/velnoria):\n"
    "--import-loops adds a label file's loops to SONG, --list-loops prints them.\n"
    "--beats prints FILE's beats, a line each: the time in seconds twice and the\n"
    "bar and beat (5.1 is the first beat of the fifth bar); --chords prints its\n"
    "chords, a line each: start and end in seconds and the chord (C:maj, A:min,\n"
    "N for none), changing on the beats; --key prints its key (G major, E minor)\n"
    "or none; --notes prints the notes played, a line each: start and end in\n"
    "seconds and the note (A4, C#5). --chord-sheet writes its chord sheet: the bars four to a row with\n"
    "their chords, the loops named in the song library heading their bars.\n"
    "--melody prints the melody of FILE (with --part, of that part), a line every\n"
    "10 ms: the time in seconds and the frequency in Hz, 0 where none is heard;\n"
    "--melody-notes saves its notes as a MIDI file or a label file.";

// The same limits are written out in words in the help of --rate and in its refusal, so a change
// here means changing those two texts as well.
constexpr int kExportRateMin = 8000, kExportRateMax = 384000;

// Arguments are bytes, and a file name need not be UTF-8: each byte goes to
// the parser as the Latin-1 character of the same number, and what comes back
// (values, names, the parser's error text) turns into the same bytes again.
QString FromBytes(const std::string& bytes) {
    // The length is passed along, so the conversion does not depend on a closing zero. A UTF-8
    // "é", the bytes C3 A9, becomes two characters here and the same two bytes again in ToBytes.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
// Gives back the exact bytes only for characters up to U+00FF, which is what FromBytes makes; text
// from elsewhere with higher characters would not survive.
std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

// The parser, knowing every option. A word after one dash is an option's
// name ("-tempo" is "--tempo"), so that "-platform" is refused as one
// unknown option, not as eight unknown letters.
void Describe(QCommandLineParser& parser) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    for (const Option& o : kOptions) {
        // Both spellings go to the parser as names of one option, and it later reports the one
        // that was typed; ParseCommandLine brings them together under the long name.
        QStringList names;
        if (o.shortName != nullptr) names << QString::fromLatin1(o.shortName);
        names << QString::fromLatin1(o.longName);
        const QString help = o.setting != nullptr ? QString::fromStdString(settings::OptionHelp(*o.setting))
                                                  : QString::fromLatin1(o.help);
        // An empty value name tells Qt that the option takes no value, so a null `value` in the
        // table makes a plain switch.
        parser.addOption(
            QCommandLineOption(names, help, o.value != nullptr ? QString::fromLatin1(o.value) : QString()));
    }
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("the song to open, save or measure, or a file:// URL of it"),
                                 QStringLiteral("[FILE]"));
}

CommandLine Refused(const std::string& message) {
    // Starts from a fresh CommandLine, so nothing read before the refusal leaks into it. The
    // message gets its "velnoria: " and its closing hint here, which is why callers pass a bare
    // phrase with no full stop.
    CommandLine c;
    c.action = CommandLine::Action::Refuse;
    c.message = "velnoria: " + message + " (velnoria --help tells what it takes)";
    return c;
}

// The local path a FILE argument names, or nothing for a URL that is not a
// local file. A file:// URL is what some launchers pass in place of a path.
std::optional<std::filesystem::path> LocalPath(const std::string& arg, const std::filesystem::path& startFolder) {
    std::filesystem::path path = arg;
    if (arg.starts_with("file:")) {
        const std::optional<std::string> local = desktop::LocalFileOfUrl(arg);
        if (!local) return std::nullopt;
        path = *local;
    } else if (arg.find("://") != std::string::npos) {
        return std::nullopt;
    }
    // A relative name is taken from the folder handed in, not from the process's current one. With
    // the folder /home/music, "../a.mp3" becomes /home/a.mp3. The tidying works on the text alone,
    // so a file yet to be written can be named too.
    if (path.is_relative()) path = startFolder / path;
    return path.lexically_normal();
}

}  // namespace

namespace {

// A whole number within [low, high], written as nothing else.
std::optional<int> WholeNumber(const std::string& text, int low, int high) {
    // `used` receives how many characters stoi read; it stops quietly at the first one that does
    // not fit, so "80%" reads 80 with 2 of 3 characters used and is refused below.
    std::size_t used = 0;
    int n = 0;
    try {
        n = std::stoi(text, &used);
    } catch (...) {
        return std::nullopt;
    }
    if (used != text.size() || n < low || n > high) return std::nullopt;
    return n;
}

// Seconds, 0 or more, written as a plain decimal number.
std::optional<double> Seconds(const std::string& text) {
    std::size_t used = 0;
    double s = 0;
    // stod would also take a sign, leading blanks, "inf" and "nan"; asking for a digit or a dot
    // first turns them all away.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    try {
        s = std::stod(text, &used);
    } catch (...) {
        return std::nullopt;
    }
    // "1.5s" reads as 1.5 with 3 of 4 characters used, and is refused for the one left over.
    if (used != text.size() || !std::isfinite(s) || s < 0) return std::nullopt;
    return s;
}

// A setting's value from the command line: a whole number in its range.
std::optional<int> WholeNumber(const std::string& text, const settings::Setting& s) {
    // The limits are cast to int, so this serves settings counted in whole steps, tempo and pitch;
    // cents are read by ParseCents.
    return WholeNumber(text, static_cast<int>(s.low), static_cast<int>(s.high));
}

// "--tempo", the option of a setting.
std::string OptionName(const settings::Setting& s) { return std::string("--") + s.option; }

// The refusal of a setting's value that is not what it takes.
CommandLine NotTaken(const settings::Setting& s, const std::string& value) {
    return Refused(OptionName(s) + " takes " + settings::TakesWords(s) + ", not '" + value + "'");
}

// STEP[/PASSES[/CEILING]] of --trainer, each a whole number in its range.
std::optional<practice::TrainerPlan> TrainerPlanOf(const std::string& text) {
    using practice::TrainerPlan;
    // Begins with one empty part, so text without a slash still gives one. "5/2/90" gives three
    // parts; "5/" gives "5" and an empty one, which WholeNumber refuses: a part may be left out
    // only together with its slash.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '/') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() > 3) return std::nullopt;
    // Parts that are not given keep the values a new plan starts with.
    TrainerPlan plan;
    const std::optional<int> step = WholeNumber(parts[0], TrainerPlan::kMinStep, TrainerPlan::kMaxStep);
    if (!step) return std::nullopt;
    plan.step = *step;
    if (parts.size() > 1) {
        const std::optional<int> passes = WholeNumber(parts[1], TrainerPlan::kMinPasses, TrainerPlan::kMaxPasses);
        if (!passes) return std::nullopt;
        plan.passes = *passes;
    }
    if (parts.size() > 2) {
        const std::optional<int> ceiling = WholeNumber(parts[2], TrainerPlan::kMinCeiling, TrainerPlan::kMaxCeiling);
        if (!ceiling) return std::nullopt;
        plan.ceiling = *ceiling;
    }
    return plan;
}

// --tempo, --pitch, --cents, --from, --to and --trainer, as --export and a
// song to practise take them; a refusal when one of them is out of its range.
std::optional<CommandLine> ReadSettings(const std::map<std::string, std::string>& values, CommandLine::Start& start) {
    // Each option that is missing leaves its field in `start` empty, which is how the callers tell
    // "not given" from a value. A field is also empty after a failed reading, but then the refusal
    // is returned at once.
    if (auto it = values.find(OptionName(kTempoSetting)); it != values.end()) {
        start.tempo = WholeNumber(it->second, kTempoSetting);
        if (!start.tempo) return NotTaken(kTempoSetting, it->second);
    }
    if (auto it = values.find(OptionName(kPitchSetting)); it != values.end()) {
        start.pitch = WholeNumber(it->second, kPitchSetting);
        if (!start.pitch) return NotTaken(kPitchSetting, it->second);
    }
    if (auto it = values.find(OptionName(kCentsSetting)); it != values.end()) {
        start.cents = practice::ParseCents(it->second);
        if (!start.cents) return NotTaken(kCentsSetting, it->second);
    }
    if (auto it = values.find("--trainer"); it != values.end()) {
        start.trainer = TrainerPlanOf(it->second);
        if (!start.trainer) {
            return Refused(
                "--trainer takes STEP[/PASSES[/CEILING]]: a step of 1 to 10 %, 1 to 99 passes and a "
                "ceiling of 40 to 100 %, not '" +
                it->second + "'");
        }
    }
    if (auto it = values.find(OptionName(kPartSetting)); it != values.end()) {
        const engine::Result<engine::PartSetting> part = engine::ParsePartSetting(it->second);
        // The parser's message already begins with the option's name, so only the dashes are put
        // before it.
        if (!part) return Refused("--" + part.error().message);  // "--part 'drums': expected ..."
        start.part = *part;
    }
    if (auto it = values.find("--from"); it != values.end()) {
        start.fromSeconds = Seconds(it->second);
        if (!start.fromSeconds) return Refused("--from takes seconds, 0 or more, not '" + it->second + "'");
    }
    if (auto it = values.find("--to"); it != values.end()) {
        start.toSeconds = Seconds(it->second);
        if (!start.toSeconds) return Refused("--to takes seconds, 0 or more, not '" + it->second + "'");
        // Needs --from to have been read, so it stays after it. Without --from the start counts as
        // 0, so "--to 0" is refused, as is an end equal to the start.
        if (!(*start.toSeconds > start.fromSeconds.value_or(0.0))) return Refused("--to must come after --from");
    }
    // Nothing returned means that every setting given was taken.
    return std::nullopt;
}

CommandLine ExportLine(const std::map<std::string, std::string>& values, const std::vector<std::string>& files,
                       const std::filesystem::path& startFolder) {
    CommandLine result;
    result.action = CommandLine::Action::Export;
    CommandLine::ExportJob& job = result.exportJob;
    // ParseCommandLine comes here only when --export was given, so `at` finds it.
    const std::string& out = values.at("--export");
    if (out.empty()) return Refused("the name after --export is empty");
    // The format is told by the name, so a name that fits none is refused here, before the export
    // begins.
    if (!engine::ExportFormatOf(out)) return Refused("'" + out + "' must end in .wav or .flac");
    const std::optional<std::filesystem::path> outPath = LocalPath(out, startFolder);
    if (!outPath) return Refused("'" + out + "' is not a local file");
    job.output = outPath->string();
    CommandLine::Start settings;
    if (std::optional<CommandLine> refused = ReadSettings(values, settings)) return *refused;
    // The trainer is read along with the shared settings and so has to be refused by hand; it has
    // no place in an export job.
    if (settings.trainer) return Refused("--trainer is for practising, not for --export");
    if (auto it = values.find("--rate"); it != values.end()) {
        const std::optional<int> rate = WholeNumber(it->second, kExportRateMin, kExportRateMax);
        if (!rate) return Refused("--rate takes a whole number of hertz from 8000 to 384000, not '" + it->second + "'");
        job.rate = static_cast<unsigned>(*rate);
    }
    // A setting that was not given leaves the job's own default in place.
    job.tempo = settings.tempo.value_or(job.tempo);
    job.pitch = settings.pitch.value_or(job.pitch);
    job.cents = settings.cents.value_or(job.cents);
    job.part = settings.part.value_or(job.part);
    job.fromSeconds = settings.fromSeconds.value_or(job.fromSeconds);
    job.toSeconds = settings.toSeconds.value_or(job.toSeconds);
    // The song is looked at last, so a wrong setting is told before a missing song.
    if (files.empty()) return Refused("--export needs the song to save");
    if (files.size() > 1) return Refused("one song at a time, and '" + files[1] + "' is a second one");
    if (files[0].empty()) return Refused("the file name is empty");
    const std::optional<std::filesystem::path> in = LocalPath(files[0], startFolder);
    if (!in) return Refused("'" + files[0] + "' is not a local file");
    job.input = in->string();
    return result;
}

// --melody FILE and --melody-notes OUT FILE, each with --part or nothing.
CommandLine MelodyLine(const char* option, CommandLine::Action action, const std::map<std::string, std::string>& values,
                       const std::vector<std::string>& files, const std::filesystem::path& startFolder) {
    // Any other option is refused by name, not ignored, so that nobody thinks --tempo, say,
    // changed the melody.
    for (const auto& [name, value] : values) {
        if (name != option && name != OptionName(kPartSetting))
            return Refused(std::string(option) + " takes no '" + name + "'");
    }
    CommandLine result;
    result.action = action;
    CommandLine::MelodyRequest& request = result.melody;
    if (auto it = values.find(OptionName(kPartSetting)); it != values.end()) {
        const engine::Result<engine::PartSetting> part = engine::ParsePartSetting(it->second);
        if (!part) return Refused("--" + part.error().message);
        request.part = *part;
    }
    const std::string& value = values.at(option);
    if (value.empty()) return Refused(std::string("the name after ") + option + " is empty");
    const std::optional<std::filesystem::path> valuePath = LocalPath(value, startFolder);
    if (!valuePath) return Refused("'" + value + "' is not a local file");
    // The value of --melody is the song itself, so a FILE beside it would be a second one. For
    // --melody-notes the value is the output, and the song is the FILE.
    if (action == CommandLine::Action::Melody) {
        if (!files.empty())
            return Refused(std::string(option) + " takes one song, and '" + files[0] + "' is a second one");
        request.input = valuePath->string();
        return result;
    }
    // The same test that RunMelodyNotesCommand makes before it writes; here it refuses a wrong
    // ending as part of reading the command line.
    if (!MelodyNotesFormatOf(value)) return Refused("'" + value + "' must end in .mid, .txt or .lab");
    request.output = valuePath->string();
    if (files.empty()) return Refused(std::string(option) + " needs the song whose melody to save");
    if (files.size() > 1) return Refused("one song at a time, and '" + files[1] + "' is a second one");
    if (files[0].empty()) return Refused("the file name is empty");
    const std::optional<std::filesystem::path> song = LocalPath(files[0], startFolder);
    if (!song) return Refused("'" + files[0] + "' is not a local file");
    request.input = song->string();
    return result;
}

// An option that works on one song on its own, with no other option: the
// song is its value (--detect-tuning SONG, --list-loops SONG), or, when it
// takes a file of its own, the one FILE given (--import-loops LABELS SONG).
CommandLine OneSongLine(const char* option, CommandLine::Action action,
                        const std::map<std::string, std::string>& values, const std::vector<std::string>& files,
                        const std::filesystem::path& startFolder) {
    // These options stand alone. Two of them together end here too: the one ParseCommandLine tests
    // first brings us here, and the other is refused.
    for (const auto& [name, value] : values) {
        if (name != option) return Refused(std::string(option) + " takes no '" + name + "'");
    }
    const std::string& value = values.at(option);
    if (value.empty()) return Refused(std::string("the name after ") + option + " is empty");
    const std::optional<std::filesystem::path> valuePath = LocalPath(value, startFolder);
    if (!valuePath) return Refused("'" + value + "' is not a local file");
    CommandLine result;
    result.action = action;
    // For these two the value is a second file beside the song. In /home/music, "--import-loops
    // a.txt b.mp3" gives labels /home/music/a.txt and file /home/music/b.mp3, while "--beats
    // b.mp3" gives only the file.
    const bool withSong = action == CommandLine::Action::ImportLoops || action == CommandLine::Action::ChordSheet;
    if (!withSong) {
        if (!files.empty())
            return Refused(std::string(option) + " takes one song, and '" + files[0] + "' is a second one");
        result.file = valuePath->string();
        return result;
    }
    if (files.empty())
        return Refused(std::string(option) + (action == CommandLine::Action::ChordSheet
                                                  ? " needs the song"
                                                  : " needs the song to add the loops to"));
    if (files.size() > 1) return Refused("one song at a time, and '" + files[1] + "' is a second one");
    if (files[0].empty()) return Refused("the file name is empty");
    const std::optional<std::filesystem::path> song = LocalPath(files[0], startFolder);
    if (!song) return Refused("'" + files[0] + "' is not a local file");
    (action == CommandLine::Action::ChordSheet ? result.chordSheet : result.labels) = valuePath->string();
    result.file = song->string();
    return result;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& startFolder) {
    QCommandLineParser parser;
    Describe(parser);
    // Qt takes the first word for the program's name and skips it; without it the first real
    // argument would be lost.
    QStringList words{QStringLiteral("velnoria")};
    for (const std::string& arg : args) words << FromBytes(arg);
    // parse() reports a mistake by returning false, where process() would print it and end the
    // program itself.
    if (!parser.parse(words)) {
        std::string error = ToBytes(parser.errorText());
        // Refused goes on with a bracketed hint, so the parser's full stop would stand in
        // mid-sentence.
        if (error.ends_with('.')) error.pop_back();
        return Refused(error);
    }
    CommandLine result;
    std::optional<CommandLine::Action> asked;   // --help or --version, the first given
    std::map<std::string, std::string> values;  // options with a value, by long name ("--tempo")
    // An option given twice is listed twice, under the spelling typed each time, so "-h" and
    // "help" both have to match their entry.
    for (const QString& given : parser.optionNames()) {
        for (const Option& o : kOptions) {
            if (given != QLatin1String(o.longName) && (o.shortName == nullptr || given != QLatin1String(o.shortName)))
                continue;
            const std::string name = std::string("--") + o.longName;
            if (o.value == nullptr) {
                // Switches may be repeated; with --version --help the version is printed, as the
                // first asked.
                if (!asked) asked = o.action;
            } else if (values.contains(name)) {
                // The parser would hand out the last of the values given, dropping the others
                // unsaid, so a repeat is refused.
                return Refused("'" + name + "' is given twice");
            } else {
                values[name] = ToBytes(parser.value(given));
            }
        }
    }
    std::vector<std::string> files;
    for (const QString& word : parser.positionalArguments()) files.push_back(ToBytes(word));
    // Help and version win over the remaining options and files, whose values are not checked.
    // Words the parser does not know and options given twice have been refused by now.
    if (asked) {
        result.action = *asked;
        return result;
    }
    // The order of this list decides which option leads when several are given: "--beats a.mp3
    // --chords b.mp3" is read as --beats, which then refuses --chords.
    for (const auto& [option, action] :
         {std::pair{"--detect-tuning", CommandLine::Action::DetectTuning},
          std::pair{"--import-loops", CommandLine::Action::ImportLoops},
          std::pair{"--list-loops", CommandLine::Action::ListLoops}, std::pair{"--beats", CommandLine::Action::Beats},
          std::pair{"--chords", CommandLine::Action::Chords}, std::pair{"--key", CommandLine::Action::Key},
          std::pair{"--chord-sheet", CommandLine::Action::ChordSheet},
          std::pair{"--notes", CommandLine::Action::Notes}}) {
        if (values.contains(option)) return OneSongLine(option, action, values, files, startFolder);
    }
    for (const auto& [option, action] : {std::pair{"--melody", CommandLine::Action::Melody},
                                         std::pair{"--melody-notes", CommandLine::Action::MelodyNotes}}) {
        if (values.contains(option)) {
            // MelodyLine would refuse the first foreign option in alphabetical order, such as
            // --cents; testing here names --export, the other action, in its place.
            if (values.contains("--export")) return Refused(std::string(option) + " takes no '--export'");
            return MelodyLine(option, action, values, files, startFolder);
        }
    }
    if (values.contains("--export")) return ExportLine(values, files, startFolder);
    // By now the actions have all been dealt with, so a --rate still here has no export to belong
    // to.
    if (values.contains("--rate")) return Refused("--rate is for --export");
    if (std::optional<CommandLine> refused = ReadSettings(values, result.start)) return *refused;
    if (result.start.any() && files.empty()) {
        // Only settings are left in the map at this point. It is sorted by name, so "--tempo 80
        // --from 3" without a song names --from.
        return Refused("'" + values.begin()->first + "' needs the song to practise");
    }
    if (files.size() > 1) return Refused("one file at a time, and '" + files[1] + "' is a second one");
    // With no FILE the path stays as a new CommandLine has it, and the action as well.
    if (files.size() == 1) {
        if (files[0].empty()) return Refused("the file name is empty");
        const std::optional<std::filesystem::path> path = LocalPath(files[0], startFolder);
        if (!path) return Refused("'" + files[0] + "' is not a local file");
        result.file = path->string();
    }
    return result;
}

std::string UsageText() {
    QCommandLineParser parser;
    // The same description that the parsing uses, so the help lists exactly the options that are
    // accepted.
    Describe(parser);
    // The parser names the program by the path it was started by, or by a
    // placeholder where no QCoreApplication runs (the help is printed before
    // one starts): the usage names it "velnoria" either way.
    std::string text = parser.helpText().toStdString();
    const std::string usage = "Usage: ", options = " [options]";
    // In "Usage: /usr/bin/velnoria [options]" the name runs from 7 to 24, and those 17 characters
    // are replaced. If " [options]" is not found, or only after the first line, the text stays as
    // it is.
    if (const std::size_t end = text.find(options); text.starts_with(usage) && end < text.find('\n'))
        text.replace(usage.size(), end - usage.size(), "velnoria");
    return text;
}

// The version has to be defined as a string literal, since it is joined to its neighbours at
// compile time.
std::string VersionText() { return "velnoria " VELNORIA_VERSION "\n"; }

}  // namespace velnoria
