// The engine's hints: what the window tells a playing tempo stream, or asks
// it, beyond the classic calls: the loop kept to the frame and its passes, a
// play announced ahead, a song that fails as it plays. Part of
// engine/velnoria.h, which says which thread may make each call and how every
// call fails.
#pragma once

#include <cstdint>

#include "engine/bass.h"
#include "engine/result.h"

namespace velnoria::engine {

// On tempo streams of bass.h (BASS_FX_TempoCreate). Window thread; each
// returns at once. Any of them: Failure::NotATempoStream when `handle` is not
// a tempo stream.

// An idle output rests (its stream stopped at the sound server) and a play
// starts it again, which takes a few milliseconds more than playing on a
// running one. A caller that knows a play is coming within
// `playWithinSeconds` (a count-in has begun) wakes it ahead and keeps it
// awake until then (at most a minute), so the sound comes on time. Harmless
// when there is no output or it already runs.
void WakeOutput(double playWithinSeconds);

// True while the output has lost the sound server (gone, restarted, the
// stream killed) and waits for it to come back, trying again in the
// background, and while a server that is there has asked for nothing for two
// seconds though the output runs (a hung server, a sink held); nothing plays
// on meanwhile, so positions stand still. When it is back the songs go on
// from where they were. Window thread; returns at once.
bool OutputWaiting();

// The window starts a stream and then sets its tempo and pitch (they reach
// only a playing stream). Said before the play, the start waits for both, up
// to a few tens of milliseconds, so that a window thread held up between the
// calls does not let the song begin at the tempo it had before.
Status AwaitTempoAndPitch(DWORD handle);

// A song that fails while it plays (its decoder gives up or stops giving
// frames, or its stretcher cannot go on) falls silent; the window asks
// whether that has happened. Success while all is well; otherwise why:
// Failure::NotASong (the decoder) or Failure::NoMemory (the stretcher).
Status StreamHealth(DWORD handle);

// A place in a song, in frames of its own rate: the unit the engine keeps the
// loop in. A type of its own, so that a byte position or a second cannot be
// passed in its place.
struct SongFrame {
    std::int64_t value = 0;
    constexpr SongFrame() = default;
    constexpr explicit SongFrame(std::int64_t frame) : value(frame) {}
    auto operator<=>(const SongFrame&) const = default;
};

// The loop of the practice panel, kept to the frame by the engine itself: from
// frame `start` to `end` of a tempo stream's song,
// the song fades out over the 5 ms before `end` and nothing after it is heard;
// then it goes on from `start`, fading in, with no gap (`wrap`), or falls
// silent with the position running on, for the window to return with a
// count-in. `end` at or beyond the song's end, or not after `start`: no loop
// (the stream goes on from the song's start at its end, as ever). A new end
// before what is already decoded restarts the stream where it is heard, or at
// `start` when that is past the new end. So does a loop taken away, or one
// whose end moves later or goes on another way, once the old end is decoded
// ahead of the listener: after the call no return to the old start (and no
// silence after the old end) is heard.
Status SetLoop(DWORD handle, SongFrame start, SongFrame end, bool wrap);

// How many times the heard output has gone back from the loop's end to its
// start by the loop of SetLoop itself (`wrap`): a count that only grows, over
// the stream's whole life, from 0 at its creation. A return counts once the
// output has played the first frame after it, not when it is decoded or
// stretched. A seek, a stop and a play, a new SetLoop, the window's own return
// to A, and the song going on from its start at its end (with no loop set, or
// past a loop's end without wrap) are not returns. It reads what the audio
// thread recorded with each frame, never waiting for it. Exact while fewer
// than 2^23 returns are heard between two calls.
Result<std::uint64_t> LoopReturns(DWORD handle);

}  // namespace velnoria::engine
