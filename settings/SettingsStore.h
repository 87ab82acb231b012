// The settings of the table (SettingsTable.h) that are written only once read
// or used, as one object: it reads them through the reader it is given,
// remembers which keys the file had and which settings were used since the
// start, and at the end writes back only those, in the table's order.
//
// The practice wing keeps its keys in one (PracticeController); the reader and
// the writer are the window's settings file, or a test's map.
//
// Any thread, one at a time.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "settings/SettingsTable.h"

namespace velnoria::settings {

class SettingsStore {
public:
    // The text of a key, or nothing when the file has none; a text written.
    using Reader = std::function<std::optional<std::string>(const char* key)>;
    using Writer = std::function<void(const char* key, const std::string& text)>;

    SettingsStore(Reader read, Writer write);

    // The key's text, or nothing when the file has none.
    std::optional<std::string> text(const Setting& s);
    // A Flag: on when the file says "1".
    bool flag(const Setting& s);
    // A Whole: the file's number, or the default when there is none or its
    // text is not a whole number in the range.
    int whole(const Setting& s);

    // The setting was changed: its key is written from now on.
    void use(const Setting& s);
    // The file had the key when it was read; the setting was used.
    bool read(const Setting& s) const { return read_[SettingIndex(s)]; }
    bool used(const Setting& s) const { return used_[SettingIndex(s)]; }

    // The settings as they are now, each with its text. A text other than the
    // default counts as a use; then each whose key the file had, or that was
    // used (it or another of its group), is written, in the table's order.
    struct Now {
        const Setting& setting;
        std::string text;
    };
    void write(std::initializer_list<Now> now);

private:
    Reader readFrom_;
    Writer writeTo_;
    std::array<bool, kSettings.size()> read_{};
    std::array<bool, kSettings.size()> used_{};
};

}  // namespace velnoria::settings
