// The VELNORIA_* switches: one meaning of "on" for every on/off switch, the
// values the others take, and the table in the docs naming the same switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "switches.h"

namespace velnoria::engine {
namespace {

// Sets a switch for one scope and puts back what was there.
class Given {
public:
    Given(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the variable changes, because setenv and
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* before = std::getenv(name)) before_ = before;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An unset variable is removed again rather than set to "", so later tests see the same
    // environment as before.
    ~Given() {
        if (before_) {
            ::setenv(name_, before_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    Given(const Given&) = delete;
    Given& operator=(const Given&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals or
    // names from the switch table.
    const char* name_;
    // Empty when the variable was unset, which differs from holding an empty string.
    std::optional<std::string> before_;
};

// The enum value serves as the index into Switches(), so the table must keep the enum's order;
// nothing here checks the range.
const SwitchInfo& Info(Switch s) { return Switches()[static_cast<std::size_t>(s)]; }

TEST(Switches, OnOffSwitchesShareOneMeaningOfOn) {
    struct Case {
        const char* value;       // nullptr: unset
        std::optional<bool> on;  // nothing: the switch's default
    };
    // Letter case does not matter, but the whole value must match: " 1" and "10" fall back to the
    // default just as "maybe" does.
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},   {"1", true},         {"yes", true},
        {"TRUE", true},          {"On", true},         {"0", false},        {"no", false},
        {"False", false},        {"OFF", false},       {"2", std::nullopt}, {"maybe", std::nullopt},
        {" 1", std::nullopt},    {"10", std::nullopt},
    };
    for (const Switch s : {Switch::LogStretcher, Switch::OutputPriority}) {
        for (const Case& c : cases) {
            Given given(Info(s).name, c.value);
            // Opposite defaults tell a fallback from a plain "off": "maybe" must give false for
            // LogStretcher but true for OutputPriority.
            EXPECT_EQ(SwitchOn(s), c.on.value_or(Info(s).onByDefault))
                << Info(s).name << "=" << (c.value ? c.value : "(unset)");
        }
    }
    // The two differ by default: the log is off, the real-time output thread on.
    EXPECT_FALSE(Info(Switch::LogStretcher).onByDefault);
    EXPECT_TRUE(Info(Switch::OutputPriority).onByDefault);
}

TEST(Switches, AChoiceIsOneOfItsValuesOrNothing) {
    struct Case {
        Switch s;
        const char* value;
        const char* taken;
    };
    // Choices match exactly, case included, so "Pulse" and "puls" are refused, and so is "0|1"
    // although both its halves are valid.
    const Case cases[] = {
        {Switch::Output, "pulse", "pulse"},  {Switch::Output, "portaudio", "portaudio"},
        {Switch::Output, "Pulse", ""},       {Switch::Output, "puls", ""},
        {Switch::Output, "pulse|", ""},      {Switch::Output, "", ""},
        {Switch::Output, nullptr, ""},       {Switch::RenderPriority, "0", "0"},
        {Switch::RenderPriority, "1", "1"},  {Switch::RenderPriority, "2", ""},
        {Switch::RenderPriority, "0|1", ""}, {Switch::RenderPriority, nullptr, ""},
    };
    for (const Case& c : cases) {
        Given given(Info(c.s).name, c.value);
        // An empty result stands for unset, empty and unknown values alike.
        EXPECT_EQ(SwitchChoice(c.s), c.taken) << Info(c.s).name << "=" << (c.value ? c.value : "(unset)");
    }
}

TEST(Switches, ANumberIsTakenWholeAndWithinItsRange) {
    struct Case {
        const char* value;
        std::optional<double> taken;
    };
    // Both ends of the range count: 5 and 2000 are taken, 4.9 and 2001 are not. Trailing text as
    // in "60ms" refuses the whole value, and "nan" is refused too.
    const Case cases[] = {
        {"100", 100.0},          {"5", 5.0},
        {"2000", 2000.0},        {"37.5", 37.5},
        {"4.9", std::nullopt},   {"2001", std::nullopt},
        {"-60", std::nullopt},   {"60ms", std::nullopt},
        {"", std::nullopt},      {"nan", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        Given given("VELNORIA_OUTPUT_BUFFER_MS", c.value);
        EXPECT_EQ(SwitchNumber(Switch::OutputBufferMs), c.taken) << (c.value ? c.value : "(unset)");
    }
}

// docs/engine.md lists the switches in a table whose rows begin "| `NAME` |".
TEST(Switches, TheDocsListEverySwitchAndNoOther) {
    std::ifstream doc(VELNORIA_SWITCHES_DOC);
    ASSERT_TRUE(doc) << VELNORIA_SWITCHES_DOC;
    std::vector<std::string> listed;
    std::string line;
    const std::string start = "| `VELNORIA_";
    while (std::getline(doc, line)) {
        if (!line.starts_with(start)) continue;
        // Index 3 is just past the opening backtick, so this finds the closing one. In "|
        // `VELNORIA_OUTPUT` |" that is index 18, and the name is the 15 characters from 3.
        const std::size_t end = line.find('`', 3);
        ASSERT_NE(end, std::string::npos) << line;
        listed.push_back(line.substr(3, end - 3));
    }
    std::vector<std::string> known;
    for (const SwitchInfo& info : Switches()) known.emplace_back(info.name);
    // Comparing the lists whole also checks order and duplicates, so the rows must follow the
    // order of Switches().
    EXPECT_EQ(listed, known);
}

}  // namespace
}  // namespace velnoria::engine
