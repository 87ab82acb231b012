// The settings the window keeps between runs, and the conversions its restore
// and store steps make between stored texts and slider values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/SettingsTable.h"

namespace velnoria::settings {

inline constexpr const char* kSettingsFileName = "velnoria.ini";
inline constexpr const char* kSaveSection = "Save";
// The window's keys; the practice wing keeps keys of its own in the same
// section. All of them are in the table (SettingsTable.h).
inline constexpr const char* kTempoKey = SettingOf("tempo").key;
inline constexpr const char* kTuneKey = SettingOf("tune").key;
inline constexpr const char* kMusicKey = SettingOf("Music").key;

// Ranges of the tempo and pitch sliders.
inline constexpr std::int32_t kTempoMin = static_cast<std::int32_t>(SettingOf("tempo").low);
inline constexpr std::int32_t kTempoMax = static_cast<std::int32_t>(SettingOf("tempo").high);
inline constexpr std::int32_t kTuneMin = static_cast<std::int32_t>(SettingOf("tune").low);
inline constexpr std::int32_t kTuneMax = static_cast<std::int32_t>(SettingOf("tune").high);

// The slider value for a stored text, within [minValue, maxValue].
// The text is read as a decimal number: leading blanks (spaces, tabs) are
// skipped, then an optional sign, digits, and an optional fraction after ".";
// reading stops at the first character that cannot continue the number (so
// "1e999" reads as 1), and a text that does not begin with a number reads as
// 0. The number is rounded to the nearest whole number, a half going to the
// even neighbour (-12.5 gives -12, -13.5 gives -14), exactly, whatever the
// number of digits, and then brought into the range.
std::int32_t SliderValueFromText(std::string_view text, std::int32_t minValue, std::int32_t maxValue);

// The stored text for a slider value: decimal, a minus sign for negatives, no
// spaces, no plus sign.
std::string SliderValueText(std::int32_t value);

// The "Music" value for a song's path: the path itself, or, for a path that
// is no UTF-8 (a name in Shift-JIS, say, which the file's lines cannot hold
// as it is), a file:// URL of it whose bytes beyond ASCII, and '%', are
// escaped ("file:///music/%83e%83X%83g.wav").
std::string StoredSongPath(const std::string& path);
// The path of a "Music" value: a file:// URL (of no host, or localhost) with
// its escapes decoded to the bytes they stand for; any other value as it is.
std::string SongPathOfStored(const std::string& value);

// Whether `path` names an existing regular file (symbolic links followed; a
// relative path is taken from the current folder). An empty path, a folder
// and a path that cannot be checked count as missing.
bool FileExists(const std::string& path);

}  // namespace velnoria::settings
