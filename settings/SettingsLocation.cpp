/*
 * Picks the path of the settings file and makes its folder ready for writing. Current() gathers
 * the two candidate folders from the system, LocateSettings() chooses between them and records the
 * choice in inConfigHome, and PrepareFolder() acts on that flag, so it belongs between locating
 * the file and writing it. A folder that cannot be determined travels through as an empty string.
 */
#include "settings/SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velnoria::settings {
namespace {

constexpr const char* kAppFolder = "velnoria";

bool IsWritableFolder(const std::string& folder) {
    // stat() and access() stop at the first NUL, so a name holding one would be tested as a
    // shorter, different path.
    if (folder.empty() || folder.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

SettingsFolders SettingsFolders::Current() { return {ProgramFolder(), ConfigHome()}; }

std::string ProgramFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink() cuts a long path without an error and adds no terminator, so a completely
        // filled buffer may hold a cut path and is doubled for another try.
        if (static_cast<std::size_t>(n) < buf.size()) {
            const std::string exe(buf.data(), static_cast<std::size_t>(n));
            const std::size_t slash = exe.rfind('/');
            if (slash == std::string::npos) return {};
            return slash == 0 ? std::string("/") : exe.substr(0, slash);
        }
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(xdg)) return xdg;
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return std::string(home) + "/.config";
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir)) {
        return std::string(found->pw_dir) + "/.config";
    }
    return {};
}

SettingsFile LocateSettings(const std::string& fileName, const SettingsFolders& folders) {
    // With no configuration base known, the program's folder is taken even when it cannot be
    // written.
    if (IsWritableFolder(folders.program) || (folders.configHome.empty() && !folders.program.empty())) {
        return {folders.program + "/" + fileName, false};
    }
    if (folders.configHome.empty()) return {fileName, false};  // nothing known: the current folder
    return {folders.configHome + "/" + kAppFolder + "/" + fileName, true};
}

bool PrepareFolder(const SettingsFile& file) {
    if (!file.inConfigHome) return true;
    const std::size_t slash = file.path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string folder = file.path.substr(0, slash);
    // Create each missing level in turn, like mkdir -p.
    std::size_t pos = 1;
    for (;;) {
        const std::size_t next = folder.find('/', pos);
        const std::string level = folder.substr(0, next);
        // For /home/me/.config/velnoria the levels are /home, /home/me and so on. EEXIST is also
        // reported for a plain file, hence the folder check after the loop.
        if (!level.empty() && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velnoria::settings
