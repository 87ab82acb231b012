/*
 * Both functions walk the key table in its order, one to find a key, the other to build the
 * tooltip text.
 */
#include "practice/PracticeKeys.h"

namespace velnoria::practice {

const PracticeKey* FindPracticeKey(std::int16_t code, bool shift) {
    const PracticeKey* plain = nullptr;
    for (const PracticeKey& k : kKeyTable) {
        if (k.code != code) continue;
        if (k.shift == shift) return &k;
        // Kept, not returned: the Shift entry may come later, as Shift+H does after H.
        if (!k.shift) plain = &k;
    }
    return plain;
}

std::string KeyListText() {
    std::string names, words;
    std::string text = "キー (パネルを開いている間、フットペダルからも):";
    const auto endLine = [&] {
        if (!names.empty()) text += "\n" + names + "  " + words;
    };
    for (const PracticeKey& k : kKeyTable) {
        if (k.sameLine && !names.empty()) {
            names += std::string(" / ") + k.name;
            words += std::string(" / ") + k.words;
            continue;
        }
        endLine();
        names = k.name;
        words = k.words;
    }
    // A line is added only when the next begins, so the last is still pending here.
    endLine();
    return text;
}

}  // namespace velnoria::practice
