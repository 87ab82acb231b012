// How the player opens a track: the file as a decoding stream or, failing
// that, as a decoding module with its length computed at load and volume
// ramping, wrapped in a tempo stream that owns its source and loops. The
// window's LoadFile, the tests and the benchmarks all open files this way.
#pragma once

#include <string>

#include "engine/bass.h"

namespace velnoria::audio {

inline constexpr DWORD kStreamFlags = BASS_STREAM_DECODE;
inline constexpr DWORD kMusicFlags = BASS_STREAM_DECODE | BASS_MUSIC_PRESCAN | BASS_MUSIC_RAMP;
inline constexpr DWORD kTempoFlags = BASS_FX_FREESOURCE | BASS_SAMPLE_LOOP;

// The source channel of `path`: a decoding stream or, failing that, a
// decoding module. 0 when it opens as neither; the error code is then the
// module attempt's.
DWORD OpenSource(const std::string& path);

// The looping tempo stream over `source`, which goes with it from then on.
// 0 on failure, with `source` still open.
HSTREAM CreateTempoStream(DWORD source);

// `path` opened as a looping tempo stream (the two steps above). 0 when either
// step fails; a source opened on the way is then freed.
HSTREAM OpenTrack(const std::string& path);

}  // namespace velnoria::audio
