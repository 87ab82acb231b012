// The messages for the sound library's error codes.
#pragma once

#include <string>

#include "engine/velnoria.h"

namespace velnoria {

// The message for error code `code`, beginning with the code and a colon, or
// the catch-all message for a code without one of its own.
std::string BassErrorMessage(int code);

// The sound library's code that names a failure of the engine's own calls
// (engine/velnoria.h) best, for the messages above: a file that cannot be
// opened 2, not a song 41, no memory 1, a file that cannot be created 33,
// an empty section 7, a handle that is no tempo stream 5; 0 for a cancel.
int BassErrorCodeOf(engine::Failure failure);

// Why the engine's call failed, in the window's words (the engine's own
// message, in English, is the command line's).
std::string FailureReason(engine::Failure failure);

}  // namespace velnoria
