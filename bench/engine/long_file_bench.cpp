// Opening and playing a long file: the time to open a 60-minute MP3 (length
// included), the time from play to the first sound on the null output, and
// the peak memory while playing it at tempo -30, pitch +3.
//
//   velnoria_long_file_bench [file]   (without a file a 60-minute MP3 is made)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "tests/support/audio_files.h"
#include "tests/support/signals.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long PeakRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    namespace ts = velnoria::testsupport;
    namespace et = velnoria::engine::testing;
    ts::TempDir dir;
    std::string path = argc > 1 ? argv[1] : dir.File("long.mp3");
    if (argc <= 1) {
        // Made in a child process, so that the hour of samples it needs does
        // not count in this process's peak memory.
        const pid_t child = fork();
        if (child == 0) {
            std::vector<float> hour(static_cast<std::size_t>(44100) * 3600 * 2);
            for (std::size_t i = 0; i < hour.size() / 2; ++i) {
                const double t = static_cast<double>(i) / 44100;
                hour[i * 2] = hour[i * 2 + 1] =
                    static_cast<float>(0.3 * std::sin(2 * M_PI * (330 + 5 * std::sin(t)) * t));
            }
            ts::WriteFrames(path, ts::AudioFormat::Mp3Cbr, 44100, 2, hour);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    const long rssBefore = PeakRssKb();

    et::InitNullOutput(44100, et::NullMode::Manual);
    const auto t0 = Clock::now();
    const DWORD src = velnoria::audio::OpenSource(path);
    const auto t1 = Clock::now();
    if (!src) {
        std::printf("cannot open %s: error %d\n", path.c_str(), BASS_ErrorGetCode());
        return 1;
    }
    const double seconds = BASS_ChannelBytes2Seconds(src, BASS_ChannelGetLength(src));
    const HSTREAM t = velnoria::audio::CreateTempoStream(src);
    const auto t2 = Clock::now();
    BASS_ChannelPlay(t, 0);
    std::vector<float> block(512 * 2);
    std::size_t framesToSound = 0;
    for (;;) {
        et::PullFrames(block.data(), 512);
        std::size_t i = 0;
        while (i < 512 && std::abs(block[i * 2]) < 1e-3f) ++i;
        framesToSound += i;
        if (i < 512) break;
    }
    const auto t3 = Clock::now();
    // Ten minutes of the hour at tempo -30, pitch +3, with a seek to the end.
    BASS_FX_TempoSet(t, -30, 0, 3);
    for (int i = 0; i < 44100 * 60 * 5 / 512; ++i) et::PullFrames(block.data(), 512);
    BASS_ChannelSetPosition(t, BASS_ChannelSeconds2Bytes(t, static_cast<float>(seconds - 300)));
    for (int i = 0; i < 44100 * 60 * 5 / 512; ++i) et::PullFrames(block.data(), 512);
    BASS_Free();

    std::printf("file: %s, %.1f min\n\n", argc > 1 ? path.c_str() : "generated 60-minute MP3 (CBR)", seconds / 60);
    std::printf("%-48s %10s\n", "what", "measured");
    std::printf("%-48s %8.1f ms\n", "open as a stream (length included)", Ms(t0, t1));
    std::printf("%-48s %8.1f ms\n", "make the tempo stream", Ms(t1, t2));
    std::printf("%-48s %8.1f ms\n", "play to first sound, computed (null output)", Ms(t2, t3));
    std::printf("%-48s %8zu frames\n", "silent frames before the first sound", framesToSound);
    std::printf("%-48s %8ld MB\n", "peak memory before opening", rssBefore / 1024);
    std::printf("%-48s %8ld MB\n", "peak memory after playing 10 minutes", PeakRssKb() / 1024);
    return 0;
}
