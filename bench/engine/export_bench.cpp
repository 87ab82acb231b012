// Saving what is heard: the offline render (engine/velnoria.h, "saving") of a
// dense, music-like song at tempo -30, pitch +3, against the rubberband
// command-line tool with the same engine (rubberband -3, R3 "finer", offline)
// on the same WAV file and settings, in the same run, rounds interleaved.
//
//   velnoria_export_bench [--seconds S] [--rounds N]
//
// Both read a 16-bit WAV and write a 16-bit WAV. Wall-clock time and CPU time
// (the render's own process CPU; the tool's user+system from wait4) are given
// for each round, and the fastest of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/velnoria.h"
#include "tests/support/audio_files.h"
#include "tests/support/music.h"
#include "tests/support/temp_dir.h"

// Generates one song in a temporary folder, then in each round renders it inside this process and
// converts the same file with a child process, timing both. Each round's figures are printed at
// once, and the collected costs are reduced to their minimum for a Markdown table at the end. When
// the tool is not on PATH its half is skipped and the table has a single row. A failure on either
// side ends the run with status 1 before the table.
extern char** environ;

namespace {

namespace ts = velnoria::testsupport;
using velnoria::engine::ExportRequest;
using velnoria::engine::OfflineRender;

constexpr int kRate = 44100;
// A change in percent, while the tool takes a multiplier, so main() converts it.
constexpr float kTempo = -30.0f;
// The tool's "-p3" argument and the printed texts spell this value out, so they must change with
// it.
constexpr float kPitch = 3.0f;

struct Cost {
    double wall = 0;
    double cpu = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the CPU of all threads in this process but not of child processes, which is why RunTool()
// takes its figure from wait4().
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

std::string FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The clamp turns npos into the string's length, so the last entry is tried too: for
        // "/a:/b" end is 2, then 5, and start becomes 6, past the size, which ends the loop.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool RunTool(const std::vector<std::string>& args, Cost& cost) {
    std::vector<char*> argv;
    // posix_spawn wants writable char pointers, so the arguments are copied; argv points into
    // these strings, which must stay unchanged until the spawn.
    std::vector<std::string> store = args;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so stderr follows stdout to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const double start = Now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    cost.wall = Now() - start;
    cost.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 180;
    int rounds = 2;
    // Options are read in pairs: a last word without a value is ignored. At least one round runs,
    // so `ours` is never empty at the end.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    ts::TempDir dir;
    const std::string song = dir.File("dense.wav");
    ts::WriteFrames(song, ts::AudioFormat::Wav16, kRate, 2, ts::MakeDenseMusic(seconds, kRate));
    const std::string tool = FindInPath("rubberband");
    std::printf("Saving %.0f s of a dense, music-like song (WAV, 44.1 kHz stereo) at tempo -30, pitch +3\n", seconds);
    if (tool.empty()) std::printf("(rubberband not found: install rubberband-cli, tools/setup.sh --bench)\n");

    std::vector<Cost> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        ExportRequest q;
        q.input = song;
        q.output = dir.File("ours.wav");
        q.tempo = kTempo;
        q.pitch = kPitch;
        const double wall0 = Now(), cpu0 = ProcessCpu();
        const auto result = OfflineRender(q).run();
        Cost c{Now() - wall0, ProcessCpu() - cpu0};
        if (!result) {
            std::fprintf(stderr, "render failed: %s\n", result.error().message.c_str());
            return 1;
        }
        ours.push_back(c);
        std::printf("round %d  velnoria offline render   %6.2f s wall  %6.2f s CPU\n", round + 1, c.wall, c.cpu);
        std::fflush(stdout);
        if (!tool.empty()) {
            char tempo[32];
            // With kTempo at -30 this gives "0.7".
            std::snprintf(tempo, sizeof tempo, "%.6g", 1.0 + kTempo / 100.0);
            Cost t;
            if (!RunTool({tool, "-3", "-q", std::string("-T") + tempo, "-p3", song, dir.File("theirs.wav")}, t)) {
                std::fprintf(stderr, "rubberband failed\n");
                return 1;
            }
            theirs.push_back(t);
            std::printf("round %d  rubberband -3 -T%s -p3  %6.2f s wall  %6.2f s CPU\n", round + 1, tempo, t.wall,
                        t.cpu);
            std::fflush(stdout);
        }
    }
    auto best = [](const std::vector<Cost>& v) {
        // Wall and CPU minima are taken separately, so they may come from different rounds.
        Cost b{1e30, 1e30};
        for (const Cost& c : v) {
            b.wall = std::min(b.wall, c.wall);
            b.cpu = std::min(b.cpu, c.cpu);
        }
        return b;
    };
    std::printf(
        "\n| what | wall, fastest | CPU, fastest | share of the song's playing time (wall) |\n|---|---|---|---|\n");
    const Cost o = best(ours);
    // Measured against the source's length, not the slowed output's: 45 s for a 180 s song is 25
    // %.
    std::printf("| velnoria offline render | %.2f s | %.2f s | %.0f %% |\n", o.wall, o.cpu, 100 * o.wall / seconds);
    if (!theirs.empty()) {
        const Cost t = best(theirs);
        std::printf("| rubberband -3 (rubberband-cli) | %.2f s | %.2f s | %.0f %% |\n", t.wall, t.cpu,
                    100 * t.wall / seconds);
    }
    return 0;
}
