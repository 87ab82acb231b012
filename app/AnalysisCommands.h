// velnoria --beats and --key: what a song's sound says of its music, found
// with no window and no sound device, on the calling thread.
#pragma once

#include <cstdio>
#include <string>

namespace velnoria {

// Prints the beats on `out` as a label file of points, a line for each:
// "TIME<TAB>TIME<TAB>BAR.BEAT" (nothing for a song with no beat to find);
// returns 0. A song that cannot be read: one line on `err`, and 1.
int RunBeatsCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

// Prints the key on `out`, one line: "G major", "E minor", or "none" for a
// song with no clear key; returns 0. A song that cannot be read: one line on
// `err`, and 1.
int RunKeyCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace velnoria
