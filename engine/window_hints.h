// What the window tells the engine ahead of time, so that what it asks for
// next sounds as meant. Both return at once; called from the window thread.
#pragma once

#include "engine/bass.h"

namespace velnoria::engine {

// An idle output rests (its stream stopped at the sound server) and a play
// starts it again, which takes a few milliseconds more than playing on a
// running one. A caller that knows a play is coming (a count-in has begun)
// wakes it ahead, so the sound comes on time. Harmless when there is no
// output or it already runs.
void WakeOutput();

// The window starts a stream and then sets its tempo and pitch (they reach
// only a playing stream). Said before the play, the start waits for both, up
// to a few tens of milliseconds, so that a window thread held up between the
// calls does not let the song begin at the tempo it had before. False (and
// BASS_ERROR_HANDLE) when `handle` is not a tempo stream.
bool AwaitTempoAndPitch(DWORD handle);

}  // namespace velnoria::engine
