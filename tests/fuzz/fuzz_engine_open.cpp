// Fuzz target: arbitrary bytes opened as a track the way the player does it.
// The bytes go to a file, which is opened as a decoding stream or, failing
// that, as a tracker module. When one of them opens, it is wrapped in a
// looping tempo stream with the flat equaliser, played on the manual null
// output, moved to another tempo and pitch, seeked, played on and freed.
//
// Beyond what the sanitizers catch, an input fails when:
//   - a file that exists is refused with anything but BASS_ERROR_FILEFORM;
//   - an opened channel has no length, or a tempo stream cannot be made on it;
//   - the output holds a sample that is not a number;
//   - the reported position leaves the track, or a seek inside it fails;
//   - any channel is still in use after the stream is freed.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace au = velnoria::audio;
namespace et = velnoria::engine::testing;
namespace ts = velnoria::testsupport;

constexpr DWORD kOutputRate = 44100;
constexpr QWORD kFailPos = static_cast<QWORD>(-1);
constexpr std::size_t kPullFrames = 2048;

struct Harness {
    ts::TempDir dir;
    std::string path = dir.File("input");
    std::vector<float> out = std::vector<float>(kPullFrames * 2);

    Harness() {
        if (!et::InitNullOutput(kOutputRate, et::NullMode::Manual))
            FuzzFail("fuzz_engine_open: null output: error %d", BASS_ErrorGetCode());
    }
};

void CheckPosition(HSTREAM stream, QWORD length, const char* when) {
    const QWORD pos = BASS_ChannelGetPosition(stream);
    FUZZ_CHECK(pos != kFailPos, "%s: error %d", when, BASS_ErrorGetCode());
    FUZZ_CHECK(pos % 4 == 0 && pos <= length, "%s: position %llu of %llu bytes", when,
               static_cast<unsigned long long>(pos), static_cast<unsigned long long>(length));
}

// Whatever the file holds, the output is made of numbers.
void Pull(Harness& h) {
    const std::size_t got = et::PullFrames(h.out.data(), kPullFrames);
    FUZZ_CHECK(got == kPullFrames, "pulled %zu frames", got);
    for (std::size_t i = 0; i < h.out.size(); ++i) {
        FUZZ_CHECK(std::isfinite(h.out[i]), "output sample %zu is %g", i, static_cast<double>(h.out[i]));
    }
}

// The player's equaliser: three flat bands on the stream.
void InstallFlatEqualiser(HSTREAM stream, DWORD freq) {
    for (int i = 0; i < 3; ++i) BASS_FX_DSP_Set(stream, BASS_FX_DSPFX_PEAKEQ, 0);
    const float centres[3] = {125.0f, 1000.0f, 8000.0f};
    BASS_FX_DSPPEAKEQ eq{};
    eq.lFreq = freq;
    eq.fBandwidth = 2.5f;
    for (int band = 0; band < 3; ++band) {
        eq.lBand = band;
        eq.fCenter = centres[band];
        FUZZ_CHECK(BASS_FX_DSP_SetParameters(stream, BASS_FX_DSPFX_PEAKEQ, &eq), "band %d: error %d", band,
                   BASS_ErrorGetCode());
    }
    for (int band = 0; band < 3; ++band) {
        eq.lBand = band;
        FUZZ_CHECK(BASS_FX_DSP_GetParameters(stream, BASS_FX_DSPFX_PEAKEQ, &eq), "band %d", band);
        FUZZ_CHECK(BASS_FX_DSP_SetParameters(stream, BASS_FX_DSPFX_PEAKEQ, &eq), "band %d", band);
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

    DWORD source = BASS_StreamCreateFile(0, h.path.c_str(), 0, 0, au::kStreamFlags);
    if (!source) {
        FUZZ_CHECK(BASS_ErrorGetCode() == BASS_ERROR_FILEFORM, "stream refused with error %d", BASS_ErrorGetCode());
        source = BASS_MusicLoad(0, h.path.c_str(), 0, 0, au::kMusicFlags, 0);
    }
    if (!source) {
        FUZZ_CHECK(BASS_ErrorGetCode() == BASS_ERROR_FILEFORM, "module refused with error %d", BASS_ErrorGetCode());
        FUZZ_CHECK(et::LiveChannelCount() == 0, "%d channels after a refused file", et::LiveChannelCount());
        return 0;
    }

    const QWORD length = BASS_ChannelGetLength(source);
    FUZZ_CHECK(length != kFailPos && length > 0 && length % 4 == 0, "length %llu",
               static_cast<unsigned long long>(length));
    DWORD freq = 0;
    FUZZ_CHECK(BASS_ChannelGetAttributes(source, &freq, nullptr, nullptr) && freq > 0, "rate %u", freq);

    const HSTREAM stream = au::CreateTempoStream(source);
    FUZZ_CHECK(stream != 0, "error %d", BASS_ErrorGetCode());
    FUZZ_CHECK(BASS_ChannelGetLength(stream) == length, "tempo stream length differs from its source's");
    InstallFlatEqualiser(stream, freq);

    const std::uint64_t hash = FuzzHash(data, size);
    FUZZ_CHECK(BASS_ChannelPlay(stream, 0), "error %d", BASS_ErrorGetCode());
    Pull(h);
    CheckPosition(stream, length, "after the start");

    // A third of the inputs stay on the bit-exact path, the rest cross over
    // into the stretcher while playing.
    static const float kTempoPitch[][2] = {{0, 0}, {-30, 3}, {-60, -7}};
    const float* tp = kTempoPitch[hash % 3];
    FUZZ_CHECK(BASS_FX_TempoSet(stream, tp[0], 0, tp[1]), "error %d", BASS_ErrorGetCode());
    Pull(h);
    CheckPosition(stream, length, "after the tempo change");

    const QWORD frames = length / 4;
    const QWORD target = ((hash >> 8) % (frames + 1)) * 4;
    FUZZ_CHECK(BASS_ChannelSetPosition(stream, target), "seek to %llu: error %d",
               static_cast<unsigned long long>(target), BASS_ErrorGetCode());
    CheckPosition(stream, length, "right after the seek");
    FUZZ_CHECK(!BASS_ChannelSetPosition(stream, length + 4) && BASS_ErrorGetCode() == BASS_ERROR_POSITION,
               "a seek past the end was taken");
    Pull(h);
    Pull(h);
    CheckPosition(stream, length, "after the seek");

    FUZZ_CHECK(BASS_ChannelStop(stream), "error %d", BASS_ErrorGetCode());
    FUZZ_CHECK(BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED, "still playing after the stop");
    CheckPosition(stream, length, "after the stop");
    Pull(h);

    FUZZ_CHECK(BASS_StreamFree(stream), "error %d", BASS_ErrorGetCode());
    FUZZ_CHECK(!BASS_StreamFree(source) && !BASS_MusicFree(source), "the source outlived its tempo stream");
    FUZZ_CHECK(et::LiveChannelCount() == 0, "%d channels after the free", et::LiveChannelCount());
    return 0;
}
