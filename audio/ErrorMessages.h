// The messages for the sound library's error codes.
#pragma once

#include <string>

namespace velnoria {

// The message for error code `code`, beginning with the code and a colon, or
// the catch-all message for a code without one of its own.
std::string BassErrorMessage(int code);

}  // namespace velnoria
