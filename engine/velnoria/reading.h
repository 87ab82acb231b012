// The engine's reading: a song opened on its own, beside whatever plays, for
// the analyses (overview, tuning) and the command line; its tags and chapters.
// Part of engine/velnoria.h, which says which thread may make each call and
// how every call fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bass.h"
#include "engine/result.h"
#include "engine/velnoria/parts.h"

namespace velnoria::engine {

// A song opened for reading on its own, beside whatever plays: frames as the
// player decodes them (a tracker module rendered at the rate it was opened
// with), read and sought by one thread at a time, any thread (a worker's).
class SongReader {
public:
    class Impl;
    explicit SongReader(std::unique_ptr<Impl> impl);
    SongReader(SongReader&&) noexcept;
    SongReader& operator=(SongReader&&) noexcept;
    ~SongReader();

    // Frames per second of the decoded audio.
    std::uint32_t rate() const;
    // Length in frames.
    std::int64_t length() const;
    // Channels the song itself has: 1 for a mono file, 2 for anything else
    // (the frames read are stereo all the same).
    int channels() const;
    // Up to `frames` interleaved stereo frames into `out`: the frames read,
    // fewer only at the end of the song (0 there). Failure::NotASong when the
    // decoder gives up.
    Result<std::size_t> read(float* out, std::size_t frames);
    // Moves to `frame` (0 <= frame <= length). Failure::NotASong when the
    // decoder cannot.
    Status seek(std::int64_t frame);

private:
    std::unique_ptr<Impl> impl_;
};

// The song at `path` as a load opens it: a file (libsndfile, else FFmpeg),
// else a tracker module (libopenmpt) rendered at `moduleRate`.
// Failure::NoFile (missing, a folder, unreadable) or Failure::NotASong, with
// the message "cannot read 'PATH': no such file, or not readable" / "...: not
// a song this program plays" / "...: no sound in this file" (a video with no
// sound, subtitles alone). Any thread.
Result<SongReader> OpenSong(const std::string& path, std::uint32_t moduleRate);
// Only as a file, never as a module (a file can be read in parts at once,
// with a reader for each). Errors as OpenSong.
Result<SongReader> OpenSongFile(const std::string& path);
// The song as OpenSong opens it, through the part filter of `part` as
// playback hears it, so that what is found of a part (its melody) is found in
// what is heard: each frame where it is in the song (the filter's latency made
// up for), the length the song's. Off: the song as OpenSong reads it. Errors
// as OpenSong, and Failure::NoMemory. Any thread.
Result<SongReader> OpenSongPart(const std::string& path, std::uint32_t moduleRate, const PartSetting& part);

// The title and artist in a song file's tags (MP4, Matroska, Ogg, WMA, MP3,
// FLAC, WAV...); each empty where the file has none, or cannot be read.
// Any thread.
struct SongTags {
    std::string title;
    std::string artist;
};
SongTags ReadSongTags(const std::string& path);

// The chapters a song file marks (M4A, MP4, Matroska...): each one's start
// and end in seconds of the song and its title (empty where it has none), in
// order; none for a file without, or one that cannot be read. Any thread.
struct SongChapter {
    double start = 0.0;
    double end = 0.0;
    std::string title;
};
std::vector<SongChapter> ReadSongChapters(const std::string& path);

}  // namespace velnoria::engine
