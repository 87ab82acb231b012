#include "settings/INIAccess.h"

#include <string_view>

#include "settings/PrivateProfile.h"

namespace INIAccess {
namespace {

using velnoria::settings::SettingsFolders;

// What a read gives for a missing key; a stored "xxx" therefore reads as
// missing too.
constexpr std::string_view kAbsent = "xxx";

// The platform's reader leaves the value in a buffer of spaces, behind its
// zero terminator: trimming the buffer's end stops at that zero, so only the
// value's leading spaces go. Blanks that the file holds outside a quoted value
// were already dropped by the profile reader.
std::string_view TrimLeadingSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

std::int16_t ReadINI(const SettingsFolders& folders, const std::string& fileName, const std::string& section,
                     const std::string& key, std::string& value) {
    const auto file = velnoria::settings::LocateSettings(fileName, folders);
    const std::optional<std::string> stored = velnoria::settings::ReadProfileString(file.path, section, key);
    const std::string_view text = TrimLeadingSpaces(stored ? std::string_view(*stored) : kAbsent);
    if (text == kAbsent) return 0;
    value = std::string(text);
    return -1;
}

void WriteINI(const SettingsFolders& folders, const std::string& fileName, const std::string& section,
              const std::string& key, const std::string& value) {
    const auto file = velnoria::settings::LocateSettings(fileName, folders);
    if (!velnoria::settings::PrepareFolder(file)) return;
    velnoria::settings::WriteProfileString(file.path, section, key, value);
}

std::int16_t ReadINI(const std::string& fileName, const std::string& section, const std::string& key,
                     std::string& value) {
    return ReadINI(SettingsFolders::Current(), fileName, section, key, value);
}

void WriteINI(const std::string& fileName, const std::string& section, const std::string& key,
              const std::string& value) {
    WriteINI(SettingsFolders::Current(), fileName, section, key, value);
}

}  // namespace INIAccess
