// Every header in engine/src/ is the engine's own. The program (app/, audio/,
// transport/, tempo/, settings/, practice/) sees the engine only through
// engine/bass.h and engine/velnoria.h; tests and benchmarks also have
// engine/testing.h, and those that test the engine's insides link
// velnoria_engine_internals (engine/CMakeLists.txt), which lets them in here.
#pragma once

#ifndef VELNORIA_ENGINE_PRIVATE
#error "engine/src/ is private to the sound engine: include engine/bass.h or engine/velnoria.h"
#endif
