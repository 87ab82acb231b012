/*
 * Opens a file in two steps, the source and then the tempo stream over it, each reporting failure
 * as a zero handle, so that LoadFile can also run them separately.
 */
#include "audio/OpenTrack.h"

namespace velnoria::audio {

DWORD OpenSource(const std::string& path) {
    DWORD source = BASS_StreamCreateFile(0, path.c_str(), 0, 0, kStreamFlags);
    if (source == 0) source = BASS_MusicLoad(0, path.c_str(), 0, 0, kMusicFlags, 0);
    return source;
}

HSTREAM CreateTempoStream(DWORD source) { return BASS_FX_TempoCreate(source, kTempoFlags); }

HSTREAM OpenTrack(const std::string& path) {
    const DWORD source = OpenSource(path);
    // Ends here so that no tempo stream is requested over a zero handle.
    if (source == 0) return 0;
    const HSTREAM stream = CreateTempoStream(source);
    if (stream == 0) {
        // Only the call that fits the source's kind frees it.
        BASS_StreamFree(source);
        BASS_MusicFree(source);
    }
    return stream;
}

}  // namespace velnoria::audio
