// The module INIAccess: one value of the settings file read or written per
// call. It knows nothing of the keys; the window's restore and store steps
// decide what is read and written, and when.
//
// Texts are UTF-8. The file is found by LocateSettings (SettingsLocation.h):
// beside the program, or in the user's configuration folder where the
// program's folder cannot be written. Each call goes to the file anew; nothing
// is cached. Window thread only; each call blocks on file I/O.
#pragma once

#include <cstdint>
#include <string>

#include "settings/SettingsLocation.h"

namespace INIAccess {

// Reads `key` of `section` from the settings file `fileName`. Returns -1 when
// the key was found and sets `value` to its text: blanks around it and one
// pair of enclosing quotes removed, then the spaces at its start (a quoted
// value keeps its trailing spaces; an empty value reads as the empty text). Returns 0 and leaves `value` as it
// was when the file, the section or the key is missing, when the file is
// damaged where the key would be, and when the stored text is exactly "xxx"
// (case-sensitive: "XXX" is found). A value of any length is returned whole.
std::int16_t ReadINI(const std::string& fileName, const std::string& section, const std::string& key,
                     std::string& value);

// Sets `key` of `section` in the settings file `fileName` to `value`, creating
// the key, the section, the file and (in the configuration folder) its folder
// as needed; every other line of the file stays as it was. The file is
// replaced whole by rename, so a write that fails leaves it as it was. A
// failure is not reported.
void WriteINI(const std::string& fileName, const std::string& section, const std::string& key,
              const std::string& value);

// The same, with the program's and the configuration folder given.
std::int16_t ReadINI(const velnoria::settings::SettingsFolders& folders, const std::string& fileName,
                     const std::string& section, const std::string& key, std::string& value);
void WriteINI(const velnoria::settings::SettingsFolders& folders, const std::string& fileName,
              const std::string& section, const std::string& key, const std::string& value);

}  // namespace INIAccess
