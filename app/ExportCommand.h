// velnoria --export: saves a song as heard, with no window and no sound
// device, on the calling thread.
#pragma once

#include "app/CommandLine.h"

namespace velnoria {

// Exit codes: 0 saved; 1 the song cannot be read or the file not written (one
// line on standard error); kRefusedExitCode when the part asked for holds
// nothing of the song, or the file named is the song itself (never written
// over). A progress line goes to standard error while it is a
// terminal.
inline constexpr int kExportFailedExitCode = 1;
int RunExportCommand(const CommandLine::ExportJob& job);

}  // namespace velnoria
