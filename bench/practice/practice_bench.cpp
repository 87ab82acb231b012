// The practice panel's costs: how long the overview of a long song takes to
// be complete, the memory it holds, the share of a core the panel takes to
// draw itself while the song plays (the playhead moving, 25 polls a second),
// and how long each pass of the engine's loop lasts against (B - A) / speed,
// read off the reported position every 64 frames on the null output; and how
// long the measure of the song's tuning (its first minute) takes.
//
//   velnoria_practice_bench [file] [--draw-seconds S]
//
// Without a file, or with one that is not there yet, a 60-minute MP3 is made
// (as velnoria_long_file_bench does), there or in a scratch folder.
// The panel is drawn on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/testing.h"
#include "engine/velnoria.h"
#include "practice/Overview.h"
#include "practice/PracticePanel.h"
#include "practice/PracticeSession.h"
#include "practice/TuningDetector.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void MakeHour(const std::string& path) {
    namespace ts = velnoria::testsupport;
    // In a child process, so that the hour of samples does not stay in this one.
    const pid_t child = fork();
    if (child == 0) {
        std::vector<float> hour(static_cast<std::size_t>(44100) * 3600 * 2);
        for (std::size_t i = 0; i < hour.size() / 2; ++i) {
            const double t = static_cast<double>(i) / 44100;
            hour[i * 2] = hour[i * 2 + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * (330 + 5 * std::sin(t)) * t));
        }
        ts::WriteFrames(path, ts::AudioFormat::Mp3Cbr, 44100, 2, hour);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// The passes of a loop from 3.217 s to 9.871 s of a 20-second song at
// `tempo`: the largest difference from (B - A) / speed, in milliseconds.
double WorstPassError(const std::string& song, float tempo, int* passes) {
    namespace et = velnoria::engine::testing;
    et::InitNullOutput(44100, et::NullMode::Manual);
    const HSTREAM t = velnoria::audio::CreateTempoStream(velnoria::audio::OpenSource(song));
    const std::int64_t a = 44100 * 3217 / 1000, b = 44100 * 9871 / 1000;
    BASS_FX_TempoSet(t, tempo, 0, 0);
    velnoria::engine::SetLoop(t, velnoria::engine::SongFrame(a), velnoria::engine::SongFrame(b), true);
    BASS_ChannelPlay(t, 0);
    BASS_FX_TempoSet(t, tempo, 0, 0);
    const double speed = (100.0 + tempo) / 100.0;
    const double want = static_cast<double>(b - a) / speed;
    std::vector<float> out(64 * 2);
    std::int64_t last = 0, started = -1, frame = 0;
    double worst = 0;
    *passes = 0;
    for (int i = 0; i < 60 * 44100 / 64; ++i) {
        et::PullFrames(out.data(), 64);
        frame += 64;
        const std::int64_t now = static_cast<std::int64_t>(BASS_ChannelGetPosition(t) / 4);
        if (now < last) {
            if (started >= 0) {
                worst = std::max(worst, std::abs(static_cast<double>(frame - started) - want) / 44.1);
                ++*passes;
            }
            started = frame;
        }
        last = now;
    }
    BASS_Free();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velnoria::practice;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    double drawSeconds = 20;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--draw-seconds") == 0 && i + 1 < argc) {
            drawSeconds = std::atof(argv[++i]);
        } else {
            file = argv[i];
        }
    }
    velnoria::testsupport::TempDir dir;
    if (file.empty()) file = dir.File("hour.mp3");
    if (access(file.c_str(), F_OK) != 0) {
        std::printf("making a 60-minute MP3...\n");
        std::fflush(stdout);
        MakeHour(file);
    }

    // ---- The overview, from opening to complete.
    const auto t0 = Clock::now();
    std::unique_ptr<Overview> overview = OpenOverview(file, 44100);
    if (!overview) {
        std::printf("cannot open %s\n", file.c_str());
        return 1;
    }
    const auto t1 = Clock::now();
    double half = -1;
    while (!overview->done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (half < 0 && overview->filled() * 2 >= overview->buckets()) {
            half = std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    const auto t2 = Clock::now();
    const double minutes = static_cast<double>(overview->length()) / overview->rate() / 60;
    std::printf("song: %s, %.1f min\n\n", file.c_str(), minutes);
    std::printf("%-52s %10s\n", "what", "measured");
    std::printf("%-52s %8.1f ms\n", "open the song for the overview",
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::printf("%-52s %8.2f s\n", "overview half filled, from opening", half);
    std::printf("%-52s %8.2f s\n", "overview complete, from opening", std::chrono::duration<double>(t2 - t0).count());
    std::printf("%-52s %8zu x %lld frames\n", "buckets", overview->buckets(),
                static_cast<long long>(overview->framesPerBucket()));
    std::printf("%-52s %8.2f MB\n", "memory of the overview's peaks", overview->bytes() / 1048576.0);

    // ---- The song's tuning, its first minute decoded and measured.
    const auto m0 = Clock::now();
    const double m0Cpu = ThreadCpuSeconds();
    const SongTuning tuning = MeasureSongTuning(file, 44100);
    const double measureWall = std::chrono::duration<double>(Clock::now() - m0).count();
    std::printf("%-52s %8.2f s (CPU %.2f s), %s\n", "tuning measure of the first minute", measureWall,
                ThreadCpuSeconds() - m0Cpu,
                !tuning         ? "unreadable"
                : tuning->cents ? "measured"
                                : "no clear pitch");

    // ---- Drawing the panel while the song plays.
    QApplication app(argc, argv);
    PracticeSession session;
    session.load(overview->length(), overview->rate());
    session.set(Point::B, overview->length() / 2);
    session.set(Point::A, overview->length() / 3);
    PracticePanel panel(session, nullptr);
    panel.resize(381, PracticePanel::kHeight);
    panel.setOverview(overview.get());
    QElapsedTimer played;
    played.start();
    const std::int64_t start = session.a();
    panel.setPositionSource(
        [&] { return start + played.elapsed() * static_cast<std::int64_t>(overview->rate()) / 1000; });
    panel.show();
    // A first full drawing, then the playing.
    app.processEvents();
    const double cpu0 = ThreadCpuSeconds(), proc0 = ProcessCpuSeconds();
    const auto w0 = Clock::now();
    QTimer::singleShot(static_cast<int>(drawSeconds * 1000), &app, &QApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const double cpu = ThreadCpuSeconds() - cpu0, proc = ProcessCpuSeconds() - proc0;
    std::printf("%-52s %8.2f %%\n", "drawing while playing: window thread, share of a core", 100 * cpu / wall);
    std::printf("%-52s %8.2f %%\n", "drawing while playing: whole process, share of a core", 100 * proc / wall);
    std::printf("%-52s %8.1f s\n", "measured over", wall);

    // ---- The engine's loop.
    const std::string song = dir.File("twenty.wav");
    std::vector<float> twenty(static_cast<std::size_t>(44100) * 20 * 2);
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<float>(0.3 * std::sin(i * 0.0313));
    velnoria::testsupport::WriteFrames(song, velnoria::testsupport::AudioFormat::Wav16, 44100, 2, twenty);
    for (float tempo : {0.0f, -30.0f}) {
        int passes = 0;
        const double worst = WorstPassError(song, tempo, &passes);
        char what[80];
        std::snprintf(what, sizeof what, "loop pass vs (B - A) / speed, tempo %.0f, %d passes", tempo, passes);
        std::printf("%-52s %8.2f ms (worst)\n", what, worst);
    }
    return 0;
}
