// Fuzz target: arbitrary bytes as the settings file. The three keys are read
// as the restore steps read them, one key is written as the store steps write
// it, and the file is read again.
//
// Beyond what the sanitizers catch, an input fails when:
//   - ReadINI disagrees with the private-profile reader underneath it, or
//     returns a value that no line of the file could hold (a line break, a NUL
//     byte, invalid UTF-8);
//   - a stored tempo or pitch turns into a slider value out of range;
//   - the written value does not read back, or the write changes what the two
//     other keys read;
//   - writing the same value again changes the file, or a write leaves a
//     temporary file behind.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/INIAccess.h"
#include "settings/PrivateProfile.h"
#include "settings/SettingsLocation.h"
#include "settings/SettingsValues.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace st = velnoria::settings;
namespace ts = velnoria::testsupport;

struct Key {
    const char* name;
    bool slider;
    std::int32_t min, max;
};
const Key kKeys[] = {
    {st::kTempoKey, true, st::kTempoMin, st::kTempoMax},
    {st::kTuneKey, true, st::kTuneMin, st::kTuneMax},
    {st::kMusicKey, false, 0, 0},
};

// What the value argument holds before a read; no file can put it there.
const std::string kUntouched = std::string("\n\0untouched", 11);

struct Harness {
    ts::TempDir scratch = FuzzScratchFolder("fuzz_settings");
    st::SettingsFolders folders;
    std::string file;

    Harness() {
        folders.program = scratch.File("program");
        folders.configHome = scratch.File("config");  // never created: the program folder is writable
        if (::mkdir(folders.program.c_str(), 0700) != 0)
            FuzzFail("fuzz_settings: cannot create %s", folders.program.c_str());
        file = folders.program + "/" + st::kSettingsFileName;
    }
};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

struct Reading {
    std::int16_t found = 0;
    std::string value;
    bool operator==(const Reading&) const = default;
};

Reading Read(const Harness& h, const Key& key) {
    Reading r;
    r.value = kUntouched;
    r.found = INIAccess::ReadINI(h.folders, st::kSettingsFileName, st::kSaveSection, key.name, r.value);
    FUZZ_CHECK(r.found == 0 || r.found == -1, "%s: result %d", key.name, r.found);

    // ReadINI is the profile reader with the "xxx" default and leading spaces
    // trimmed (a quoted value keeps its trailing ones).
    const std::optional<std::string> raw = st::ReadProfileString(h.file, st::kSaveSection, key.name);
    if (r.found == 0) {
        FUZZ_CHECK(r.value == kUntouched, "%s: the value changed on a miss", key.name);
        std::string_view t = raw ? std::string_view(*raw) : std::string_view("xxx");
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        FUZZ_CHECK(t == "xxx", "%s: stored '%s' read as missing", key.name, raw ? raw->c_str() : "");
        return r;
    }
    FUZZ_CHECK(raw.has_value(), "%s: found by ReadINI only", key.name);
    FUZZ_CHECK(raw->find(r.value) != std::string::npos, "%s: '%s' is not in the stored '%s'", key.name, r.value.c_str(),
               raw->c_str());
    FUZZ_CHECK(r.value.find('\n') == std::string::npos && r.value.find('\0') == std::string::npos,
               "%s: a value holding a line break or NUL", key.name);
    FUZZ_CHECK(IsValidUtf8(r.value), "%s: a value holding invalid UTF-8", key.name);
    FUZZ_CHECK(r.value.empty() || r.value.front() != ' ', "%s: untrimmed '%s'", key.name, r.value.c_str());

    // The restore steps' use of the text.
    if (key.slider) {
        const std::int32_t v = st::SliderValueFromText(r.value, key.min, key.max);
        FUZZ_CHECK(v >= key.min && v <= key.max, "%s: '%s' gives %d", key.name, r.value.c_str(), v);
    } else {
        st::FileExists(r.value);
    }
    return r;
}

// Control characters escaped, for failure messages.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHarness<Harness>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *FuzzHarness<Harness>();
    ts::WriteBytes(h.file, std::vector<std::uint8_t>(data, data + size));

    Reading before[3];
    for (int k = 0; k < 3; ++k) before[k] = Read(h, kKeys[k]);

    // The store steps' texts: slider values, and a path with blanks inside and
    // now and then one at its end.
    const std::uint64_t hash = FuzzHash(data, size);
    const int which = static_cast<int>(hash % 3);
    const Key& key = kKeys[which];
    std::string value;
    if (key.slider) {
        const auto span = static_cast<std::uint64_t>(key.max - key.min + 1);
        value = st::SliderValueText(key.min + static_cast<std::int32_t>((hash >> 8) % span));
    } else {
        char name[64];
        std::snprintf(name, sizeof name, "/home/me/Music/take %llx.mp3", static_cast<unsigned long long>(hash >> 8));
        value = name;
        if ((hash >> 4) & 1) value += ' ';
    }
    INIAccess::WriteINI(h.folders, st::kSettingsFileName, st::kSaveSection, key.name, value);

    const Reading written = Read(h, key);
    FUZZ_CHECK(written.found == -1 && written.value == value, "%s=%s read back as %d '%s'", key.name, value.c_str(),
               written.found, Printable(written.value).c_str());
    for (int k = 0; k < 3; ++k) {
        if (k == which) continue;
        const Reading after = Read(h, kKeys[k]);
        FUZZ_CHECK(after == before[k], "writing %s changed %s from %d '%s' to %d '%s'", key.name, kKeys[k].name,
                   before[k].found, Printable(before[k].value).c_str(), after.found, Printable(after.value).c_str());
    }

    const std::vector<std::uint8_t> once = ts::ReadBytes(h.file);
    INIAccess::WriteINI(h.folders, st::kSettingsFileName, st::kSaveSection, key.name, value);
    FUZZ_CHECK(ts::ReadBytes(h.file) == once, "writing %s=%s a second time changed the file", key.name, value.c_str());

    const std::vector<std::string> entries = FolderEntries(h.folders.program);
    FUZZ_CHECK(entries.size() == 1 && entries[0] == st::kSettingsFileName, "%zu files beside the settings",
               entries.size());
    struct stat sb {};
    FUZZ_CHECK(::stat(h.folders.configHome.c_str(), &sb) != 0, "the configuration folder was created");
    return 0;
}
