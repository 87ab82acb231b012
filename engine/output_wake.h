// An idle output rests (its stream stopped at the sound server) and a play
// starts it again, which takes a few milliseconds more than playing on a
// running one. A caller that knows a play is coming (a count-in has begun)
// wakes it ahead, so the sound comes on time. Returns at once; harmless when
// there is no output or it already runs. Called from the window thread.
#pragma once

namespace velnoria::engine {

void WakeOutput();

}  // namespace velnoria::engine
