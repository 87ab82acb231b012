// Decoding speed of each source on the same song: a 3-minute dense,
// music-like song (MakeDenseMusic, 44.1 kHz stereo; Opus at 48 kHz) as FLAC
// and MP3 through libsndfile, and as AAC and Apple Lossless in M4A and Opus
// in WebM through FFmpeg. For each: the open (for FFmpeg the counting pass,
// which decodes the whole file once), the whole song read from the start,
// and a seek with the 4096 frames after it (the mean of 20 places).
//
//   velnoria_decode_bench [ROUNDS]   (default 3; the fastest round is shown)
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/source.h"
#include "tests/support/audio_files.h"
#include "tests/support/encoded_files.h"
#include "tests/support/music.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace {

namespace en = velnoria::engine;
namespace ts = velnoria::testsupport;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void WriteFlac(const std::string& path, int rate, const std::vector<float>& stereo) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    sf_writef_float(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
    sf_close(f);
}

struct Timing {
    double openMs = 1e300;
    double readMs = 1e300;
    double seekMs = 1e300;
    double seconds = 0;
};

Timing Measure(const std::string& path) {
    Timing t;
    const Clock::time_point a = Clock::now();
    en::OpenResult opened = en::OpenFile(path);
    const Clock::time_point b = Clock::now();
    if (!opened.source) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    en::Source& s = *opened.source;
    t.seconds = static_cast<double>(s.length()) / s.rate();
    std::vector<float> block(4096 * 2);
    while (s.read(block.data(), 4096) == 4096) {
    }
    const Clock::time_point c = Clock::now();
    constexpr int kSeeks = 20;
    for (int i = 0; i < kSeeks; ++i) {
        const std::int64_t place = s.length() / (kSeeks + 1) * ((i * 7) % kSeeks + 1);
        s.seek(place);
        s.read(block.data(), 4096);
    }
    const Clock::time_point d = Clock::now();
    t.openMs = Ms(a, b);
    t.readMs = Ms(b, c);
    t.seekMs = Ms(c, d) / kSeeks;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ts::TempDir dir;
    constexpr double kSeconds = 180.0;
    const std::vector<float> song = ts::MakeDenseMusic(kSeconds, 44100);
    const std::vector<float> song48 = ts::MakeDenseMusic(kSeconds, 48000);
    struct File {
        const char* name;
        std::string path;
    };
    std::vector<File> files = {
        {"FLAC 16-bit (libsndfile)", dir.File("song.flac")},
        {"MP3 128 kbit/s CBR (libsndfile)", dir.File("song.mp3")},
        {"AAC 128 kbit/s in M4A (FFmpeg)", dir.File("song.m4a")},
        {"Apple Lossless in M4A (FFmpeg)", dir.File("lossless.m4a")},
        {"Opus 128 kbit/s in WebM (FFmpeg)", dir.File("song.webm")},
    };
    WriteFlac(files[0].path, 44100, song);
    ts::WriteFrames(files[1].path, ts::AudioFormat::Mp3Cbr, 44100, 2, song);
    ts::WriteEncoded(files[2].path, ts::EncodedFormat::AacM4a, 44100, 2, song);
    ts::WriteEncoded(files[3].path, ts::EncodedFormat::AlacM4a, 44100, 2, song);
    ts::WriteEncoded(files[4].path, ts::EncodedFormat::OpusWebm, 48000, 2, song48);

    std::vector<Timing> best(files.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Timing t = Measure(files[i].path);
            best[i].openMs = std::min(best[i].openMs, t.openMs);
            best[i].readMs = std::min(best[i].readMs, t.readMs);
            best[i].seekMs = std::min(best[i].seekMs, t.seekMs);
            best[i].seconds = t.seconds;
        }
    }
    std::printf("| file | open (length included) | whole song read | times real time | seek and 4096 frames |\n");
    std::printf("|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Timing& t = best[i];
        std::printf("| %s | %.0f ms | %.0f ms | %.0f | %.2f ms |\n", files[i].name, t.openMs, t.readMs,
                    t.seconds * 1000.0 / t.readMs, t.seekMs);
    }
    return 0;
}
