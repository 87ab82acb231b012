// The CPU of playing a video with its picture: a 720p and a 1080p H.264
// video (made here by the ffmpeg program: a moving test picture at 30 a
// second, AAC sound) played at tempo -30 and pitch +3 on a sound server of
// the bench's own (a null sink), the picture asked for at 60 Hz as the
// window's timer does; the same files played without their picture; and mpv
// playing them at the same speed and pitch, its pictures decoded and not
// drawn (--vo=null, as the bench draws nothing either). One run each, on
// this machine.
//
// For velnoria it also counts, per minute of playing: the polls at which the
// picture given was not the one of the place heard (late), and the pictures
// of the part played never given at all (dropped).
//
//   velnoria_video_bench [SECONDS]   (60 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/velnoria.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ts = velnoria::testsupport;
namespace en = velnoria::engine;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kFps = 30;
constexpr float kTempo = -30.0f;
constexpr float kPitch = 3.0f;
constexpr int kPollHz = 60;

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A process's user and system time, from /proc.
double ChildCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) system = std::stod(field);
    }
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Make(const std::string& path, int width, int height, int seconds) {
    const std::string command = "ffmpeg -v error -y -threads 3 -f lavfi -i testsrc2=size=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":rate=" + std::to_string(kFps) +
                                " -f lavfi -i \"sine=frequency=330:sample_rate=" + std::to_string(kRate) + "\" -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -g 250 -c:a aac -b:a 160k "
                                "-shortest '" +
                                path + "'";
    return std::system(command.c_str()) == 0;
}

struct Played {
    double cpu = 0;      // percent of one core
    double late = 0;     // polls a minute at which the picture was not the place's
    double missed = 0;   // pictures a minute of the part played never given
    double dropped = 0;  // of those, dropped by the decoder (decoded too late)
};

Played PlayHere(const std::string& path, bool picture, int seconds) {
    Played r;
    const DWORD source = velnoria::audio::OpenSource(path);
    const HSTREAM t = source ? velnoria::audio::CreateTempoStream(source) : 0;
    if (!t) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return r;
    }
    std::unique_ptr<en::Video> video;
    if (picture) {
        auto opened = en::Video::Open(path, 1280, 720);
        if (!opened) {
            std::fprintf(stderr, "%s\n", opened.error().message.c_str());
            return r;
        }
        video = std::move(*opened);
    }
    BASS_FX_TempoSet(t, kTempo, 0, kPitch);
    const double cpu0 = ProcessCpuSeconds();
    const auto start = Clock::now();
    BASS_ChannelPlay(t, 0);
    en::VideoImage image;
    std::set<std::int64_t> shown;
    long late = 0;
    const std::int64_t pictureFrames = kRate / kFps;
    std::int64_t first = -1, last = 0;
    auto next = start;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        next += std::chrono::microseconds(1000000 / kPollHz);
        std::this_thread::sleep_until(next);
        if (!video) continue;
        const std::int64_t heard = static_cast<std::int64_t>(BASS_ChannelGetPosition(t) / 4);
        video->PictureFor(heard, image);
        if (image.at >= 0) shown.insert(image.at / pictureFrames);
        if (heard > 0 && first < 0) first = heard;
        last = heard;
        if (heard > 0 && (image.at < 0 || image.at / pictureFrames != heard / pictureFrames)) ++late;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = (ProcessCpuSeconds() - cpu0) / wall * 100;
    if (video) {
        const double minutes = wall / 60;
        long missed = 0;
        for (std::int64_t p = first / pictureFrames + 1; p < last / pictureFrames; ++p)
            if (!shown.count(p)) ++missed;
        r.late = static_cast<double>(late) / minutes;
        r.missed = static_cast<double>(missed) / minutes;
        r.dropped = static_cast<double>(video->counts().dropped) / minutes;
    }
    video.reset();
    BASS_StreamFree(t);
    return r;
}

double PlayMpv(const std::string& path, const std::string& server, int seconds) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("PULSE_SERVER", server.c_str(), 1);
        const std::string pitch = "--af=rubberband=pitch-scale=" + std::to_string(std::pow(2.0, kPitch / 12));
        const std::string speed = "--speed=" + std::to_string(1.0 + kTempo / 100);
        const std::string length = "--length=" + std::to_string(seconds + 1);
        execlp("mpv", "mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=pulse", "--hwdec=no", speed.c_str(),
               pitch.c_str(), length.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // started, file opened
    const double cpu0 = ChildCpuSeconds(child);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
    const double cpu = ChildCpuSeconds(child) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return cpu / wall * 100;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    if (!ts::OnPath("ffmpeg") || !ts::OnPath("pulseaudio")) {
        std::fprintf(stderr, "velnoria_video_bench: needs ffmpeg and pulseaudio (tools/setup.sh --test --bench)\n");
        return 1;
    }
    ts::TempDir dir;
    ts::SoundServer server(kRate);
    if (!server.Start()) {
        std::fprintf(stderr, "velnoria_video_bench: the sound server did not start\n");
        return 1;
    }
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    if (!BASS_Init(-1, kRate, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "velnoria_video_bench: no output (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    std::printf("%d s a case, tempo %+.0f, pitch %+.0f, the picture polled at %d Hz; CPU in %% of one core\n", seconds,
                kTempo, kPitch, kPollHz);
    std::printf("%-6s %10s %12s %8s %12s %12s %12s\n", "video", "sound CPU", "+picture CPU", "mpv CPU", "late/min",
                "missed/min", "dropped/min");
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
    for (const auto& s : sizes) {
        const std::string path = dir.File(std::string(s.name) + ".mp4");
        if (!Make(path, s.width, s.height, seconds + 5)) {
            std::fprintf(stderr, "velnoria_video_bench: ffmpeg could not make %s\n", path.c_str());
            return 1;
        }
        const Played sound = PlayHere(path, false, seconds);
        const Played both = PlayHere(path, true, seconds);
        BASS_Free();
        const double mpv = ts::OnPath("mpv") ? PlayMpv(path, server.Address(), seconds) : -1;
        BASS_Init(-1, kRate, 0, nullptr, nullptr);
        std::printf("%-6s %9.1f%% %11.1f%% %7.1f%% %12.1f %12.1f %12.1f\n", s.name, sound.cpu, both.cpu, mpv, both.late,
                    both.missed, both.dropped);
        std::fflush(stdout);
    }
    BASS_Free();
    return 0;
}
