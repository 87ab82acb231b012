// The song's chords as a musician reads them: the chords held in frames,
// named as heard (moved with the pitch, spelt in the key); the chord heard at
// a frame and the next; the chord sheet's rows of four bars with a bar of two
// chords, a pickup and the sections of named loops; its ChordPro text read
// back; and the text written to a file whole.
#include "practice/ChordSheet.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "practice/KeyChanges.h"
#include "practice/SongBars.h"
#include "tests/support/temp_dir.h"

namespace velnoria::practice {
namespace {

namespace ts = velnoria::testsupport;

constexpr std::uint32_t kRate = 1000;

analysis::Chord Major(int root) { return analysis::Chord{root, false}; }
analysis::Chord Minor(int root) { return analysis::Chord{root, true}; }
analysis::Chord Seventh(int root) { return analysis::Chord{root, false, analysis::ChordKind::Seventh}; }

// A song in 4 at 120 a minute: a pickup beat at 0.5 s, then bars every 2 s
// from 1 s, `bars` of them.
analysis::SongMusic Song(int bars, std::vector<analysis::ChordSegment> chords, std::optional<analysis::Key> key) {
    analysis::SongMusic music;
    music.beats.times.push_back(0.5);
    music.beats.beatInBar.push_back(4);
    for (int b = 0; b < bars * 4; ++b) {
        music.beats.times.push_back(1.0 + 0.5 * b);
        music.beats.beatInBar.push_back(b % 4 + 1);
    }
    music.beats.beatsPerBar = 4;
    music.beats.bpm = 120;
    music.chords = std::move(chords);
    music.key = key;
    return music;
}

// G major: G (a pickup and bar 1), Em, a bar of C and D, no chord, G7.
analysis::SongMusic InG() {
    return Song(6,
                {{0.0, 0.5, analysis::Chord{}},
                 {0.5, 3.0, Major(7)},
                 {3.0, 5.0, Minor(4)},
                 {5.0, 6.0, Major(0)},
                 {6.0, 7.0, Major(2)},
                 {7.0, 9.0, analysis::Chord{}},
                 {9.0, 13.0, Seventh(7)}},
                analysis::Key{7, false});
}

std::vector<std::string> Names(const std::vector<HeardChord>& chords) {
    std::vector<std::string> out;
    for (const HeardChord& c : chords) out.push_back(c.name);
    return out;
}

TEST(HeardChords, AreTheChordsInFramesNamedAsHeardWithNoChordLeftOut) {
    const analysis::SongMusic music = InG();
    const std::vector<HeardChord> chords = HeardChords(music, kRate, 0);
    ASSERT_EQ(chords.size(), 5u);
    EXPECT_EQ(chords[0], (HeardChord{500, 3000, "G", 1}));
    EXPECT_EQ(chords[2], (HeardChord{5000, 6000, "C", 3}));
    EXPECT_EQ(chords[4], (HeardChord{9000, 13000, "G7", 6})) << "its place among the segments, no-chord counted";

    // Moved with the pitch, in the spelling of the key heard: G up 3 is B♭
    // (flats), up 2 is A (sharps), down 1 is G♭ (flats).
    struct Case {
        int shift;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{0, {"G", "Em", "C", "D", "G7"}}, Case{3, {"B♭", "Gm", "E♭", "F", "B♭7"}},
                          Case{2, {"A", "F#m", "D", "E", "A7"}}, Case{-1, {"G♭", "E♭m", "B", "D♭", "G♭7"}},
                          Case{12, {"G", "Em", "C", "D", "G7"}}}) {
        EXPECT_EQ(Names(HeardChords(music, kRate, c.shift)), c.names) << c.shift;
    }
    // At another rate, other frames.
    EXPECT_EQ(HeardChords(music, 44100, 0)[1].start, 3 * 44100);
}

TEST(HeardChords, TheChordHeardAndTheNextAtAFrame) {
    const std::vector<HeardChord> chords = HeardChords(InG(), kRate, 0);
    struct Case {
        std::int64_t frame;
        ChordsAt at;
    };
    for (const Case& c : {
             Case{0, {std::nullopt, 0}},      // before the first: none heard, G next
             Case{500, {0, 1}},               // G's first frame
             Case{2999, {0, 1}},              // G's last
             Case{3000, {1, 2}},              // Em
             Case{6500, {3, 4}},              // D, then G7 after the gap
             Case{7000, {std::nullopt, 4}},   // no chord: G7 next
             Case{12999, {4, std::nullopt}},  // the last: nothing after it
             Case{13000, {}},                 // past the end
         }) {
        EXPECT_EQ(ChordsAtFrame(chords, c.frame), c.at) << c.frame;
    }
    EXPECT_EQ(ChordsAtFrame({}, 100), ChordsAt{});
}

std::vector<std::vector<int>> BarNumbers(const SheetPart& part) {
    std::vector<std::vector<int>> rows;
    for (const auto& row : part.rows) {
        rows.emplace_back();
        for (const SheetBar& bar : row) rows.back().push_back(bar.number);
    }
    return rows;
}

TEST(ChordSheetLayout, BarsInRowsOfFourWithEachChordOfABarAndThePickupOnARowOfItsOwn) {
    const analysis::SongMusic music = InG();
    const SongBars bars(music.beats, kRate, 13000);
    ASSERT_EQ(bars.bars(), 6);
    SheetSource source{"etude", "G", 120.4, &bars, HeardChords(music, kRate, 0), {}};
    const ChordSheet sheet = LayOutChordSheet(source);
    EXPECT_EQ(sheet.title, "etude");
    EXPECT_EQ(sheet.key, "G");
    EXPECT_EQ(sheet.bpm, 120);
    ASSERT_EQ(sheet.parts.size(), 1u);
    EXPECT_EQ(sheet.parts[0].name, "");
    EXPECT_EQ(BarNumbers(sheet.parts[0]), (std::vector<std::vector<int>>{{0}, {1, 2, 3, 4}, {5, 6}}));
    EXPECT_EQ(sheet.rows(), 3u);
    const auto& rows = sheet.parts[0].rows;
    // Bar 1 (1-3 s) is G; bar 2 (3-5 s) Em; bar 3 (5-7 s) C then D; bar 4
    // (7-9 s) none; bars 5 and 6 G7.
    EXPECT_EQ(rows[0][0], (SheetBar{0, {"G"}}));
    EXPECT_EQ(rows[1][0], (SheetBar{1, {"G"}}));
    EXPECT_EQ(rows[1][1], (SheetBar{2, {"Em"}}));
    EXPECT_EQ(rows[1][2], (SheetBar{3, {"C", "D"}}));
    EXPECT_EQ(rows[1][3], (SheetBar{4, {}}));
    EXPECT_EQ(rows[2][0], (SheetBar{5, {"G7"}}));
    EXPECT_EQ(rows[2][1], (SheetBar{6, {"G7"}}));

    // A chord held less than half a beat of a bar is not one of its chords:
    // Em running 0.2 s into bar 3.
    analysis::SongMusic late = music;
    late.chords[2].end = 5.2;
    late.chords[3].start = 5.2;
    source.chords = HeardChords(late, kRate, 0);
    EXPECT_EQ(LayOutChordSheet(source).parts[0].rows[1][2], (SheetBar{3, {"C", "D"}}));
    late.chords[2].end = late.chords[3].start = 5.3;  // more than half a beat (0.25 s)
    source.chords = HeardChords(late, kRate, 0);
    EXPECT_EQ(LayOutChordSheet(source).parts[0].rows[1][2], (SheetBar{3, {"Em", "C", "D"}}));

    // With no chord in the pickup, no bar 0.
    analysis::SongMusic noPickup = music;
    noPickup.chords[1].start = 1.0;
    source.chords = HeardChords(noPickup, kRate, 0);
    EXPECT_EQ(BarNumbers(LayOutChordSheet(source).parts[0]), (std::vector<std::vector<int>>{{1, 2, 3, 4}, {5, 6}}));
}

TEST(ChordSheetLayout, NamedLoopsHeadTheBarsThatStartWithinThem) {
    const analysis::SongMusic music = Song(10, {{1.0, 21.0, Major(0)}}, std::nullopt);
    const SongBars bars(music.beats, kRate, 21000);
    ASSERT_EQ(bars.bars(), 10);
    // Bars start at 1, 3, 5 ... 19 s. "Verse" from bar 2 (its A a little
    // before the bar, as a loop set by ear) to the end of bar 6; "Chorus"
    // over bars 5 to 8, starting where the verse still goes on; nothing
    // names bars 9 and 10.
    SheetSource source{
        "song", "", 0, &bars, HeardChords(music, kRate, 0), {{"Chorus", 9000, 17000}, {"Verse", 2950, 13000}}};
    const ChordSheet sheet = LayOutChordSheet(source);
    ASSERT_EQ(sheet.parts.size(), 4u);
    EXPECT_EQ(sheet.parts[0].name, "");
    EXPECT_EQ(BarNumbers(sheet.parts[0]), (std::vector<std::vector<int>>{{1}}));
    EXPECT_EQ(sheet.parts[1].name, "Verse");
    EXPECT_EQ(BarNumbers(sheet.parts[1]), (std::vector<std::vector<int>>{{2, 3, 4}}));
    EXPECT_EQ(sheet.parts[2].name, "Chorus");
    EXPECT_EQ(BarNumbers(sheet.parts[2]), (std::vector<std::vector<int>>{{5, 6, 7, 8}}));
    EXPECT_EQ(sheet.parts[3].name, "");
    EXPECT_EQ(BarNumbers(sheet.parts[3]), (std::vector<std::vector<int>>{{9, 10}}));
    EXPECT_EQ(sheet.bpm, 0);
    // No bars: no rows.
    const SongBars none;
    source.bars = &none;
    EXPECT_EQ(LayOutChordSheet(source).rows(), 0u);
}

// ChordPro read back as a chord chart program reads it: the directives, and
// each line of bars split at its bar lines into the chords in brackets.
struct ReadBack {
    std::map<std::string, std::vector<std::string>> directives;  // name: each value, in order
    std::vector<std::vector<std::vector<std::string>>> rows;     // each row's bars' chords
    std::vector<std::size_t> commentBefore;                      // the rows read before each comment
    std::vector<std::string> stray;                              // lines that are neither
};

ReadBack ReadChordPro(const std::string& text) {
    ReadBack r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.front() == '{' && line.back() == '}') {
            const std::size_t colon = line.find(':');
            const std::string name = line.substr(1, colon - 1);
            std::string value = line.substr(colon + 1, line.size() - colon - 2);
            if (value.starts_with(' ')) value.erase(0, 1);
            r.directives[name].push_back(value);
            if (name == "comment") r.commentBefore.push_back(r.rows.size());
            continue;
        }
        if (!line.starts_with("|") || !line.ends_with("|")) {
            r.stray.push_back(line);
            continue;
        }
        std::vector<std::vector<std::string>> row;
        std::size_t at = 1;
        while (at < line.size()) {
            const std::size_t bar = line.find('|', at);
            const std::string cell = line.substr(at, bar - at);
            std::vector<std::string> chords;
            for (std::size_t open = cell.find('['); open != std::string::npos; open = cell.find('[', open + 1))
                chords.push_back(cell.substr(open + 1, cell.find(']', open) - open - 1));
            row.push_back(chords);
            at = bar + 1;
        }
        r.rows.push_back(row);
    }
    return r;
}

TEST(ChordSheetChordPro, ReadsBackAsTheSheetWithItsSectionsAndBars) {
    const analysis::SongMusic music = InG();
    const SongBars bars(music.beats, kRate, 13000);
    const SheetSource source{"Étude {3}", "G", 96, &bars, HeardChords(music, kRate, 0), {{"Bridge\nend", 9000, 13000}}};
    const ChordSheet sheet = LayOutChordSheet(source);
    const std::string text = ChordProText(sheet);
    ReadBack r = ReadChordPro(text);
    EXPECT_EQ(r.stray, std::vector<std::string>{}) << text;
    EXPECT_EQ(r.directives["title"], std::vector<std::string>{"Étude (3)"}) << "no brace to end it early";
    EXPECT_EQ(r.directives["key"], std::vector<std::string>{"G"});
    EXPECT_EQ(r.directives["tempo"], std::vector<std::string>{"96"});
    EXPECT_EQ(r.directives["comment"], std::vector<std::string>{"Bridge end"}) << "on one line";
    EXPECT_EQ(r.commentBefore, std::vector<std::size_t>{2}) << "over bars 5 and 6";
    using Row = std::vector<std::vector<std::string>>;
    EXPECT_EQ(r.rows, (std::vector<Row>{Row{{"G"}}, Row{{"G"}, {"Em"}, {"C", "D"}, {"N.C."}}, Row{{"G7"}, {"G7"}}}))
        << text;
    // With no key and no tempo, no directive for them.
    const ReadBack bare = ReadChordPro(ChordProText(LayOutChordSheet({"t", "", 0, &bars, {}, {}})));
    EXPECT_FALSE(bare.directives.contains("key"));
    EXPECT_FALSE(bare.directives.contains("tempo"));
    EXPECT_EQ(bare.rows.size(), 2u) << "bars 1 to 6, every one with no chord, and no pickup";
}

// A song in G that moves to A at bar 17: the bar where the key changes
// begins a row, headed by the new key as heard; in one key, one {key:}.
TEST(ChordSheetChordPro, AChangeOfKeyHeadsTheRowItBeginsWithTheKeyAsHeard) {
    std::vector<analysis::ChordSegment> chords;
    const int inG[] = {7, 2, 4, 0}, inA[] = {9, 4, 6, 2};
    // Bars from 1 s, every 2 s; bar 17 from 33 s. The change a bar into a row
    // of four (bars 17 to 20 are a row anyway): the song moves at bar 18 instead.
    for (int bar = 0; bar < 34; ++bar)
        chords.push_back({1.0 + 2.0 * bar, 3.0 + 2.0 * bar, {bar < 17 ? inG[bar % 4] : inA[bar % 4], bar % 4 == 2}});
    const analysis::SongMusic music = Song(34, chords, analysis::Key{7, false});
    const SongBars bars(music.beats, kRate, 70000);
    struct Case {
        int shift;
        const char* first;
        const char* then;
        const char* row;  // the row the new key heads
    };
    for (const Case& c :
         {Case{0, "G", "A", "| [E] | [F#m] | [D] | [A] |"}, Case{2, "A", "B", "| [F#] | [G#m] | [E] | [B] |"}}) {
        SCOPED_TRACE(c.shift);
        const std::vector<HeardKey> keys = HeardKeys(music, bars, kRate, c.shift);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[1].bar, 18);
        SheetSource source{"t", keys[0].name, 120, &bars, HeardChords(music, kRate, c.shift), {}};
        for (std::size_t i = 1; i < keys.size(); ++i) source.keyChanges.emplace_back(keys[i].start, keys[i].name);
        const ChordSheet sheet = LayOutChordSheet(source);
        ASSERT_EQ(sheet.parts.size(), 1u);
        std::vector<int> starts;
        for (const auto& row : sheet.parts[0].rows) starts.push_back(row.front().number);
        EXPECT_EQ(starts, (std::vector<int>{1, 5, 9, 13, 17, 18, 22, 26, 30, 34})) << "bar 18 begins a row";
        const std::string text = ChordProText(sheet);
        const ReadBack r = ReadChordPro(text);
        EXPECT_EQ(r.stray, std::vector<std::string>{}) << text;
        EXPECT_EQ(r.directives.at("key"), (std::vector<std::string>{c.first, c.then}));
        EXPECT_NE(text.find(std::string("{key: ") + c.then + "}\n" + c.row), std::string::npos) << text;
    }
    // One key: no change, one {key:}, rows of four from bar 1.
    const analysis::SongMusic inOne = Song(8, {{1.0, 17.0, Major(7)}}, analysis::Key{7, false});
    const SongBars eight(inOne.beats, kRate, 17000);
    EXPECT_EQ(HeardKeys(inOne, eight, kRate, 0).size(), 1u);
    const ReadBack one =
        ReadChordPro(ChordProText(LayOutChordSheet({"t", "G", 0, &eight, HeardChords(inOne, kRate, 0), {}})));
    EXPECT_EQ(one.directives.at("key"), std::vector<std::string>{"G"});
    EXPECT_EQ(one.rows.size(), 2u);
}

TEST(ChordSheetChordPro, IsWrittenToAFileWholeOrTheErrorNamesIt) {
    ts::TempDir dir;
    const std::string path = dir.File("sheet.cho");
    ASSERT_TRUE(WriteSheetText(path, "{title: a}\n| [C] |\n"));
    std::ifstream in(path);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "{title: a}\n| [C] |\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Written again: replaced.
    ASSERT_TRUE(WriteSheetText(path, "{title: b}\n"));
    std::ifstream again(path);
    std::string first;
    std::getline(again, first);
    EXPECT_EQ(first, "{title: b}");
    // A folder that is not there.
    const engine::Status failed = WriteSheetText(dir.File("none/sheet.cho"), "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().failure, engine::Failure::CannotWrite);
    EXPECT_NE(failed.error().message.find("none/sheet.cho"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace velnoria::practice
