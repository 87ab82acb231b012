// The picture of a video, shown with its sound as it is heard. Part of
// engine/velnoria.h, which says how every call fails.
//
// A Video decodes the pictures of a song's video stream on a thread of its
// own at the lowest priority (nice 19), a few pictures ahead of the place
// heard, into a small fixed set of pictures made at open (RGB32 of a bounded
// size, by libswscale). The window asks for the picture of the song frame it
// hears (the source frame, as BASS_ChannelGetPosition reads it) and gets the
// latest decoded picture whose time is at or before it, without waiting:
// nothing is locked, the decoder never waits on the window and the window
// never on the decoder. The decoder follows the place asked for: a place
// outside what it has decoded (a seek, a stop at A) starts it afresh there;
// a loop told with SetLoop is decoded on from A once B is reached, so that
// the return to A is shown at once. A decoder that falls behind drops
// pictures (decodes them without making them), never the sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/result.h"

namespace velnoria::engine {

// One picture: width * height pixels, rows top first, each 0xffRRGGBB
// (QImage's Format_RGB32).
struct VideoImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // The song frame from which it is shown (-1: none yet).
    std::int64_t at = -1;
    // Tells one decoded picture from another, even two of the same time
    // (a picture decoded again after a seek): 0 for none.
    std::uint64_t serial = 0;
};

class Video {
public:
    // What the decoder did so far, for the benchmarks.
    struct Counts {
        std::uint64_t made = 0;      // pictures made ready to be shown
        std::uint64_t dropped = 0;   // decoded too late to be shown, not made
        std::uint64_t restarts = 0;  // starts afresh at a place (seeks)
    };

    // Opens the picture of the video at `path`: its first video stream that
    // is not a cover picture, made at its own size or brought within
    // `maxWidth` x `maxHeight` (its shape kept, at least 16 x 16). The song
    // frames asked for count at the rate of the file's sound, whose first
    // frame is the song's first. `threaded` false: no thread; a test drives
    // the decoder with Work(). Any thread. Errors: Failure::NoFile, NotASong
    // (a file FFmpeg does not take, or no picture in it), NoSound (no sound
    // to follow), NoMemory.
    static Result<std::unique_ptr<Video>> Open(const std::string& path, int maxWidth, int maxHeight,
                                               bool threaded = true);
    // Stops the decoder (after the picture it is making, if any).
    ~Video();
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    // The size of the pictures made, the video's own (its shape on screen,
    // with its pixel shape), the pictures a second and the rate of its song frames.
    int width() const;
    int height() const;
    double picturesPerSecond() const;
    std::uint32_t songRate() const;

    // The loop heard: from `a` the sound goes back to A once B is heard
    // (song frames; b <= a: no loop). Window thread.
    void SetLoop(std::int64_t a, std::int64_t b);

    // The latest picture ready whose time is at or before `heard`, into
    // `image` when it is another than the one `image` holds: true then.
    // False (the image left as it is) when it is the same, or none is ready
    // for that place yet. Also tells the decoder the place heard. Window
    // thread; never waits.
    bool PictureFor(std::int64_t heard, VideoImage& image);

    Counts counts() const;

    // Without a thread: one piece of the decoder's work (a picture decoded,
    // a seek); false when there is none to do. Any one thread at a time.
    bool Work();

    struct Impl;

private:
    explicit Video(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velnoria::engine
