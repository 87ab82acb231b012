// What the window tells the engine ahead of time, so that what it asks for
// next sounds as meant. Both return at once; called from the window thread.
#pragma once

#include "engine/bass.h"

namespace velnoria::engine {

// An idle output rests (its stream stopped at the sound server) and a play
// starts it again, which takes a few milliseconds more than playing on a
// running one. A caller that knows a play is coming within
// `playWithinSeconds` (a count-in has begun) wakes it ahead and keeps it
// awake until then (at most a minute), so the sound comes on time. Harmless
// when there is no output or it already runs.
void WakeOutput(double playWithinSeconds);

// The window starts a stream and then sets its tempo and pitch (they reach
// only a playing stream). Said before the play, the start waits for both, up
// to a few tens of milliseconds, so that a window thread held up between the
// calls does not let the song begin at the tempo it had before. False (and
// BASS_ERROR_HANDLE) when `handle` is not a tempo stream.
bool AwaitTempoAndPitch(DWORD handle);

// A song that fails while it plays (its decoder gives up or stops giving
// frames, or its stretcher cannot go on) falls silent; the window asks
// whether that has happened. 0 while all is well, otherwise the error code
// (also set as the calling thread's, for the message): BASS_ERROR_FILEFORM,
// BASS_ERROR_MEM, or BASS_ERROR_HANDLE when `handle` is not a tempo stream.
int StreamFailure(DWORD handle);

// The loop of the practice panel, kept to the frame by the engine itself: from
// byte position `start` to `end` of a tempo stream (its source's positions),
// the song fades out over the 5 ms before `end` and nothing after it is heard;
// then it goes on from `start`, fading in, with no gap (`wrap`), or falls
// silent with the position running on, for the window to return with a
// count-in. `end` at or beyond the song's end, or not after `start`: no loop
// (the stream goes on from the song's start at its end, as ever). A new end
// before what is already decoded restarts the stream where it is heard, or at
// `start` when that is past the new end. False (and BASS_ERROR_HANDLE) when
// `handle` is not a tempo stream.
bool SetLoop(DWORD handle, QWORD start, QWORD end, bool wrap);

}  // namespace velnoria::engine
