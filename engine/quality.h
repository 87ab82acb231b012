// Which stretcher setting a tempo stream plays with: the best one the machine
// keeps up with, or the untouched source at normal tempo and pitch. For the
// window to name it; called from the window thread.
#pragma once

#include "engine/bass.h"
#include "engine/stretcher.h"

namespace velnoria::engine {

// False (and BASS_ERROR_HANDLE) when `handle` is not a tempo stream.
bool TempoStretchSetting(DWORD handle, StretchSetting* setting);

}  // namespace velnoria::engine
