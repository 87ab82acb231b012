// The scratch folder of a fuzz target that writes files, and what is in it.
#pragma once

#include <dirent.h>

#include <exception>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/temp_dir.h"

// Every write of the settings and of the song library is flushed to disk, so
// the scratch folder goes on a memory file system where there is one: the
// same code runs, many times faster. `target` names the fuzzer in a failure.
inline velnoria::testsupport::TempDir FuzzScratchFolder(const char* target) {
    try {
        return velnoria::testsupport::TempDir("/dev/shm");
    } catch (const std::exception&) {
    }
    try {
        return velnoria::testsupport::TempDir();
    } catch (const std::exception& e) {
        FuzzFail("%s: %s", target, e.what());
    }
}

// The names in a folder, without "." and "..".
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}
