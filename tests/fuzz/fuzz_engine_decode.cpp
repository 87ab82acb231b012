// Fuzz target: arbitrary bytes opened and decoded by the player's decoders
// alone, with no tempo stream, output or threads, so that a long run tries
// many inputs a second. The bytes go to a file, opened as a song through
// libsndfile, else FFmpeg, else as a tracker module (as a load opens it);
// one that opens is read from its start for a bounded number of frames, then
// from a place the input chooses, then from its start again (as a loop
// wraps). What only playing reaches (the tempo stream, its threads and the
// output) is fuzz_engine_open's, in a shorter run.
//
// Beyond what the sanitizers catch, an input fails when:
//   - a file that exists is refused with anything but BASS_ERROR_FILEFORM;
//   - an opened song has no rate, no length or one beyond the longest track,
//     or a channel count other than 1 or 2;
//   - a read gives more frames than asked, or a sample that is not a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bass.h"
#include "engine/src/source.h"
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

constexpr std::uint32_t kModuleRate = 44100;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHarness<Harness>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *FuzzHarness<Harness>();
    ts::WriteBytes(h.path, std::vector<std::uint8_t>(data, data + size));

    en::OpenResult opened = en::OpenSongSource(h.path, kModuleRate);
    if (!opened.source) {
        FUZZ_CHECK(opened.error == BASS_ERROR_FILEFORM, "song refused with error %d", opened.error);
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
        if (source.seek(0)) ReadUpTo(h, source, kAfterSeek, "back at the start");
    } catch (...) {
        // A decoder that gives up: the caller tells it as a file that cannot be read.
    }
    return 0;
}
