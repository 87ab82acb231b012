/*
 * Checks how settings are read from and written to an INI file, and which folder that file is
 * looked for in. The tests build real files in temporary folders, call ReadINI and WriteINI with a
 * program folder and a config folder, and compare both the results and the exact bytes left on
 * disk. A read answers -1 when it found a value and 0 when it did not, and in the second case the
 * caller's string must stay as it was. The location tests then show that a writable program folder
 * is used before the config folder, and that the config folder itself follows the environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>

#include "TestFiles.h"
#include "settings/INIAccess.h"
#include "settings/SettingsLocation.h"
#include "settings/SettingsValues.h"

namespace velnoria::settings {
namespace {

using test::ListFolder;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using namespace std::string_literals;

// Put into the output string before a read. No test file holds this text, so finding it afterwards
// proves that the call did not assign anything.
constexpr const char* kUntouched = "untouched";

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no settings file at all
    // -1 when a value was found, 0 when there was none or it was the sentinel xxx.
    std::int16_t result;
    // kUntouched wherever the result is 0; an empty string means that an empty value was found,
    // which is a different outcome.
    std::string value;  // after the call
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Builds a path of exactly n bytes, for n of 23 or more: the start takes 19 bytes and the ending
// 4. For 254 the loop stops at 250 bytes and ".mp3" fills the rest.
std::string PathOfLength(std::size_t n) {
    // Every 40th byte is a slash, which keeps each folder name short even in a path of 4096 bytes.
    std::string path = "/home/player/Music/";
    while (path.size() + 4 < n) path += path.size() % 40 == 39 ? '/' : 'a';
    return path + ".mp3";
}

class ReadINITable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadINITable, GivesTheNetEffect) {
    const ReadCase& c = GetParam();
    TempDir dir;
    // Without this write the folder stays empty, which is the NoFile case.
    if (c.file) WriteFile(dir.File("velnoria.ini"), *c.file);
    std::string value = kUntouched;
    // The config folder is named but never created; the temporary folder stands for the program
    // folder and is writable, so the file is looked for there.
    EXPECT_EQ(INIAccess::ReadINI({dir.Path(), dir.File("config")}, "velnoria.ini", "Save", "tempo", value), c.result);
    EXPECT_EQ(value, c.value);
    // Both sides are optional, so in the NoFile case this also demands that the file is still
    // absent.
    EXPECT_EQ(ReadFile(dir.File("velnoria.ini")), c.file) << "reading must not create or change the file";
}

// The sentinel is compared after blanks and quotes are taken off, and in its exact case and
// length: "  xxx  " and a quoted xxx count as no value, while XXX and xxxx are ordinary values.
// The long paths show that a value is not cut at 255 bytes or at 4096.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadINITable,
    ::testing::Values(ReadCase{"NoFile", std::nullopt, 0, kUntouched},
                      ReadCase{"NoSection", "[Other]\r\ntempo=-20\r\n", 0, kUntouched},
                      ReadCase{"NoKey", "[Save]\r\ntune=2\r\n", 0, kUntouched},
                      ReadCase{"Sentinel", "[Save]\r\ntempo=xxx\r\n", 0, kUntouched},
                      ReadCase{"SentinelWithSpaces", "[Save]\r\ntempo=  xxx  \r\n", 0, kUntouched},
                      ReadCase{"SentinelOtherCase", "[Save]\r\ntempo=XXX\r\n", -1, "XXX"},
                      ReadCase{"SentinelLonger", "[Save]\r\ntempo=xxxx\r\n", -1, "xxxx"},
                      ReadCase{"EmptyValue", "[Save]\r\ntempo=\r\n", -1, ""},
                      ReadCase{"OnlySpaces", "[Save]\r\ntempo=     \r\n", -1, ""},
                      ReadCase{"SpacesAroundValue", "[Save]\r\ntempo=   -20   \r\n", -1, "-20"},
                      ReadCase{"InnerSpacesKept", "[Save]\r\ntempo= a  b \r\n", -1, "a  b"},
                      ReadCase{"QuotedKeepsTrailingSpaces", "[Save]\r\ntempo=\"  -20  \"\r\n", -1, "-20  "},
                      ReadCase{"QuotedPathEndingInABlank", "[Save]\r\ntempo=\"/m/take 2.wav \"\r\n", -1,
                               "/m/take 2.wav "},
                      ReadCase{"SingleQuoted", "[Save]\r\ntempo='-20'\r\n", -1, "-20"},
                      ReadCase{"QuotedSentinel", "[Save]\r\ntempo=\"xxx\"\r\n", 0, kUntouched},
                      ReadCase{"Path254", "[Save]\r\ntempo=" + PathOfLength(254) + "\r\n", -1, PathOfLength(254)},
                      ReadCase{"Path255", "[Save]\r\ntempo=" + PathOfLength(255) + "\r\n", -1, PathOfLength(255)},
                      ReadCase{"Path300", "[Save]\r\ntempo=" + PathOfLength(300) + "\r\n", -1, PathOfLength(300)},
                      ReadCase{"Path4096", "[Save]\r\ntempo=" + PathOfLength(4096) + "\r\n", -1, PathOfLength(4096)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadINI, ReadsAFileWrittenByHandInTheWindowsForm) {
    TempDir dir;
    // The backslashes of the Windows path must come back as they are, not taken as escapes.
    WriteFile(dir.File("velnoria.ini"), "[Save]\r\nMusic=D:\\Music\\practice.mp3\r\ntempo=-20\r\ntune=2\r\n");
    const SettingsFolders folders{dir.Path(), dir.File("config")};
    std::string music, tempo, tune;
    ASSERT_EQ(INIAccess::ReadINI(folders, "velnoria.ini", "Save", "Music", music), -1);
    ASSERT_EQ(INIAccess::ReadINI(folders, "velnoria.ini", "Save", "tempo", tempo), -1);
    ASSERT_EQ(INIAccess::ReadINI(folders, "velnoria.ini", "Save", "tune", tune), -1);
    EXPECT_EQ(music, "D:\\Music\\practice.mp3");
    // A read gives text; turning it into a slider number within the slider's range is a separate
    // step.
    EXPECT_EQ(SliderValueFromText(tempo, kTempoMin, kTempoMax), -20);
    EXPECT_EQ(SliderValueFromText(tune, kTuneMin, kTuneMax), 2);
}

// The store steps of a shut-down, in their order.
void Store(const SettingsFolders& folders, const std::string* music, int tempo, int tune) {
    // A null pointer means that no song is stored. The key is then not written at all, rather than
    // written empty, so an earlier Music line survives.
    if (music != nullptr) INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kMusicKey, *music);
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTempoKey, SliderValueText(tempo));
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTuneKey, SliderValueText(tune));
}

TEST(WriteINI, FirstShutDownsWriteTheWindowsForm) {
    TempDir dir;
    const SettingsFolders folders{dir.Path(), dir.File("config")};
    // With no file yet, the first write creates it with its section, and the second adds its key
    // below.
    Store(folders, nullptr, -20, 2);
    EXPECT_EQ(ReadFile(dir.File("velnoria.ini")), "[Save]\r\ntempo=-20\r\ntune=2\r\n");
    const std::string music = "/home/player/音楽/練習曲 (ライブ).mp3";
    Store(folders, &music, -5, -7);
    // Music is stored first but stands last: tempo and tune already had lines and are replaced in
    // place, while a new key goes to the end of the section.
    EXPECT_EQ(ReadFile(dir.File("velnoria.ini")), "[Save]\r\ntempo=-5\r\ntune=-7\r\nMusic=" + music + "\r\n");
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"velnoria.ini"}) << "no temporary file left";
}

TEST(WriteINI, ShutDownWithoutASongKeepsTheEarlierMusicLine) {
    TempDir dir;
    const SettingsFolders folders{dir.Path(), dir.File("config")};
    WriteFile(dir.File("velnoria.ini"), "[Save]\r\nMusic=D:\\Music\\practice.mp3\r\ntempo=-20\r\ntune=2\r\n");
    Store(folders, nullptr, 0, -3);
    // Music keeps its place at the top here, as its line was in the file before and is not
    // written.
    EXPECT_EQ(ReadFile(dir.File("velnoria.ini")), "[Save]\r\nMusic=D:\\Music\\practice.mp3\r\ntempo=0\r\ntune=-3\r\n");
    std::string music;
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kMusicKey, music), -1);
    EXPECT_EQ(music, "D:\\Music\\practice.mp3");
}

TEST(WriteINI, RoundTripsPathsWhole) {
    TempDir dir;
    const SettingsFolders folders{dir.Path(), dir.File("config")};
    // These paths hold what the format could trip over: an equals sign, semicolon, hash and
    // brackets, a blank at the end, quotes inside and at the end, and characters outside ASCII.
    // Each one replaces the one before in the same file.
    for (const std::string& path :
         {std::string("/home/player/音楽/さくら 〜ピアノ版〜.mp3"), std::string("/tmp/a=b;c#[d].ogg"),
          PathOfLength(300), PathOfLength(4096), std::string("/music/take 2.wav "),
          std::string("/music/\"live\" take.wav\""), std::string("/music/ÄÖÜ/🎸 riff.wav")}) {
        INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kMusicKey, path);
        std::string read;
        ASSERT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kMusicKey, read), -1) << path;
        EXPECT_EQ(read, path);
    }
    // The file holds UTF-8 bytes and one Music line however often it is written.
    const std::string content = ReadFile(dir.File("velnoria.ini")).value_or("");
    // The expected text is the last path of the list, spelled in bytes so that the encoding itself
    // is checked. No quotes remain from the earlier path that ended in a blank.
    EXPECT_EQ(content, "[Save]\r\nMusic=/music/\xC3\x84\xC3\x96\xC3\x9C/\xF0\x9F\x8E\xB8 riff.wav\r\n");
}

TEST(WriteINI, DamagedFileStartsWithDefaultsAndIsRepairedByTheNextWrite) {
    TempDir dir;
    const SettingsFolders folders{dir.Path(), dir.File("config")};
    // The s suffix keeps the NUL bytes, at which a plain literal would end. The literal is split
    // after \x7f and after \0 because the next characters, E and 1, would otherwise be read as
    // part of the escape. [Save] does not begin its line, so it is no section header.
    std::string junk =
        "\x7f"
        "ELF\x02\x01\x01\0\0\0[Save]\xff\xfe\r\ntempo=\xc0\xaf\r\ntune=\0"
        "1\n"s;
    // Two megabytes with no line end, so what is written next must begin a line of its own to be
    // found.
    junk += std::string(2 * 1024 * 1024, 'A');
    WriteFile(dir.File("velnoria.ini"), junk);
    std::string value = kUntouched;
    // One string serves three reads; the check after them holds only if none of the three assigned
    // it.
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, value), 0);
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTuneKey, value), 0);
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kMusicKey, value), 0);
    EXPECT_EQ(value, kUntouched);
    // As the damaged part has no usable [Save] section, a new one is added after it.
    Store(folders, nullptr, -30, 4);
    std::string tempo, tune;
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, tempo), -1);
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTuneKey, tune), -1);
    EXPECT_EQ(tempo, "-30");
    EXPECT_EQ(tune, "4");
    const std::string content = ReadFile(dir.File("velnoria.ini")).value_or("");
    EXPECT_TRUE(content.starts_with(junk)) << "the damaged bytes are kept, not thrown away";
}

// ------------------------------------------------------------------ location

TEST(SettingsLocation, AWritableProgramFolderWinsOverTheConfigFolder) {
    // Two separate folders, so that it shows which of them a call has used.
    TempDir program, config;
    ASSERT_TRUE(std::filesystem::create_directory(config.File("velnoria")));
    WriteFile(config.File("velnoria/velnoria.ini"), "[Save]\r\ntempo=-40\r\n");
    const SettingsFolders folders{program.Path(), config.Path()};

    std::string value = kUntouched;
    // The config folder does hold a tempo, but the program folder is writable and has no file, so
    // nothing is found: the two places are not merged.
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, value), 0);
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTempoKey, "-10");
    EXPECT_EQ(ReadFile(program.File("velnoria.ini")), "[Save]\r\ntempo=-10\r\n");
    // The write went to the program folder, and the older file in the other place keeps its bytes.
    EXPECT_EQ(ReadFile(config.File("velnoria/velnoria.ini")), "[Save]\r\ntempo=-40\r\n");
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, value), -1);
    EXPECT_EQ(value, "-10");
}

TEST(SettingsLocation, AnUnwritableProgramFolderSendsTheFileToTheConfigFolder) {
    TempDir dir;
    // Tests run as root, whom permissions do not stop: a folder below a regular
    // file cannot be written by anyone.
    WriteFile(dir.File("usr"), "a regular file");
    const SettingsFolders folders{dir.File("usr/bin"), dir.File("home/.config")};
    // Asking for the location gives a path whose folders do not exist yet.
    EXPECT_EQ(LocateSettings(kSettingsFileName, folders).path, dir.File("home/.config/velnoria/velnoria.ini"));

    std::string value = kUntouched;
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, value), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("home"))) << "reading creates nothing";

    // The write has to create home, .config and velnoria before it can create the file.
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTempoKey, "-25");
    EXPECT_EQ(ReadFile(dir.File("home/.config/velnoria/velnoria.ini")), "[Save]\r\ntempo=-25\r\n");
    EXPECT_EQ(INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kTempoKey, value), -1);
    EXPECT_EQ(value, "-25");
    EXPECT_EQ(ReadFile(dir.File("usr")), "a regular file");
}

TEST(SettingsLocation, ProgramFolderIsTheFolderOfTheRunningProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    // No slash at the end, because the location adds one between folder and file name.
    EXPECT_NE(folder.back(), '/');
    // Ties the test to the name of its own program: settings_tests must be in the folder that was
    // found.
    EXPECT_TRUE(FileExists(folder + "/settings_tests"));
}

TEST(SettingsLocation, ProgramAtTheRootGetsTwoSlashes) {
    // The folder "/" is joined with "/" and the name without a special case, and Linux takes the
    // doubled slash as one. The root folder must be writable for whoever runs the test, or the
    // config folder would be chosen.
    EXPECT_EQ(LocateSettings(kSettingsFileName, {"/", "/root/.config"}).path, "//velnoria.ini");
}

struct ConfigHomeCase {
    const char* name;
    // An empty string is not the same as nullptr here: the variable is then set, but to nothing.
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* expected;
};

void PrintTo(const ConfigHomeCase& c, std::ostream* os) { *os << c.name; }

// The environment belongs to the whole process, so each test puts back both variables for the
// tests that run after it.
class ConfigHomeTable : public ::testing::TestWithParam<ConfigHomeCase> {
protected:
    void SetUp() override {
        Save("XDG_CONFIG_HOME", savedXdg_);
        Save("HOME", savedHome_);
    }
    void TearDown() override {
        Restore("XDG_CONFIG_HOME", savedXdg_);
        Restore("HOME", savedHome_);
    }

private:
    static void Save(const char* name, std::optional<std::string>& slot) {
        // Copies the text, since the pointer from getenv may no longer hold after a setenv. A
        // variable that is not set leaves the slot empty, which tells Restore to unset it.
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> savedXdg_, savedHome_;
};

// The XDG folder counts only when it is an absolute path; when it is unset, empty or relative, the
// answer is .config below HOME.
TEST_P(ConfigHomeTable, FollowsTheXdgRules) {
    const ConfigHomeCase& c = GetParam();
    if (c.xdg) {
        ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(ConfigHome(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigHomeTable,
                         ::testing::Values(ConfigHomeCase{"XdgSet", "/x/cfg", "/h", "/x/cfg"},
                                           ConfigHomeCase{"XdgUnset", nullptr, "/h", "/h/.config"},
                                           ConfigHomeCase{"XdgEmpty", "", "/h", "/h/.config"},
                                           ConfigHomeCase{"XdgRelativeIsIgnored", "cfg", "/h", "/h/.config"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnoria::settings
