/*
 * Checks the conversions between settings values and the text kept for them, and the test for
 * whether a song file exists. Slider text goes through lenient parsing, rounding and clamping, and
 * printing a value must give text that parses back to it. Song paths are stored as they are or as
 * a file URL when they are not UTF-8, and must return byte for byte. FileExists is run on real
 * files, folders and links in a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>

#include "TestFiles.h"
#include "settings/SettingsValues.h"

namespace velnoria::settings {
namespace {

using test::TempDir;
using test::WriteFile;

// One text is read against both slider ranges, so a case can show the rounding in one and the
// clamping in the other: "3.5" is 4 for tune and 0 for tempo.
struct NumberCase {
    const char* text;
    std::int32_t tempo;  // in -60..0
    std::int32_t tune;   // in -7..7
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SliderValueTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SliderValueTable, ReadsRoundsAndClamps) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(SliderValueFromText(c.text, kTempoMin, kTempoMax), c.tempo) << '"' << c.text << '"';
    EXPECT_EQ(SliderValueFromText(c.text, kTuneMin, kTuneMax), c.tune) << '"' << c.text << '"';
}

// Parsing stops at the first character that does not fit a plain decimal, so "1e999" is 1 and
// "0x10" is 0. The large numbers catch a wrap to 32 bits: -4294967236 would turn into 60 and clamp
// to the upper end, where -60 and -7 are expected. Text without a number gives 0, which lies in
// both ranges. There is no name function here, so the cases are numbered and PrintTo shows the
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderValueTable,
    ::testing::Values(
        // What the store steps write.
        NumberCase{"-20", -20, -7}, NumberCase{"3", 0, 3}, NumberCase{"0", 0, 0}, NumberCase{"-60", -60, -7},
        // Halves go to the even neighbour, on both sides of zero.
        NumberCase{"-12.5", -12, -7}, NumberCase{"-13.5", -14, -7}, NumberCase{"2.5", 0, 2}, NumberCase{"3.5", 0, 4},
        NumberCase{"-0.5", 0, 0}, NumberCase{"0.5", 0, 0}, NumberCase{"-6.5", -6, -6}, NumberCase{"-7.5", -8, -7},
        // Anything other than an exact half rounds to the nearest.
        NumberCase{"2.5000001", 0, 3}, NumberCase{"-2.4999999", -2, -2}, NumberCase{"-2.51", -3, -3},
        NumberCase{"-2.50", -2, -2}, NumberCase{"-20.", -20, -7}, NumberCase{".5", 0, 0}, NumberCase{"-.6", -1, -1},
        // Blanks, signs and trailing text.
        NumberCase{" 3", 0, 3}, NumberCase{"\t -4", -4, -4}, NumberCase{"+4", 0, 4}, NumberCase{"-3 4", -3, -3},
        NumberCase{"-5abc", -5, -5}, NumberCase{"1e999", 0, 1}, NumberCase{"-1e999", -1, -1}, NumberCase{"0x10", 0, 0},
        // No number at all.
        NumberCase{"", 0, 0}, NumberCase{"abc", 0, 0}, NumberCase{"-", 0, 0}, NumberCase{".", 0, 0},
        NumberCase{"- 3", 0, 0}, NumberCase{"nan", 0, 0}, NumberCase{"-inf", 0, 0}, NumberCase{"xxx", 0, 0},
        // Beyond the slider and beyond 32 bits.
        NumberCase{"99", 0, 7}, NumberCase{"-61", -60, -7}, NumberCase{"2147483648", 0, 7},
        NumberCase{"-999999999999", -60, -7}, NumberCase{"-4294967236", -60, -7},
        NumberCase{"99999999999999999999999999999999999999.5", 0, 7},
        NumberCase{"-99999999999999999999999999999999999999.5", -60, -7}));

TEST(SliderValueText, IsPlainDecimal) {
    EXPECT_EQ(SliderValueText(-60), "-60");
    EXPECT_EQ(SliderValueText(0), "0");
    EXPECT_EQ(SliderValueText(7), "7");
    // The smallest value has no positive counterpart in 32 bits, so printing it by negating first
    // would overflow.
    EXPECT_EQ(SliderValueText(INT32_MIN), "-2147483648");
    for (std::int32_t v = kTempoMin; v <= kTempoMax; ++v) {
        EXPECT_EQ(SliderValueFromText(SliderValueText(v), kTempoMin, kTempoMax), v);
    }
}

struct SongPathCase {
    const char* name;
    std::string path;    // of the song
    std::string stored;  // the "Music" value for it
};
void PrintTo(const SongPathCase& c, std::ostream* os) { *os << c.name; }

class StoredSongPaths : public ::testing::TestWithParam<SongPathCase> {};

// A path the file can hold is stored as it is; one that is no UTF-8 as a
// file URL of its bytes; either reads back as the path.
TEST_P(StoredSongPaths, ReadBackAsThePathByteForByte) {
    const SongPathCase& c = GetParam();
    // Both directions are checked against fixed text, so two mistakes that cancel each other out
    // cannot pass.
    EXPECT_EQ(StoredSongPath(c.path), c.stored);
    EXPECT_EQ(SongPathOfStored(c.stored), c.path);
}

// Once a path becomes a URL, all its bytes outside ASCII are escaped, even those that form valid
// UTF-8, and a percent sign becomes %25 so that decoding restores it. ASCII bytes stay: in
// shift_jis the pair 83 65 is stored as %83e. A plain path is not decoded, so its %20 remains
// three characters.
INSTANTIATE_TEST_SUITE_P(
    Paths, StoredSongPaths,
    ::testing::Values(
        SongPathCase{"ascii", "/music/a b%20c.mp3", "/music/a b%20c.mp3"},
        SongPathCase{"utf8", "/music/\xE7\xB7\xB4\xE7\xBF\x92.wav", "/music/\xE7\xB7\xB4\xE7\xBF\x92.wav"},
        SongPathCase{"shift_jis", "/music/\x83\x65\x83\x58\x83\x67.wav", "file:///music/%83e%83X%83g.wav"},
        SongPathCase{"latin1_with_a_percent", "/m\xFCsic/100%.mp3", "file:///m%FCsic/100%25.mp3"},
        SongPathCase{"a_lone_byte_after_utf8", "/\xE6\x9B\xB2\xFF.ogg", "file:///%E6%9B%B2%FF.ogg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongPathOfStored, TakesAHandWrittenUrlAndLeavesOtherValues) {
    // The expected text is split because "\x83e" would be read as one longer hex escape.
    EXPECT_EQ(SongPathOfStored("file://localhost/music/%83e.wav"),
              "/music/\x83"
              "e.wav");
    EXPECT_EQ(SongPathOfStored("file:///music/%8"), "/music/%8") << "an escape cut short stays";
    EXPECT_EQ(SongPathOfStored("file:///music/%zz.wav"), "/music/%zz.wav");
    // The path on another host cannot be taken as a local one, so the value stays whole, prefix
    // included.
    EXPECT_EQ(SongPathOfStored("file://server/music/a.wav"), "file://server/music/a.wav") << "another host";
    EXPECT_EQ(SongPathOfStored("/music/file:///a.wav"), "/music/file:///a.wav");
    EXPECT_EQ(SongPathOfStored(""), "");
}

TEST(FileExists, OnlyForRegularFiles) {
    TempDir dir;
    WriteFile(dir.File("song.mp3"), "ID3");
    ASSERT_EQ(::mkdir(dir.File("folder.mp3").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("song.mp3", dir.File("link.mp3").c_str()), 0);
    // Links are followed: this one leads nowhere and counts as missing, while link.mp3 counts as
    // the file it points to.
    ASSERT_EQ(::symlink("gone.mp3", dir.File("dangling.mp3").c_str()), 0);
    EXPECT_TRUE(FileExists(dir.File("song.mp3")));
    EXPECT_TRUE(FileExists(dir.File("link.mp3")));
    EXPECT_FALSE(FileExists(dir.File("folder.mp3")));
    EXPECT_FALSE(FileExists(dir.File("dangling.mp3")));
    EXPECT_FALSE(FileExists(dir.File("gone.mp3")));
    EXPECT_FALSE(FileExists(dir.File("song.mp3/x.mp3")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(dir.File(std::string(5000, 'a'))));
    // Passed on as a C string, this path would end at the NUL and name the existing song.mp3, so
    // it has to be refused.
    EXPECT_FALSE(FileExists(dir.File("song.mp3") + std::string(1, '\0') + "x"));
}

TEST(FileExists, TakesARelativePathFromTheCurrentFolder) {
    TempDir dir;
    WriteFile(dir.File("song.mp3"), "ID3");
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // The results are stored first because the current folder belongs to the whole process: it is
    // set back before the checks and before the temporary folder goes away.
    const bool found = FileExists("song.mp3");
    const bool missing = FileExists("other.mp3");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_TRUE(found);
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace velnoria::settings
