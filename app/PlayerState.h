// The state of the window frmTempo, shared by all its procedures.
#pragma once

#include <cstdint>

#include "engine/bass.h"
#include "loop/ABLoop.h"

namespace velnoria {

// Flags and boolean results of the window's own procedures: true is -1, false
// is 0, and any non-zero value counts as set.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;

struct PlayerState {
    // The current stream: the tempo stream once a file is loaded; 0 before the
    // first successful load and after a failed one.
    DWORD chan = 0;
    // The equaliser's parameter record.
    BASS_FX_DSPPEAKEQ EqParam{};
    // The loop from A to B, in frames of the song: its one owner.
    ABLoop loop;
    // The loop points in whole seconds of source time: [0] is A, [1] is B,
    // read from and written to `loop`.
    LoopSeconds ABPos{loop};
    Flag isPlaying = kFalse;
    Flag bassReady = kFalse;  // the sound output is initialised
    Flag fileLoaded = kFalse;
    Flag seeking = kFalse;  // a mouse button is held on the position slider
    // Timer1 ticks of the running count-in.
    std::int16_t countTicks = 0;
};

}  // namespace velnoria
