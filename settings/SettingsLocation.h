// Where the settings file lives.
//
// The file sits beside the program: the program's folder, then "/", then the
// file name. Where that folder cannot be written (a copy installed for the
// whole system), it lives in the user's configuration folder instead:
// $XDG_CONFIG_HOME/velnoria/<file name>, by default ~/.config/velnoria/.
// Whether the program's folder can be written decides, not which file exists,
// so a file beside a writable program always wins.
//
// All functions run on the caller's thread; none keeps any state.
#pragma once

#include <string>

namespace velnoria::settings {

// The two folders the settings file can live in. Tests give their own.
struct SettingsFolders {
    std::string program;     // folder of the program's executable
    std::string configHome;  // the XDG configuration base, e.g. /home/me/.config

    // The running program's folders: ProgramFolder() and ConfigHome().
    static SettingsFolders Current();
};

struct SettingsFile {
    std::string path;
    bool inConfigHome = false;  // the folder may have to be created before a write
};

// Folder of the running program's executable, from /proc/self/exe, without a
// trailing "/" ("/" for a program at the root); empty when it is unknown.
std::string ProgramFolder();

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config, else the
// account's home folder from the password database + "/.config"; empty when
// none is known.
std::string ConfigHome();

// The settings file named `fileName` for the given folders.
SettingsFile LocateSettings(const std::string& fileName, const SettingsFolders& folders);

// Creates the folder that will hold `file` when it is in the configuration
// folder and missing (new folders get mode 0700). False when it could not be
// created.
bool PrepareFolder(const SettingsFile& file);

}  // namespace velnoria::settings
