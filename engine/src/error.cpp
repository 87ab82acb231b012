/*
 * Keeps one error code per thread, so threads never see each other's failures.
 */
#include "internal.h"

namespace velnoria::engine {

namespace {
thread_local int t_lastError = 0;
}

void SetError(int code) { t_lastError = code; }
int LastError() { return t_lastError; }

}  // namespace velnoria::engine

int BASS_ErrorGetCode() { return velnoria::engine::LastError(); }
