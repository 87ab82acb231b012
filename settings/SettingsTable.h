// Every setting the settings file keeps, in one table: its key in section
// "Save", the kind of value it holds and its range, its default, the option
// that sets it for one run on the command line (where there is one), what
// --help says of it, and when it is written.
//
// The window's restore and store steps take their keys and ranges from it;
// the practice wing reads and writes its own keys through a SettingsStore,
// which follows the table's rule for when each key is written; the command
// line checks its values, words its refusals and prints its --help from it;
// tests hold the manual page and docs/using.md to it.
//
// The table's order is the order the keys are written at the shut-down: the
// window's own keys (the song, then tempo and pitch), then the practice
// wing's.
//
// Plain C++, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velnoria::settings {

enum class SettingType {
    Path,     // a file's full path
    Slider,   // a slider's value: read as a decimal number, rounded and brought into the range (SliderValueFromText)
    Whole,    // a whole number in the range, written as nothing else; any other text is the default
    Decimal,  // a signed decimal number in the range (the fine tuning: practice/FineTuning.h)
    Flag,     // "1" on; any other text off
    Part,     // the part of the song heard, as the command line writes it (engine::ParsePartSetting)
    Size,     // a window's size in pixels, "WIDTHxHEIGHT"; any other text is none
    Place,    // a window's place on the desktop in pixels, "X,Y"; any other text is none
};

enum class Written {
    Always,       // at every shut-down
    WhileLoaded,  // at a shut-down with a song loaded
    // Only once the file had the key or the setting was used, so that the file
    // of someone who never uses it stays as it was. A setting away from its
    // default has been used; keys of one group are written together.
    OnceReadOrUsed,
};

struct Setting {
    const char* key;
    SettingType type;
    double low = 0;                      // the range: Slider, Whole and Decimal
    double high = 0;                     //
    const char* defaultText = nullptr;   // the text of the default, as written; nullptr: none
    const char* defaultWords = nullptr;  // what --help calls the default, where not its text
    const char* option = nullptr;        // "tempo" for --tempo, or nullptr
    const char* valueName = nullptr;     // what --help calls the option's value ("T")
    const char* help = nullptr;          // what it is, as --help says it
    Written written = Written::OnceReadOrUsed;
    const char* group = nullptr;  // keys of one group are written together
};

inline constexpr std::array kSettings{
    Setting{.key = "Music",
            .type = SettingType::Path,
            .help = "the song loaded last, opened again at the start while it is there",
            .written = Written::WhileLoaded},
    Setting{.key = "tempo",
            .type = SettingType::Slider,
            .low = -60,
            .high = 0,
            .defaultText = "0",
            .option = "tempo",
            .valueName = "T",
            .help = "tempo change in percent",
            .written = Written::Always},
    Setting{.key = "tune",
            .type = SettingType::Slider,
            .low = -7,
            .high = 7,
            .defaultText = "0",
            .option = "pitch",
            .valueName = "P",
            .help = "pitch in semitones",
            .written = Written::Always},
    Setting{.key = "practicePanel",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the practice panel is open"},
    Setting{.key = "cents",
            .type = SettingType::Decimal,
            .low = -50,
            .high = 50,
            .defaultText = "+0.0",
            .defaultWords = "0",
            .option = "cents",
            .valueName = "C",
            .help = "fine tuning in cents on top of the pitch"},
    Setting{.key = "rememberSpeed",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether a song opened comes back at its own remembered speed and place"},
    Setting{.key = "part",
            .type = SettingType::Part,
            .defaultText = "off",
            .defaultWords = "all of it",
            .option = "part",
            .valueName = "SPEC",
            .help = "the part of the song heard: voice-away, centre, pan=FROM..TO, band=LO..HI and rest=DB, joined by "
                    "commas"},
    Setting{.key = "countIn",
            .type = SettingType::Whole,
            .low = 0,
            .high = 2,
            .defaultText = "0",
            .help = "the bars of the count-in in the song's tempo (0: the window's four seconds)"},
    Setting{.key = "click",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the click sounds on the song's beats",
            .group = "click"},
    Setting{.key = "clickLevel",
            .type = SettingType::Whole,
            .low = 0,
            .high = 100,
            .defaultText = "50",
            .help = "how loud the click is, in percent",
            .group = "click"},
    Setting{
        .key = "keepPlace",
        .type = SettingType::Flag,
        .defaultText = "0",
        .help = "whether a stop with the practice panel open keeps the place heard, for the next play to go on from"},
    Setting{.key = "countTicks",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the four-second count-in with the practice panel open sounds four ticks"},
    Setting{.key = "chordLanes",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the practice panel shows the lanes of the song's chords under its views"},
    Setting{.key = "noteView",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the practice panel shows the song's notes under the zoomed view"},
    Setting{.key = "practicePanelSize",
            .type = SettingType::Size,
            .defaultText = "",
            .defaultWords = "none",
            .help = "the window's size with the practice panel open, as it was last left"},
    Setting{.key = "videoHidden",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether a video's picture window, shown beside the window by default, is kept hidden"},
    Setting{.key = "videoMirror",
            .type = SettingType::Flag,
            .defaultText = "0",
            .help = "whether the video's picture is shown mirrored left to right"},
    Setting{.key = "videoSize",
            .type = SettingType::Size,
            .defaultText = "",
            .defaultWords = "none",
            .help = "the video window's size, as it was last left",
            .group = "videoWindow"},
    Setting{.key = "videoPlace",
            .type = SettingType::Place,
            .defaultText = "",
            .defaultWords = "beside the window",
            .help = "the video window's place on the desktop, as it was last left",
            .group = "videoWindow"},
};

// The table's entry for `key`; a key that is not there does not compile.
consteval const Setting& SettingOf(std::string_view key) {
    for (const Setting& s : kSettings) {
        if (std::string_view(s.key) == key) return s;
    }
    throw "no such setting";
}

// Where `s` stands in the table.
constexpr std::size_t SettingIndex(const Setting& s) { return static_cast<std::size_t>(&s - kSettings.data()); }

// The table's entry set by the option "--tempo" ("tempo"), or nullptr.
const Setting* SettingOfOption(std::string_view option);

// "-60 to 0": the range; empty for a setting without one.
std::string RangeWords(const Setting& s);
// "a whole number from -60 to 0": what its value must be; empty for a
// setting whose reader words its own refusal (the part).
std::string TakesWords(const Setting& s);
// What --help says of its option: "tempo change in percent, -60 to 0 (saved:
// default 0)".
std::string OptionHelp(const Setting& s);

// The value of a Whole setting's text: a whole number in its range, written as
// nothing else; nothing for any other text.
std::optional<int> WholeOf(const Setting& s, std::string_view text);

}  // namespace velnoria::settings
