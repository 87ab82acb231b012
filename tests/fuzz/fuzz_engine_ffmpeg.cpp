// Fuzz target: arbitrary bytes opened and decoded through FFmpeg alone (the
// source for what libsndfile does not read: MP4, Matroska, WebM, ASF...),
// with no tempo stream, output or threads. An input that opens is read from
// its start for a bounded number of frames, then from a place the input
// chooses, then from its start again (as a loop wraps), then to its end
// (whose frames must be the length).
//
// Beyond what the sanitizers catch, an input fails when:
//   - a file that exists is refused with anything but BASS_ERROR_FILEFORM;
//   - an opened song has no rate, no length or one beyond the longest track,
//     or a channel count other than 1 or 2;
//   - a read gives more frames than asked, or a sample that is not a number;
//   - read from the start to the end, it gives other than its length;
//   - its picture (a video's: engine/velnoria/video.h), asked for at a few
//     places with a bounded share of the decoder's work before each, is
//     given for a later place than asked, or not at the size told.
// The picture is tried on every input, whether its sound opened or not.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bass.h"
#include "engine/src/source.h"
#include "engine/velnoria.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/source_reads.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

using velnoria::fuzzing::kAfterSeek;
using velnoria::fuzzing::kChunk;
using velnoria::fuzzing::kFromStart;
using velnoria::fuzzing::ReadUpTo;
using Harness = velnoria::fuzzing::SourceHarness;

namespace en = velnoria::engine;
namespace ts = velnoria::testsupport;

// Songs up to this long are read to their end.
constexpr std::int64_t kWholeUpTo = 1 << 18;
// The decoder's pieces of work before each picture asked for.
constexpr int kPictureWork = 64;

void TryPicture(const std::string& path, std::uint64_t hash) {
    auto opened = en::Video::Open(path, 64, 64, false);
    if (!opened) return;
    en::Video& video = **opened;
    FUZZ_CHECK(video.width() >= 16 && video.width() <= 64 && video.height() >= 16 && video.height() <= 64,
               "pictures of %dx%d", video.width(), video.height());
    const std::int64_t rate = video.songRate();
    video.SetLoop(static_cast<std::int64_t>(hash % 4) * rate / 4, static_cast<std::int64_t>(hash % 7 + 1) * rate / 3);
    en::VideoImage image;
    const std::int64_t places[] = {0, rate / 3, static_cast<std::int64_t>(hash % 5) * rate / 2, rate / 10, rate};
    for (const std::int64_t place : places) {
        video.PictureFor(place, image);
        for (int i = 0; i < kPictureWork && video.Work(); ++i) {
        }
        if (!video.PictureFor(place, image)) continue;
        FUZZ_CHECK(image.at <= place, "the picture of %lld given for %lld", static_cast<long long>(image.at),
                   static_cast<long long>(place));
        FUZZ_CHECK(image.width == video.width() && image.height == video.height() &&
                       image.pixels.size() == static_cast<std::size_t>(image.width) * image.height,
                   "a picture of %dx%d (%zu pixels)", image.width, image.height, image.pixels.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHarness<Harness>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *FuzzHarness<Harness>();
    ts::WriteBytes(h.path, std::vector<std::uint8_t>(data, data + size));

    TryPicture(h.path, FuzzHash(data, size));
    en::OpenResult opened = en::OpenFfmpeg(h.path);
    if (!opened.source) {
        FUZZ_CHECK(opened.error == BASS_ERROR_FILEFORM, "refused with error %d", opened.error);
        return 0;
    }
    en::Source& source = *opened.source;
    const std::int64_t length = source.length();
    FUZZ_CHECK(source.rate() > 0, "rate %u", source.rate());
    FUZZ_CHECK(length > 0 && length <= en::kMaxTrackFrames, "length %lld", static_cast<long long>(length));
    FUZZ_CHECK(source.channels() == 1 || source.channels() == 2, "%d channels", source.channels());

    try {
        ReadUpTo(h, source, kFromStart, "from the start");
        const std::int64_t place =
            static_cast<std::int64_t>(FuzzHash(data, size) % static_cast<std::uint64_t>(length + 1));
        if (source.seek(place)) ReadUpTo(h, source, kAfterSeek, "after a seek");
        if (length <= kWholeUpTo && source.seek(0)) {
            const std::size_t all = ReadUpTo(h, source, static_cast<std::size_t>(length) + kChunk, "to the end");
            FUZZ_CHECK(static_cast<std::int64_t>(all) == length, "read %zu frames of a length of %lld", all,
                       static_cast<long long>(length));
        }
    } catch (...) {
        // A decoder that gives up: the caller tells it as a file that cannot be read.
    }
    return 0;
}
