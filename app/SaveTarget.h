// Saving never writes over the song being saved: the file chosen may be the
// song under another name (./x.wav and ../dir/x.wav, a hard link, a symbolic
// link to it or to its folder).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velnoria {

// True when `output` names the same file as `song` (one that is there now).
inline bool IsTheSong(const std::string& output, const std::string& song) {
    std::error_code ec;
    return std::filesystem::equivalent(output, song, ec) && !ec;
}

}  // namespace velnoria
