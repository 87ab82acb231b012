// The engine's VELNORIA_* environment switches, read here and nowhere else
// in the engine (the practice wing reads its own VELNORIA_LOG_ANALYSIS): one
// table of what each is called, what it takes, what it does and what it is
// when unset (docs/engine.md lists the same table, and a test keeps the two
// in agreement). They are for measuring and for seeing what the engine does; a
// user needs none of them.
//
// Each call reads the environment afresh (a test may change it between two
// streams). Not for the audio callback: getenv may take the C library's lock.
#pragma once

#include "private.h"

#include <optional>
#include <span>
#include <string_view>

namespace velnoria::engine {

enum class Switch {
    Output,          // VELNORIA_OUTPUT: which output to try
    OutputPriority,  // VELNORIA_OUTPUT_PRIORITY: the output's client thread real-time
    OutputBufferMs,  // VELNORIA_OUTPUT_BUFFER_MS: what the sound server holds
    RenderPriority,  // VELNORIA_RENDER_PRIORITY: the render thread's priority
    LogStretcher,    // VELNORIA_LOG_STRETCHER: tell on stderr what the engine chose
};

struct SwitchInfo {
    enum class Kind {
        OnOff,   // on: 1, yes, true, on; off: 0, no, false, off (in any case)
        Choice,  // one of `choices`
        Number,  // a decimal number from `low` to `high`
    };
    Switch id;
    const char* name;  // "VELNORIA_OUTPUT"
    Kind kind;
    bool onByDefault;       // OnOff: what it is when unset
    const char* choices;    // Choice: the values it takes, separated by "|"
    double low, high;       // Number: its range
    const char* meaning;    // what it does, for the docs
    const char* byDefault;  // what happens when it is unset (or not a value it takes)
};

// The table, in the order of Switch.
std::span<const SwitchInfo> Switches();

// An OnOff switch: on or off as given, its default when unset, empty or given
// anything else.
bool SwitchOn(Switch s);
// A Choice switch: the value given when it is one of its choices, else empty.
std::string_view SwitchChoice(Switch s);
// A Number switch: the number given when it is one, whole, within range.
std::optional<double> SwitchNumber(Switch s);

}  // namespace velnoria::engine
