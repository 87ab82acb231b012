/*
 * Checks ReadProfileString and WriteProfileString against real files. A test makes its own
 * temporary folder, puts exact bytes in it, calls one of the two functions and compares the result
 * or the bytes left behind. The format rules live in two tables, one for lookups and one for
 * writes; special files, size limits, failures and permissions have tests of their own. The two
 * sides depend on each other: whatever the writer accepts, the reader must give back unchanged, so
 * a change to quoting or line ends has to hold in both tables. The write tests also list the
 * folder, because a leftover temporary file would show there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "TestFiles.h"
#include "settings/PrivateProfile.h"

namespace velnoria::settings {
namespace {

using namespace std::string_literals;
using test::ListFolder;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// ------------------------------------------------------------------ reading

struct LookupCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    // nullopt means the key was not found, which differs from a key found with empty text: the
    // EmptyQuotes case expects "" and not nullopt.
    std::optional<std::string> expected;
};

// GoogleTest picks this overload up by argument-dependent lookup, so it must stay in the namespace
// of LookupCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ReadTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ReadTable, FindsWhatTheFileHolds) {
    const LookupCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("f.ini"), c.file);
    EXPECT_EQ(ReadProfileString(dir.File("f.ini"), c.section, c.key), c.expected);
}

// A lookup ends at the first match, for sections as for keys: in FirstSectionWins the second
// [Save] holds tune=3, yet the answer is nullopt. CRs directly before the line end or the end of
// the file are dropped, so "tune=5\r\r\n" gives 5, while one inside a value stays. Blanks are
// trimmed before one matching outer pair of quotes is removed: ""a"" becomes "a" with its inner
// quotes, and a single quote mark alone is no pair. The lambda turns the case names into test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Format, ReadTable,
    ::testing::Values(
        LookupCase{"LfOnly", "[Save]\ntempo=-20\ntune=2\n", "Save", "tune", "2"},
        LookupCase{"NoFinalLineEnd", "[Save]\r\ntempo=-20", "Save", "tempo", "-20"},
        LookupCase{"CrInsideValueKept", "[Save]\r\nk=a\rb\r\n", "Save", "k", "a\rb"},
        LookupCase{"LoneCrAtTheEndOfTheFile", "[Save]\ntempo=-20\ntune=5\r", "Save", "tune", "5"},
        LookupCase{"DoubledCrBeforeLf", "[Save]\r\ntune=5\r\r\n", "Save", "tune", "5"},
        LookupCase{"BlanksAroundEverything", "  [ Save ]  \r\n \t tempo \t=\t -20 \r\n", "Save", "tempo", "-20"},
        LookupCase{"SectionCaseInsensitive", "[SAVE]\r\ntempo=-20\r\n", "save", "tempo", "-20"},
        LookupCase{"KeyCaseInsensitive", "[Save]\r\nMUSIC=/a.mp3\r\n", "Save", "music", "/a.mp3"},
        LookupCase{"ValueCaseKept", "[Save]\r\nk=MiXeD\r\n", "Save", "k", "MiXeD"},
        LookupCase{"OnlyFirstEqualsSplits", "[Save]\r\nk=a=b\r\n", "Save", "k", "a=b"},
        LookupCase{"ByteOrderMark", "\xEF\xBB\xBF[Save]\r\ntempo=-20\r\n", "Save", "tempo", "-20"},
        LookupCase{"CommentsSkipped", "; a\r\n[Save]\r\n;tempo=-1\r\n# tempo=-2\r\ntempo=-3\r\n", "Save", "tempo",
                   "-3"},
        LookupCase{"KeyInAnotherSection", "[Other]\r\ntempo=-20\r\n[Save]\r\ntune=1\r\n", "Save", "tempo",
                   std::nullopt},
        LookupCase{"KeyBeforeAnySection", "tempo=-20\r\n[Save]\r\n", "Save", "tempo", std::nullopt},
        LookupCase{"FirstKeyWins", "[Save]\r\ntempo=-1\r\ntempo=-2\r\n", "Save", "tempo", "-1"},
        LookupCase{"FirstSectionWins", "[Save]\r\ntempo=-1\r\n[Save]\r\ntempo=-2\r\ntune=3\r\n", "Save", "tune",
                   std::nullopt},
        LookupCase{"LaterSectionFound", "[A]\r\nk=1\r\n\r\n[Save]\r\nk=2\r\n", "Save", "k", "2"},
        LookupCase{"UnclosedHeaderEndsSection", "[Save]\r\n[Oops\r\ntempo=-20\r\n", "Save", "tempo", std::nullopt},
        LookupCase{"LineWithoutEquals", "[Save]\r\ntempo\r\n", "Save", "tempo", std::nullopt},
        LookupCase{"PrefixOfKeyIsNotKey", "[Save]\r\ntempo2=5\r\n", "Save", "tempo", std::nullopt},
        LookupCase{"EmptySectionName", "[]\r\nk=v\r\n", "", "k", "v"},
        LookupCase{"DoubleQuotesDropped", "[Save]\r\nMusic=\"/m/take 2.wav \"\r\n", "Save", "Music", "/m/take 2.wav "},
        LookupCase{"SingleQuotesDropped", "[Save]\r\nk='a b'\r\n", "Save", "k", "a b"},
        LookupCase{"BlanksOutsideQuotesIgnored", "[Save]\r\nk = \t\" a \" \r\n", "Save", "k", " a "},
        LookupCase{"OnlyOnePairDropped", "[Save]\r\nk=\"\"a\"\"\r\n", "Save", "k", "\"a\""},
        LookupCase{"EmptyQuotes", "[Save]\r\nk=\"\"\r\n", "Save", "k", ""},
        LookupCase{"UnpairedQuotesKept", "[Save]\r\nk=\"a'\r\n", "Save", "k", "\"a'"},
        LookupCase{"LoneQuoteKept", "[Save]\r\nk=\"\r\n", "Save", "k", "\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A line with a NUL or malformed UTF-8 is skipped whole, so its key counts as missing and no
// partial value such as -2 comes back; a damaged header still ends the section before it. Texts
// with a NUL need the s suffix, since a plain literal would end at the NUL when it becomes a
// std::string. NulInValue is split in two literals because "\00" would be read as one octal escape
// and lose the digit 0.
INSTANTIATE_TEST_SUITE_P(
    Damaged, ReadTable,
    ::testing::Values(
        LookupCase{"NulInValue",
                   "[Save]\r\ntempo=-2\0"
                   "0\r\n"s,
                   "Save", "tempo", std::nullopt},
        LookupCase{"NulInKey", "[Save]\r\nte\0mpo=-20\r\n"s, "Save", "tempo", std::nullopt},
        LookupCase{"InvalidUtf8", "[Save]\r\ntempo=\xC0\xAF\r\n", "Save", "tempo", std::nullopt},
        LookupCase{"TruncatedUtf8", "[Save]\r\nMusic=/a\xE3\x81\r\n", "Save", "Music", std::nullopt},
        LookupCase{"Surrogate", "[Save]\r\nMusic=/\xED\xA0\x80\r\n", "Save", "Music", std::nullopt},
        LookupCase{"DamagedLineSkipped", "[Save]\r\n\xFF\xFE\0\0junk=1\r\ntempo=-20\r\n"s, "Save", "tempo", "-20"},
        LookupCase{"DamagedHeaderEndsSection", "[Save]\r\n[\xFF]\r\ntempo=-20\r\n", "Save", "tempo", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines of many megabytes are built only here, not for every test.
TEST(ReadProfileString, SkipsOverlongLinesWithinBoundedMemory) {
    // The last two cases fix the limit exactly. "k=" takes two bytes, so kMaxLineBytes - 2 more
    // fill a line of kMaxLineBytes, which is read; the CR and LF do not count. One more byte makes
    // kMaxLineBytes + 1 and the line is skipped. KeyAfterTenMegabyteLine shows that skipping
    // resumes at the next line instead of giving up on the file.
    const LookupCase cases[] = {
        LookupCase{"TenMegabyteValue", "[Save]\r\ntempo=" + std::string(10 << 20, '7') + "\r\n", "Save", "tempo",
                   std::nullopt},
        LookupCase{"TenMegabyteLineWithoutEnd", "[Save]\r\n" + std::string(10 << 20, '['), "Save", "tempo",
                   std::nullopt},
        LookupCase{"KeyAfterTenMegabyteLine", "[Save]\r\n" + std::string(10 << 20, 'x') + "\r\ntempo=-20\r\n", "Save",
                   "tempo", "-20"},
        LookupCase{"LongestLineRead", "[Save]\r\nk=" + std::string(kMaxLineBytes - 2, 'v') + "\r\n", "Save", "k",
                   std::string(kMaxLineBytes - 2, 'v')},
        LookupCase{"OneByteTooLong", "[Save]\nk=" + std::string(kMaxLineBytes - 1, 'v') + "\n", "Save", "k",
                   std::nullopt},
    };
    TempDir dir;
    for (const LookupCase& c : cases) {
        WriteFile(dir.File("f.ini"), c.file);
        EXPECT_EQ(ReadProfileString(dir.File("f.ini"), c.section, c.key), c.expected) << c.name;
    }
}

TEST(ReadProfileString, BinaryJunkReadsAsNotFound) {
    TempDir dir;
    // A fixed seed gives the same megabyte of junk on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::string junk(1 << 20, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    WriteFile(dir.File("f.ini"), junk);
    for (const char* key : {"tempo", "tune", "Music"}) {
        EXPECT_EQ(ReadProfileString(dir.File("f.ini"), "Save", key), std::nullopt) << key;
    }
}

TEST(ReadProfileString, OnlyReadsRegularFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);  // opening it blocking would hang
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    // Each path fails in its own way if it is opened and read like a plain file: the fifo waits
    // for a writer, the folder cannot be read as bytes, /dev/zero has no end, and the empty path
    // names nothing. Writing must be refused as well.
    for (const std::string& path : {dir.File("fifo"), dir.File("folder"), "/dev/zero"s, ""s}) {
        EXPECT_EQ(ReadProfileString(path, "Save", "tempo"), std::nullopt) << path;
        EXPECT_FALSE(WriteProfileString(path, "Save", "tempo", "1")) << path;
    }
    // The fifo and the folder are still there and nothing was added next to them.
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"fifo", "folder"}));
}

// ------------------------------------------------------------------ writing

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string section, key, value;
    // The whole file byte for byte, so an unwanted change to a line end or to another line fails
    // the case.
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

// The write is asserted, because the checks after it mean nothing if it failed. They then look at
// the raw bytes, at the value as the reader returns it, and at the folder, where f.ini must be
// alone.
TEST_P(WriteTable, ChangesOnlyTheOneLine) {
    const WriteCase& c = GetParam();
    TempDir dir;
    if (c.before) WriteFile(dir.File("f.ini"), *c.before);
    ASSERT_TRUE(WriteProfileString(dir.File("f.ini"), c.section, c.key, c.value));
    EXPECT_EQ(ReadFile(dir.File("f.ini")), c.after);
    EXPECT_EQ(ReadProfileString(dir.File("f.ini"), c.section, c.key), c.value);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"f.ini"});
}

// A replaced line is rewritten from the caller's key and value but keeps its own line end or lack
// of one: "  Tempo = -5 \n" becomes "tempo=-20\n". A new key goes after the last line of the
// section that is not blank, ahead of the empty line before [Other]. Added lines follow the line
// ends in the file, and CRLF is used when it has none. Quotes are added only where the reader
// would alter the value: 'a "b"' has no quote in front and stays bare, while "a" gains a second
// pair, of which the reader removes one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTable,
    ::testing::Values(
        WriteCase{"NewFile", std::nullopt, "Save", "tempo", "-20", "[Save]\r\ntempo=-20\r\n"},
        WriteCase{"EmptyFile", "", "Save", "tempo", "-20", "[Save]\r\ntempo=-20\r\n"},
        WriteCase{"ReplaceKeepsEverythingElse", "; settings\n[Other]\ntempo=1\n\n[ save ]\n  Tempo = -5 \nx=y\n",
                  "Save", "tempo", "-20", "; settings\n[Other]\ntempo=1\n\n[ save ]\ntempo=-20\nx=y\n"},
        WriteCase{"ReplaceLastLineWithoutEnd", "[Save]\r\ntempo=1", "Save", "tempo", "-20", "[Save]\r\ntempo=-20"},
        WriteCase{"ReplaceEmptyValue", "[Save]\r\ntempo=\r\ntune=1\r\n", "Save", "tempo", "-1",
                  "[Save]\r\ntempo=-1\r\ntune=1\r\n"},
        WriteCase{"AddAtEndOfSection", "[Save]\r\nMusic=/a\r\n\r\n[Other]\r\nk=v\r\n", "Save", "tune", "2",
                  "[Save]\r\nMusic=/a\r\ntune=2\r\n\r\n[Other]\r\nk=v\r\n"},
        WriteCase{"AddAfterLastLineWithoutEnd", "[Save]\r\ntempo=1", "Save", "tune", "2",
                  "[Save]\r\ntempo=1\r\ntune=2\r\n"},
        WriteCase{"AddBelowHeaderWithoutEnd", "[Save]", "Save", "tune", "2", "[Save]\r\ntune=2\r\n"},
        WriteCase{"AddFollowsLfFile", "[Save]\ntempo=1\n", "Save", "tune", "2", "[Save]\ntempo=1\ntune=2\n"},
        WriteCase{"AddToFirstOfTwoSections", "[Save]\r\na=1\r\n[Save]\r\ntune=9\r\n", "Save", "tune", "2",
                  "[Save]\r\na=1\r\ntune=2\r\n[Save]\r\ntune=9\r\n"},
        WriteCase{"NewSectionAfterFileWithoutEnd", "[Other]\nk=v", "Save", "tempo", "-20",
                  "[Other]\nk=v\n[Save]\ntempo=-20\n"},
        WriteCase{"InsertBeforeUnclosedHeader", "[Save]\r\n[Oops\r\n", "Save", "k", "v", "[Save]\r\nk=v\r\n[Oops\r\n"},
        WriteCase{"DamagedLinesKeptByteForByte", "[Save]\r\n\xFF\0x=1\r\ntempo=1\r\n\xC0\r\n"s, "Save", "tempo", "-20",
                  "[Save]\r\n\xFF\0x=1\r\ntempo=-20\r\n\xC0\r\n"s},
        WriteCase{"EmptyValue", "[Save]\r\ntempo=1\r\n", "Save", "tempo", "", "[Save]\r\ntempo=\r\n"},
        WriteCase{"ValueLikeSyntax", std::nullopt, "Save", "Music", "[x]=;#", "[Save]\r\nMusic=[x]=;#\r\n"},
        WriteCase{"JapanesePath", std::nullopt, "Save", "Music", "/home/user/音楽/練習.mp3",
                  "[Save]\r\nMusic=/home/user/\xE9\x9F\xB3\xE6\xA5\xBD/\xE7\xB7\xB4\xE7\xBF\x92.mp3\r\n"},
        // Values that would not read back as they are go in double quotes.
        WriteCase{"TrailingBlankQuoted", std::nullopt, "Save", "Music", "/m/take 2.wav ",
                  "[Save]\r\nMusic=\"/m/take 2.wav \"\r\n"},
        WriteCase{"LeadingTabQuoted", std::nullopt, "Save", "k", "\ta", "[Save]\r\nk=\"\ta\"\r\n"},
        WriteCase{"OnlyBlanksQuoted", std::nullopt, "Save", "k", "  ", "[Save]\r\nk=\"  \"\r\n"},
        WriteCase{"QuotedValueQuotedAgain", std::nullopt, "Save", "k", "\"a\"", "[Save]\r\nk=\"\"a\"\"\r\n"},
        WriteCase{"LeadingSingleQuoteQuoted", std::nullopt, "Save", "k", "'a'", "[Save]\r\nk=\"'a'\"\r\n"},
        WriteCase{"InnerAndTrailingQuotesAsTheyAre", std::nullopt, "Save", "k", "a \"b\"", "[Save]\r\nk=a \"b\"\r\n"},
        WriteCase{"ReplaceQuotedValue", "[Save]\r\nMusic=\"/old \"\r\ntempo=1\r\n", "Save", "Music", "/new",
                  "[Save]\r\nMusic=/new\r\ntempo=1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteProfileString, KeepsAnOverlongLineWhole) {
    TempDir dir;
    // Three times the limit, so the reader would skip this line, but the writer has to copy it
    // through unshortened. The first write replaces a key that lies beyond it; the second adds a
    // key to the same section.
    const std::string big(3 * kMaxLineBytes, 'z');
    WriteFile(dir.File("f.ini"), "[Save]\r\n" + big + "\r\ntempo=1\r\n");
    ASSERT_TRUE(WriteProfileString(dir.File("f.ini"), "Save", "tempo", "-20"));
    ASSERT_TRUE(WriteProfileString(dir.File("f.ini"), "Save", "tune", "3"));
    EXPECT_EQ(ReadFile(dir.File("f.ini")), "[Save]\r\n" + big + "\r\ntempo=-20\r\ntune=3\r\n");
}

TEST(WriteProfileString, RefusesTextThatWouldNotReadBack) {
    struct Refused {
        const char* name;
        std::string section, key, value;
    };
    // Each entry would break the line structure or come back as something else. With the key
    // te=mpo the line would be te=mpo=1, which the reader splits at the first equals sign into te
    // and mpo=1. A key of one blank trims to nothing, ;tempo would read as a comment and [tempo as
    // a header. A CR is refused anywhere in a value, although the reader keeps one it finds
    // inside.
    const Refused cases[] = {
        {"LineFeedInValue", "Save", "Music", "/a\nb"},
        {"CarriageReturnInValue", "Save", "Music", "/a\rb"},
        {"NulInValue", "Save", "Music", "/a\0b"s},
        {"InvalidUtf8Value", "Save", "Music", "/a\xFF"},
        {"LineFeedInSection", "Sa\nve", "tempo", "1"},
        {"BracketInSection", "Sa]ve", "tempo", "1"},
        {"EqualsInKey", "Save", "te=mpo", "1"},
        {"EmptyKey", "Save", " ", "1"},
        {"CommentKey", "Save", ";tempo", "1"},
        {"HeaderKey", "Save", "[tempo", "1"},
        {"LineTooLong", "Save", "Music", std::string(kMaxLineBytes, 'a')},
        // "Music=" and the value fit in a line; with the quotes that a leading
        // blank needs they do not.
        {"LineTooLongWithQuotes", "Save", "Music", " " + std::string(kMaxLineBytes - 7, 'a')},
    };
    TempDir dir;
    const std::string before = "[Save]\r\nMusic=/old.mp3\r\ntempo=-20\r\n";
    WriteFile(dir.File("f.ini"), before);
    // The cases share one file, since none of them may change it; comparing after each call shows
    // which one did.
    for (const Refused& c : cases) {
        EXPECT_FALSE(WriteProfileString(dir.File("f.ini"), c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadFile(dir.File("f.ini")), before) << c.name;
    }
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"f.ini"});
}

// The parent of f.ini is a regular file, so the path cannot be opened or created. The writer must
// report that and must not replace the parent to make room.
TEST(WriteProfileString, FolderUnderARegularFileFailsAndChangesNothing) {
    TempDir dir;
    WriteFile(dir.File("file"), "content");
    EXPECT_FALSE(WriteProfileString(dir.File("file/f.ini"), "Save", "tempo", "-20"));
    EXPECT_EQ(ReadFile(dir.File("file")), "content");
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"file"});
}

TEST(WriteProfileString, FailureMidWriteKeepsTheOldFileWhole) {
    // A file size limit makes the write of the new content fail part way, as a
    // full disk would; root is not exempt from it.
    TempDir dir;
    const std::string before = "[Save]\r\nMusic=/old.mp3\r\ntempo=-20\r\ntune=2\r\n";
    WriteFile(dir.File("f.ini"), before);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can handle.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The old content is 43 bytes, so the limit is 53, while the new content would be 240: some
    // bytes go through before the failure. Only the soft limit is lowered, which lets the process
    // raise it again afterwards.
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a variable so that the limit and the signal handler, which apply to
    // the whole process, are restored before anything is checked.
    const bool written = WriteProfileString(dir.File("f.ini"), "Save", "Music", "/new/" + std::string(200, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(dir.File("f.ini")), before);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"f.ini"}) << "the temporary file is removed";
}

TEST(WriteProfileString, KeepsPermissionsAndSymbolicLinks) {
    TempDir dir;
    WriteFile(dir.File("real.ini"), "[Save]\r\ntempo=1\r\n");
    ASSERT_EQ(::chmod(dir.File("real.ini").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.ini", dir.File("link.ini").c_str()), 0);
    // The write goes through the link and must land in real.ini. Replacing the path by a rename
    // without resolving it first would turn link.ini into a regular file and leave real.ini old.
    ASSERT_TRUE(WriteProfileString(dir.File("link.ini"), "Save", "tempo", "-20"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_EQ(ReadFile(dir.File("real.ini")), "[Save]\r\ntempo=-20\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions; a replacement file created with
    // default permissions would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

// A settings file made read-only is left as it is, directly or through a
// symbolic link, whoever runs the program (root included).
TEST(WriteProfileString, LeavesAReadOnlyFileAsItIs) {
    for (const unsigned mode : {0444u, 0400u, 0440u, 0u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string before = "[Save]\r\ntempo=1\r\n";
        WriteFile(dir.File("f.ini"), before);
        ASSERT_EQ(::chmod(dir.File("f.ini").c_str(), mode), 0);
        ASSERT_EQ(::symlink("f.ini", dir.File("link.ini").c_str()), 0);
        EXPECT_FALSE(WriteProfileString(dir.File("f.ini"), "Save", "tempo", "-20"));
        EXPECT_FALSE(WriteProfileString(dir.File("link.ini"), "Other", "key", "x"));
        // Modes such as 0 keep an ordinary user from reading the file, so the test opens it up
        // before it compares the content.
        ASSERT_EQ(::chmod(dir.File("f.ini").c_str(), 0600), 0);
        EXPECT_EQ(ReadFile(dir.File("f.ini")), before);
        EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"f.ini", "link.ini"}));
        ASSERT_EQ(::chmod(dir.File("f.ini").c_str(), mode), 0);
        struct stat st {};
        ASSERT_EQ(::stat(dir.File("f.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        ASSERT_EQ(::chmod(dir.File("f.ini").c_str(), 0600), 0);
    }
}

TEST(WriteProfileString, ManyWritesKeepOneLinePerKey) {
    TempDir dir;
    for (int i = -60; i <= 0; ++i) {
        ASSERT_TRUE(WriteProfileString(dir.File("f.ini"), "Save", "tempo", std::to_string(i)));
        // Section and key are given in another case than the first write used, and must still
        // match [Save] and the TUNE line already there. i % 8 runs from -7 to 0, since C++ keeps
        // the sign of the dividend; the last round, with i at 0, leaves both values at 0.
        ASSERT_TRUE(WriteProfileString(dir.File("f.ini"), "save", "TUNE", std::to_string(i % 8)));
    }
    EXPECT_EQ(ReadFile(dir.File("f.ini")), "[Save]\r\ntempo=0\r\nTUNE=0\r\n");
}

}  // namespace
}  // namespace velnoria::settings
