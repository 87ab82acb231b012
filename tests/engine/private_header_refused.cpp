// Built only by the test EngineFrontDoor.PrivateHeadersAreRefused
// (tests/engine/CMakeLists.txt), as the program's folders are built (linked
// to velnoria_engine alone), to show that it does not compile: app/, audio/,
// transport/, tempo/, settings/ and practice/ reach the engine only through
// engine/bass.h and engine/velnoria.h.
#include "engine/src/source.h"
#include "engine/velnoria.h"

int main() { return velnoria::engine::kMaxTrackFrames > 0 ? 0 : 1; }
