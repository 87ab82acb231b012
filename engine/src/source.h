// A source reads stereo float frames at its own sample rate. Three
// implementations: files through libsndfile, the files it does not read
// (M4A, WebM, Matroska, WMA, the sound of videos...) through FFmpeg, tracker
// modules through libopenmpt. A source is used by one thread at a time (the window thread
// before it is attached to a tempo stream, the feeder thread afterwards; the
// thread of a SongReader or an OfflineRender). read() and seek() may throw
// when the decoder gives up; whoever calls them catches that.
#pragma once

#include "private.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/velnoria.h"

namespace velnoria::engine {

class Source {
public:
    virtual ~Source() = default;
    // Frames per second of the decoded audio.
    virtual std::uint32_t rate() const = 0;
    // Length in frames.
    virtual std::int64_t length() const = 0;
    // Channels the song itself has: 1 for a mono file, 2 for anything else
    // (the frames read are stereo all the same; more channels are folded to two).
    virtual int channels() const { return 2; }
    // Reads up to `frames` interleaved stereo frames into `out`; returns the
    // frames read, fewer only at the end of the track (0 there).
    virtual std::size_t read(float* out, std::size_t frames) = 0;
    // Moves to `frame` (0 <= frame <= length); false if the decoder cannot.
    virtual bool seek(std::int64_t frame) = 0;
};

// The longest track, in frames. The window keeps byte positions (four bytes a
// frame) in 32 bits, so a longer track (over 6.7 hours at 44.1 kHz, 93 minutes
// at 192 kHz) would get a wrong length and wrong positions: it is refused at
// open with BASS_ERROR_FILEFORM instead.
inline constexpr std::int64_t kMaxTrackFrames = (std::int64_t{1} << 30) - 1;

// The frame at `seconds` of a track `length` frames long at `rate`: the
// nearest, held within the track (a time that is not a number is its start).
inline std::int64_t FrameAtSeconds(double seconds, std::uint32_t rate, std::int64_t length) {
    const double f = std::round(seconds * rate);
    if (!(f > 0)) return 0;
    return f >= static_cast<double>(length) ? length : static_cast<std::int64_t>(f);
}

// Result of opening a file: a source, or the engine error code.
struct OpenResult {
    std::unique_ptr<Source> source;
    int error = 0;
    // A file of a kind that is read, holding pictures or subtitles but no
    // sound (error is BASS_ERROR_FILEFORM).
    bool noSound = false;
};

// Checks that `path` names a readable regular file: BASS_ERROR_FILEOPEN if not.
int CheckReadableFile(const std::string& path);

OpenResult OpenSndfile(const std::string& path);
// Only a file whose container FFmpeg recognises by its content with
// confidence, of the kinds libsndfile and libopenmpt leave to it (MP4/M4A,
// Matroska/WebM, Ogg, ASF/WMA, AVI, MPEG streams, raw AAC/AC-3/DTS, Monkey's
// Audio, WavPack...), and holding an audio stream it can decode.
OpenResult OpenFfmpeg(const std::string& path);
OpenResult OpenModule(const std::string& path, std::uint32_t outputRate);

// A song file (never a module): libsndfile, else FFmpeg.
OpenResult OpenFile(const std::string& path);

// A song as a load opens it: a file, else a tracker module rendered at
// `moduleRate` (the error then is the module's, unless the file was one
// with no sound).
OpenResult OpenSongSource(const std::string& path, std::uint32_t moduleRate);

// The title and artist a file's tags give, through FFmpeg's reading of
// them; empty where there are none.
SongTags ReadFileTags(const std::string& path);
std::vector<SongChapter> ReadFileChapters(const std::string& path);

// The public form of an open that failed with engine error code `error`
// (BASS_ERROR_FILEOPEN: Failure::NoFile; anything else: NotASong), its
// message naming `path`: "cannot read 'PATH': no such file, or not readable".
Error CannotRead(const std::string& path, int error);
// The same for an open's result: "cannot read 'PATH': no sound in this
// file" for a file with no sound.
Error CannotRead(const std::string& path, const OpenResult& opened);

}  // namespace velnoria::engine
