// The engine's quality: which stretcher setting a tempo stream plays with, and
// when it steps down to a cheaper one. Part of engine/velnoria.h, which says
// which thread may make each call and how every call fails.
#pragma once

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// Best sound first, cheapest last. Bypass leaves the stretcher out and is
// used at normal tempo and pitch: the source unchanged, or, at another rate
// than the output's, only converted to it.
// Offline is never played: it is the setting a section is saved with.
enum class StretchSetting : int { Finer = 0, FinerShort = 1, Faster = 2, Bypass = 3, Offline = 4 };

// The name a user sees for a setting ("finer", ...). Any thread.
const char* SettingName(StretchSetting setting);

// When a tempo stream moves between stretcher settings: it steps down to a
// cheaper one as soon as its render falls behind, and tries a better one again
// after a healthy while. These defaults are the engine's; tests and
// benchmarks may set others (engine/testing.h).
struct AdaptPolicy {
    double upWaitSeconds = 15.0;                   // healthy output before trying a better setting
    double maxUpWaitSeconds = 240.0;               // the wait doubles after each failed try, up to this
    double failSeconds = 30.0;                     // a step down this soon after a step up is a failed try
    StretchSetting start = StretchSetting::Finer;  // where a stream starts
    bool adapt = true;                             // false: it stays there (for measuring one setting)
    bool log = false;                              // tell each change on stderr
};

// The setting a tempo stream plays with now (or will, when stopped): the best
// one the machine keeps up with, or the untouched source at normal tempo and
// pitch. Window thread, at once.
Result<StretchSetting> TempoStretchSetting(DWORD handle);

}  // namespace velnoria::engine
