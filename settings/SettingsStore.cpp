/*
 * Passes texts between callers and the given reader and writer, and remembers per table entry what
 * was read and used. write() decides from both records, so a key the file had must be read through
 * text(), flag() or whole() first. Both records are indexed by address, so callers must pass the
 * table's own entries, not copies.
 */
#include "settings/SettingsStore.h"

#include <cstring>
#include <utility>

namespace velnoria::settings {

namespace {

// The address test lets a setting without a group match itself; two settings without a group don't
// match each other.
bool SameGroup(const Setting& a, const Setting& b) {
    return &a == &b || (a.group != nullptr && b.group != nullptr && std::strcmp(a.group, b.group) == 0);
}

}  // namespace

SettingsStore::SettingsStore(Reader read, Writer write) : readFrom_(std::move(read)), writeTo_(std::move(write)) {}

std::optional<std::string> SettingsStore::text(const Setting& s) {
    std::optional<std::string> text = readFrom_(s.key);
    if (text) read_[SettingIndex(s)] = true;
    return text;
}

bool SettingsStore::flag(const Setting& s) { return text(s) == "1"; }

int SettingsStore::whole(const Setting& s) {
    const std::optional<std::string> stored = text(s);
    const std::optional<int> byDefault = WholeOf(s, s.defaultText != nullptr ? s.defaultText : "");
    if (stored) {
        if (const std::optional<int> v = WholeOf(s, *stored)) return *v;
    }
    return byDefault.value_or(0);
}

void SettingsStore::use(const Setting& s) { used_[SettingIndex(s)] = true; }

void SettingsStore::write(std::initializer_list<Now> now) {
    for (const Now& n : now) {
        // All uses are marked before anything is written, so clickLevel at "60" also gets an
        // unchanged click written, though click comes earlier in the table.
        if (n.setting.defaultText == nullptr || n.text != n.setting.defaultText) use(n.setting);
    }
    const auto due = [&](const Setting& s) {
        if (s.written != Written::OnceReadOrUsed) return true;
        for (const Setting& other : kSettings) {
            const std::size_t i = SettingIndex(other);
            if (SameGroup(s, other) && (read_[i] || used_[i])) return true;
        }
        return false;
    };
    for (const Setting& s : kSettings) {
        for (const Now& n : now) {
            if (&n.setting == &s && due(s)) writeTo_(s.key, n.text);
        }
    }
}

}  // namespace velnoria::settings
