// The table of the settings the file keeps, and the store that writes back
// only the keys that were read or used: against a map standing for the file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingsStore.h"
#include "settings/SettingsTable.h"
#include "settings/SettingsValues.h"

namespace velnoria::settings {
namespace {

// The file, and the keys in the order they were written.
struct FakeFile {
    // Compared exactly, unlike the profile file, where the case of a key does not matter; a test
    // must spell a key as the table does.
    std::map<std::string, std::string> keys;
    // Holds one entry per write call, so a key written twice shows up twice, which the map alone
    // would hide.
    std::vector<std::string> written;

    // Both callbacks capture this, so the FakeFile must outlive the store and stay where it is.
    // The tests declare the file first and the store after it, which destroys them in the right
    // order.
    SettingsStore Store() {
        return SettingsStore(
            [this](const char* key) -> std::optional<std::string> {
                const auto it = keys.find(key);
                // A missing key is nullopt, not empty text: the store has to tell the two apart to
                // know whether the key was in the file.
                if (it == keys.end()) return std::nullopt;
                return it->second;
            },
            [this](const char* key, const std::string& text) {
                keys[key] = text;
                written.push_back(key);
            });
    }
};

TEST(SettingsTable, KeysAndOptionsAreEachNamedOnceAndDefaultsLieInTheirRanges) {
    // insert returns false in second for a name already present, which is how a duplicate is
    // caught.
    std::set<std::string_view> keys, options;
    for (const Setting& s : kSettings) {
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_NE(s.help, nullptr) << s.key;
        if (s.option != nullptr) {
            EXPECT_TRUE(options.insert(s.option).second) << s.option;
            EXPECT_NE(s.valueName, nullptr) << s.key;
            // Compares addresses: the lookup must return the entry of kSettings itself, not an
            // equal copy or another entry that shares the option.
            EXPECT_EQ(SettingOfOption(s.option), &s) << s.option;
        }
        // A key written only once used is compared with its default.
        if (s.written == Written::OnceReadOrUsed) EXPECT_NE(s.defaultText, nullptr) << s.key;
        if (s.type == SettingType::Slider || s.type == SettingType::Whole || s.type == SettingType::Decimal) {
            EXPECT_LT(s.low, s.high) << s.key;
        }
        // The default is what whole falls back on, so it must itself be a number the setting
        // accepts.
        if (s.type == SettingType::Whole) EXPECT_TRUE(WholeOf(s, s.defaultText)) << s.key;
        // The default goes from text to number and back. One outside the range would be clamped on
        // the way and come out different: with a range of -7 to 7, "9" would return as "7".
        if (s.type == SettingType::Slider) {
            const std::int32_t v =
                SliderValueFromText(s.defaultText, static_cast<std::int32_t>(s.low), static_cast<std::int32_t>(s.high));
            EXPECT_EQ(SliderValueText(v), s.defaultText) << s.key;
        }
        // A flag is on only for the text "1", so a flag that is off by default has "0" here.
        // EXPECT_STREQ compares the characters, where EXPECT_EQ would compare pointers.
        if (s.type == SettingType::Flag) EXPECT_STREQ(s.defaultText, "0") << s.key;
    }
    EXPECT_EQ(SettingOfOption("trainer"), nullptr) << "kept by no key";
    // The window's keys and its sliders' ranges are the table's.
    EXPECT_STREQ(kTempoKey, "tempo");
    EXPECT_STREQ(kTuneKey, "tune");
    EXPECT_STREQ(kMusicKey, "Music");
    EXPECT_EQ(kTempoMin, -60);
    EXPECT_EQ(kTempoMax, 0);
    EXPECT_EQ(kTuneMin, -7);
    EXPECT_EQ(kTuneMax, 7);
}

TEST(SettingsTable, TheWordsOfARangeAndOfAnOptionsHelp) {
    EXPECT_EQ(RangeWords(SettingOf("tempo")), "-60 to 0");
    // A setting without a range gives empty words, and its help below leaves the range out instead
    // of showing an empty one.
    EXPECT_EQ(RangeWords(SettingOf("part")), "");
    EXPECT_EQ(TakesWords(SettingOf("tune")), "a whole number from -7 to 7");
    EXPECT_EQ(TakesWords(SettingOf("cents")), "a decimal number from -50 to 50");
    EXPECT_EQ(OptionHelp(SettingOf("cents")), "fine tuning in cents on top of the pitch, -50 to 50 (saved: default 0)");
    EXPECT_EQ(OptionHelp(SettingOf("part")),
              "the part of the song heard: voice-away, centre, pan=FROM..TO, band=LO..HI and rest=DB, joined by "
              "commas (saved: default all of it)");
}

TEST(SettingsStore, ReadsAWholeNumberInItsRangeOrTheDefault) {
    const Setting& level = SettingOf("clickLevel");  // 0 to 100, default 50
    struct Case {
        std::optional<std::string> stored;
        int value;
    };
    // A number outside the range gives the default and is not clamped: 101 becomes 50, not 100,
    // unlike the slider values. The whole text must be the number, so a leading blank, a plus sign
    // or a fraction is refused too.
    for (const Case& c :
         {Case{std::nullopt, 50}, Case{"0", 0}, Case{"100", 100}, Case{"70", 70}, Case{"101", 50}, Case{"-1", 50},
          Case{"7.5", 50}, Case{" 7", 50}, Case{"+7", 50}, Case{"loud", 50}, Case{"", 50}}) {
        FakeFile file;
        // With nullopt the key stays out of the map, while "" puts it in with empty text. Both
        // give 50, but only the second counts as read.
        if (c.stored) file.keys[level.key] = *c.stored;
        SettingsStore store = file.Store();
        EXPECT_EQ(store.whole(level), c.value) << c.stored.value_or("(none)");
        EXPECT_EQ(store.read(level), c.stored.has_value()) << "a key that cannot be read was read all the same";
    }
}

TEST(SettingsStore, ReadsAFlagOnOnlyForOne) {
    const Setting& panel = SettingOf("practicePanel");
    // The text must be exactly "1"; a blank before it is not trimmed and turns the flag off.
    for (const auto& [stored, on] : {std::pair{"1", true}, std::pair{"0", false}, std::pair{"yes", false},
                                     std::pair{" 1", false}, std::pair{"", false}}) {
        FakeFile file;
        file.keys[panel.key] = stored;
        SettingsStore store = file.Store();
        EXPECT_EQ(store.flag(panel), on) << '"' << stored << '"';
    }
    FakeFile none;
    SettingsStore store = none.Store();
    EXPECT_FALSE(store.flag(panel));
    EXPECT_FALSE(store.read(panel));
}

// What is written at the end, for settings read, used or neither.
TEST(SettingsStore, WritesBackOnlyTheKeysReadUsedOrAwayFromTheirDefault) {
    const Setting& panel = SettingOf("practicePanel");
    const Setting& cents = SettingOf("cents");
    const Setting& count = SettingOf("countIn");
    struct Case {
        const char* name;
        std::map<std::string, std::string> file;
        std::vector<const Setting*> used;
        std::string panel, cents, count;  // the texts at the end
        std::vector<std::string> written;
    };
    // The three texts are what the settings hold at shutdown. A key is written if the file had it,
    // even with unusable text, if use was called for it, or if its text differs from the default.
    // So "open" for practicePanel is replaced by "0", while the same "0" is not written when the
    // file had no such key.
    const Case cases[] = {
        {"nothing_read_or_used", {}, {}, "0", "+0.0", "0", {}},
        {"read_and_unchanged", {{"cents", "+0.0"}, {"countIn", "0"}}, {}, "0", "+0.0", "0", {"cents", "countIn"}},
        {"read_a_text_that_cannot_be_read", {{"practicePanel", "open"}}, {}, "0", "+0.0", "0", {"practicePanel"}},
        {"used_and_back_to_its_default", {}, {&count}, "0", "+0.0", "0", {"countIn"}},
        {"away_from_its_default", {}, {}, "1", "-19.8", "0", {"practicePanel", "cents"}},
        {"each_of_the_three_ways",
         {{"countIn", "1"}},
         {&panel},
         "0",
         "+3.0",
         "2",
         {"practicePanel", "cents", "countIn"}},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.keys = c.file;
        SettingsStore store = file.Store();
        (void)store.flag(panel);
        (void)store.text(cents);
        (void)store.whole(count);
        // Marks the setting as used, which is enough to have it written although its text is back
        // at the default.
        for (const Setting* s : c.used) store.use(*s);
        // Given in another order than the table's: written in the table's.
        store.write({{count, c.count}, {cents, c.cents}, {panel, c.panel}});
        EXPECT_EQ(file.written, c.written) << c.name;
        for (const std::string& key : c.written) {
            // Picks the final text that belongs to the key, to show that sorting the settings into
            // table order did not mix up their values.
            const std::string& want = key == "practicePanel" ? c.panel : key == "cents" ? c.cents : c.count;
            EXPECT_EQ(file.keys[key], want) << c.name << ": " << key;
        }
    }
}

// The click and its level are written together: one of them read, used or
// away from its default brings the other.
TEST(SettingsStore, WritesTheKeysOfAGroupTogether) {
    const Setting& click = SettingOf("click");
    const Setting& level = SettingOf("clickLevel");
    struct Case {
        const char* name;
        std::map<std::string, std::string> file;
        const Setting* used;
        std::string clickText, levelText;
        bool written;
    };
    // In the_level_read the file has only clickLevel, yet click is written as well with its
    // default "0". The rule works in both directions, as the_click_read shows, and "neither"
    // proves that the group alone is no reason to write.
    const Case cases[] = {
        {"neither", {}, nullptr, "0", "50", false},
        {"the_level_read", {{"clickLevel", "70"}}, nullptr, "0", "70", true},
        {"the_click_read", {{"click", "0"}}, nullptr, "0", "50", true},
        {"the_level_used", {}, &level, "0", "50", true},
        {"the_click_on", {}, nullptr, "1", "50", true},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.keys = c.file;
        SettingsStore store = file.Store();
        (void)store.flag(click);
        (void)store.whole(level);
        if (c.used != nullptr) store.use(*c.used);
        store.write({{click, c.clickText}, {level, c.levelText}});
        const std::vector<std::string> both{"click", "clickLevel"};
        // Either both keys are written, in table order, or none is; one key without the other
        // fails.
        EXPECT_EQ(file.written, c.written ? both : std::vector<std::string>()) << c.name;
    }
    // A key of another group is not brought along.
    FakeFile file;
    file.keys = {{"clickLevel", "70"}};
    SettingsStore store = file.Store();
    (void)store.whole(level);
    // countIn was not read or used and is at its default, so it stays out even though a group is
    // written in the same call.
    store.write({{SettingOf("countIn"), "0"}, {click, "0"}, {level, "70"}});
    EXPECT_EQ(file.written, (std::vector<std::string>{"click", "clickLevel"}));
}

TEST(SettingsStore, WritesASettingWrittenAtEveryShutDownWhateverItIs) {
    FakeFile file;
    SettingsStore store = file.Store();
    // Nothing was read or used and all three are at their defaults, so tempo and tune appear only
    // because they are written each time, and cents stays out. They come out in table order, not
    // in the order given.
    store.write({{SettingOf("tune"), "0"}, {SettingOf("cents"), "+0.0"}, {SettingOf("tempo"), "0"}});
    EXPECT_EQ(file.written, (std::vector<std::string>{"tempo", "tune"}));
}

}  // namespace
}  // namespace velnoria::settings
