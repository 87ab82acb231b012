// The table of the single keys for practising: each key named as the window
// passes it, found by its code, listed in the tooltips' text, and named by
// the key tables of README.md and docs/using.md.
#include "practice/PracticeKeys.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velnoria::practice {
namespace {

// The name a key has by its code: the letter, or the key's own name.
std::string NameOf(std::int16_t code, bool shift) {
    std::string name;
    if (code >= 'A' && code <= 'Z') {
        name = std::string(1, static_cast<char>(code));
    } else if (code == kCommaKeyCode) {
        name = ",";
    } else if (code == kFullStopKeyCode) {
        name = ".";
    } else if (code == kSpaceKeyCode) {
        name = "Space";
    } else {
        name = "?" + std::to_string(code);
    }
    return shift ? "Shift+" + name : name;
}

TEST(PracticeKeys, EachKeyIsNamedAsItIsPressedAndFoundByItsCode) {
    std::set<std::pair<std::int16_t, bool>> pressed;
    std::set<KeyAction> actions;
    int takenClosed = 0;
    for (const PracticeKey& k : kKeyTable) {
        EXPECT_EQ(k.name, NameOf(k.code, k.shift));
        EXPECT_TRUE(pressed.insert({k.code, k.shift}).second) << k.name << " twice";
        EXPECT_TRUE(actions.insert(k.action).second) << k.name << ": another key does the same";
        EXPECT_EQ(FindPracticeKey(k.code, k.shift), &k) << k.name;
        if (k.panelClosed) {
            ++takenClosed;
            EXPECT_EQ(k.action, KeyAction::Panel) << k.name << ": the window closed takes no more keys than before";
        }
        // With Shift, a key without a Shift entry of its own is itself.
        const PracticeKey* withShift = FindPracticeKey(k.code, true);
        ASSERT_NE(withShift, nullptr) << k.name;
        if (!k.shift) EXPECT_TRUE(withShift == &k || withShift->shift) << k.name;
    }
    EXPECT_EQ(takenClosed, 1);
    // Every action has its key.
    for (int a = 0; a <= static_cast<int>(KeyAction::PlayStop); ++a)
        EXPECT_TRUE(actions.contains(static_cast<KeyAction>(a))) << "action " << a << " has no key";
    for (const std::int16_t code : {std::int16_t{'E'}, std::int16_t{'Q'}, std::int16_t{'0'}, std::int16_t{13},
                                    std::int16_t{37}, std::int16_t{189}}) {
        EXPECT_EQ(FindPracticeKey(code, false), nullptr) << code;
        EXPECT_EQ(FindPracticeKey(code, true), nullptr) << code;
    }
}

// The tooltips' list: a heading, then a line for each key or the keys listed
// together, "NAMES  WORDS", every key once.
TEST(PracticeKeys, TheListNamesEveryKeyWithItsWords) {
    const std::string text = KeyListText();
    std::istringstream lines(text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "キー (パネルを開いている間、フットペダルからも):");
    std::vector<std::string> listed;
    std::map<std::string, std::string> lineOf;
    while (std::getline(lines, line)) {
        const std::size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        const std::string names = line.substr(0, gap);
        std::size_t from = 0;
        while (true) {
            const std::size_t bar = names.find(" / ", from);
            const std::string name = names.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            listed.push_back(name);
            lineOf[name] = line.substr(gap + 2);
            if (bar == std::string::npos) break;
            from = bar + 3;
        }
    }
    std::vector<std::string> inTable;
    for (const PracticeKey& k : kKeyTable) {
        inTable.push_back(k.name);
        EXPECT_NE(lineOf[k.name].find(k.words), std::string::npos) << k.name << ": " << lineOf[k.name];
    }
    EXPECT_EQ(listed, inTable);
    EXPECT_NE(text.back(), '\n');
}

// The names in the first column of every "| key | does |" table of a page:
// "A / B" names A and B.
std::set<std::string> KeysInPage(const std::string& path) {
    std::ifstream page(path);
    EXPECT_TRUE(page) << path;
    std::set<std::string> names;
    std::string line;
    bool inTable = false;
    while (std::getline(page, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '|') {
            inTable = false;
            continue;
        }
        line = line.substr(start);
        if (line.starts_with("| key | does |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("| ---")) continue;
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        std::size_t from = 0;
        while (true) {
            const std::size_t bar = cell.find(" / ", from);
            names.insert(cell.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 3;
        }
    }
    return names;
}

TEST(PracticeKeys, TheReadmeAndTheUsersPageNameEveryKey) {
    for (const char* page : {"README.md", "docs/using.md"}) {
        const std::set<std::string> names = KeysInPage(std::string(VELNORIA_SOURCE_DIR) + "/" + page);
        EXPECT_TRUE(names.contains("Space")) << page << ": no key table read";
        for (const PracticeKey& k : kKeyTable) EXPECT_TRUE(names.contains(k.name)) << page << " leaves out " << k.name;
    }
}

}  // namespace
}  // namespace velnoria::practice
