// velnoria --detect-tuning: how far a song's notes sit from A440, measured
// over its first minute with no window and no sound device, on the calling
// thread.
#pragma once

#include <cstdio>
#include <string>

namespace velnoria {

// Prints one line on `out`: the offset in cents as a signed decimal ("-19.8",
// "+3.1"), or "none" when the song has no clear pitch; returns 0. A song that
// cannot be read: one line on `err`, and 1.
int RunDetectTuningCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
