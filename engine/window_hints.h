// What the window tells the engine ahead of time, so that what it asks for
// next sounds as meant. Both return at once; called from the window thread.
#pragma once

#include <cstdint>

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

// How many times the heard output of tempo stream `handle` has gone back from
// the loop's end to its start by the loop of SetLoop itself (`wrap`): a count
// that only grows, over the stream's whole life, from 0 at its creation. A
// return counts once the output has played the first frame after it, not
// when it is decoded or stretched. A seek, a stop and a play, a new SetLoop,
// the window's own return to A, and the song going on from its start at its
// end (with no loop set, or past a loop's end without wrap) are not returns.
// Returns at once: it reads what the audio thread recorded with each frame,
// never waits for it and takes no lock it takes. Window thread, as every call
// here. Exact while fewer than 2^23 returns are heard between two calls.
// 0 (and BASS_ERROR_HANDLE) when `handle` is not a tempo stream.
std::uint64_t LoopReturns(DWORD handle);

}  // namespace velnoria::engine
