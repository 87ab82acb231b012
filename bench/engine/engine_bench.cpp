// CPU cost of the engine's whole chain against Rubber Band alone, against
// plain decoding and against two command-line stretchers, on the same
// 3-minute file, in one run.
//
//   velnoria_engine_bench [file] [--settings-only | --key-bursts N | --rates]
//       without a file a dense, music-like 3-minute song is made;
//       --settings-only measures only the stretcher settings' table;
//       --rates [SECONDS] plays the generated song (a minute, or SECONDS)
//       made at 44.1, 48, 96, 192, 352.8 and 384 kHz on a 48 kHz output at tempo -30, pitch +3 (each converted
//       to 48 kHz before the stretcher), against the 44.1 kHz one;
//       --key-bursts N plays N bursts of changes as keys make them (run it
//       pinned beside busy loops to see the render thread keep up, or not);
//       --silent-server times opening the output while the sound server
//       takes the connection and never answers (the promise: 3 s in all)
//
// Prints CPU seconds per minute of source audio for each case (the fastest of
// three interleaved runs), the engine's overhead over the stretcher alone, and
// what the part filter adds to the stretcher.
//
// The command-line tools (rubberband from rubberband-cli, soundstretch from
// soundstretch) are run as child processes on a 16-bit stereo WAV of the same
// audio; their cost is the child's user+system CPU from wait4(). They work
// offline, on the whole file at once rather than in real time, and their cost
// includes reading and writing the WAV files; rubberband's offline mode also
// reads the input twice (a study pass first). A tool that is not installed
// gets a row saying so.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern char** environ;

#include "audio/OpenTrack.h"
#include "engine/bass.h"
#include "engine/src/part_filter.h"
#include "engine/src/stretcher.h"
#include "engine/testing.h"
#include "tests/support/audio_files.h"
#include "tests/support/music.h"
#include "tests/support/temp_dir.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Result {
    double cpu = 0, audioSeconds = 0;
    double perMinute() const { return cpu / audioSeconds * 60.0; }
};

// The engine's whole chain on its null output, pulled as fast as it goes.
Result RunEngine(const std::string& path, float tempo, float pitch, double sourceSeconds, int outputRate = 44100) {
    using namespace velnoria::engine::testing;
    InitNullOutput(static_cast<DWORD>(outputRate), NullMode::Manual);
    const HSTREAM t = velnoria::audio::OpenTrack(path);
    BASS_FX_DSP_Set(t, 5, 0);
    for (int band = 0; band < 3; ++band) {
        BASS_FX_DSPPEAKEQ p{
            band, static_cast<DWORD>(outputRate), 2.5f, 0, 125.0f * std::pow(8.0f, static_cast<float>(band)), 0};
        BASS_FX_DSP_SetParameters(t, 5, &p);
    }
    BASS_FX_TempoSet(t, tempo, 0, pitch);
    BASS_ChannelPlay(t, 0);
    const double speed = 1 + tempo / 100.0;
    const std::size_t total = static_cast<std::size_t>(sourceSeconds / speed * outputRate);
    std::vector<float> buf(512 * 2);
    const double start = ThreadCpuSeconds();
    for (std::size_t done = 0; done < total; done += 512) PullFrames(buf.data(), 512);
    Result r{ThreadCpuSeconds() - start, sourceSeconds};
    BASS_Free();
    return r;
}

// One stretcher setting held fixed: the engine's CPU share of one core while
// playing (the whole chain on the manual null output), and the time each
// output callback takes with the render thread running beside it (the
// threaded null output, pulled in real time for `realSeconds`).
struct SettingResult {
    double coreShare = 0;  // CPU seconds per second of playing
    double worstMs = 0, p99Ms = 0, blockMs = 0;
    std::size_t callbacks = 0;
    std::size_t worstAt = 0;  // which callback took longest, counted from 1
};

// `changeEvery` > 0: while the callbacks are timed, tempo and pitch move one
// step and back every so many seconds, so that blocks with crossfades count.
SettingResult RunSetting(const std::string& path, float tempo, float pitch, velnoria::engine::StretchSetting setting,
                         double sourceSeconds, double realSeconds, double changeEvery = 0) {
    using namespace velnoria::engine::testing;
    velnoria::engine::AdaptPolicy fixed;
    fixed.start = setting;
    fixed.adapt = false;
    SettingResult r;
    const double speed = 1 + tempo / 100.0;
    if (sourceSeconds > 0) {
        InitNullOutput(44100, NullMode::Manual);
        SetAdaptPolicy(fixed);
        const HSTREAM t = velnoria::audio::OpenTrack(path);
        BASS_FX_TempoSet(t, tempo, 0, pitch);
        BASS_ChannelPlay(t, 0);
        const std::size_t total = static_cast<std::size_t>(sourceSeconds / speed * 44100);
        std::vector<float> buf(512 * 2);
        const double start = ThreadCpuSeconds();
        for (std::size_t done = 0; done < total; done += 512) PullFrames(buf.data(), 512);
        r.coreShare = (ThreadCpuSeconds() - start) / (static_cast<double>(total) / 44100);
        BASS_Free();
    }
    {
        InitNullOutput(44100, NullMode::Threaded);
        SetAdaptPolicy(fixed);
        const HSTREAM t = velnoria::audio::OpenTrack(path);
        BASS_FX_DSP_Set(t, 5, 0);
        BASS_FX_TempoSet(t, tempo, 0, pitch);
        TimeCallbacks(static_cast<std::size_t>(realSeconds * 44100 / 512) + 1024);
        BASS_ChannelPlay(t, 0);
        const double step = changeEvery > 0 ? changeEvery : realSeconds;
        for (int i = 0; i * step < realSeconds; ++i) {
            timespec pause{static_cast<time_t>(step), static_cast<long>((step - std::floor(step)) * 1e9)};
            nanosleep(&pause, nullptr);
            if (changeEvery > 0) BASS_FX_TempoSet(t, tempo - (i % 2 ? 0 : 5), 0, pitch - (i % 2 ? 0 : 1));
        }
        std::vector<std::uint32_t> ns = CallbackTimes();
        BASS_Free();
        if (!ns.empty()) r.worstAt = static_cast<std::size_t>(std::max_element(ns.begin(), ns.end()) - ns.begin()) + 1;
        std::sort(ns.begin(), ns.end());
        r.callbacks = ns.size();
        if (!ns.empty()) {
            r.worstMs = ns.back() * 1e-6;
            r.p99Ms = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] * 1e-6;
        }
        r.blockMs = 512.0 / 44100 * 1000;
    }
    return r;
}

// Decoding alone, through libsndfile.
Result RunDecode(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> buf(1024 * static_cast<std::size_t>(info.channels));
    const double start = ThreadCpuSeconds();
    while (sf_readf_float(f, buf.data(), 1024) > 0) {
    }
    Result r{ThreadCpuSeconds() - start, static_cast<double>(info.frames) / info.samplerate};
    sf_close(f);
    return r;
}

// The engine's finer stretcher alone, fed from memory; with a part setting
// ("voice-away"...), the part filter before it, as one thread would run both.
Result RunRubberBand(const std::vector<float>& song, int rate, float tempo, float pitch,
                     const velnoria::engine::PartSetting& part = {}) {
    using velnoria::engine::Stretcher;
    const std::unique_ptr<Stretcher> st =
        velnoria::engine::MakeStretcher(velnoria::engine::StretchSetting::Finer, rate);
    velnoria::engine::PartFilter filter(static_cast<std::uint32_t>(rate), part);
    std::vector<float> parted(2 * Stretcher::kMaxProcess);
    st->reset(1.0 / (1 + tempo / 100.0), std::pow(2.0, pitch / 12.0));
    const std::size_t frames = song.size() / 2;
    constexpr std::size_t kMax = Stretcher::kMaxProcess;
    std::vector<float> l(kMax), r(kMax), ol(kMax), orr(kMax);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    const double start = ThreadCpuSeconds();
    std::size_t pos = 0;
    while (pos < frames) {
        std::size_t want = std::min<std::size_t>(std::max<std::size_t>(st->inputWanted(), 512), kMax);
        want = std::min(want, frames - pos);
        const float* from = song.data() + 2 * pos;
        if (part.on()) {
            filter.process(from, parted.data(), want);
            from = parted.data();
        }
        for (std::size_t i = 0; i < want; ++i) {
            l[i] = from[i * 2];
            r[i] = from[i * 2 + 1];
        }
        st->process(in, want);
        pos += want;
        while (st->available() > 0) st->retrieve(out, std::min(st->available(), kMax));
    }
    return {ThreadCpuSeconds() - start, static_cast<double>(frames) / rate};
}

// The part filter alone over the song, in the blocks the render thread gives
// it: what it adds to the stretcher, apart from the load of the moment.
Result RunPartFilter(const std::vector<float>& song, int rate, const velnoria::engine::PartSetting& part) {
    velnoria::engine::PartFilter filter(static_cast<std::uint32_t>(rate), part);
    constexpr std::size_t kBlockFrames = 1024;
    std::vector<float> out(2 * kBlockFrames);
    const std::size_t frames = song.size() / 2;
    const double start = ThreadCpuSeconds();
    for (std::size_t pos = 0; pos < frames; pos += kBlockFrames) {
        const std::size_t n = std::min(kBlockFrames, frames - pos);
        filter.process(song.data() + 2 * pos, out.data(), n);
    }
    return {ThreadCpuSeconds() - start, static_cast<double>(frames) / rate};
}

// The full path of an executable `name` found on PATH, or "" if there is none.
std::string FindInPath(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        const std::string folder = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) return "";
        begin = end + 1;
    }
}

// Length in seconds of an audio file, or a negative value if it cannot be read.
double FileSeconds(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return -1;
    sf_close(f);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1;
}

// A stretcher run as a separate program. argv[0] is the program's full path;
// it writes `output`, which should last the source's length divided by the
// speed.
struct Tool {
    const char* label;
    const char* package;
    std::vector<std::string> argv;  // empty when the program is not installed
    std::string output;
    Result best;
    std::string error;  // the reason the last run failed, if it did
};

// Runs `tool` once, with no shell, stdin/stdout/stderr on /dev/null, and
// returns the child's user+system CPU. Sets tool.error and returns a result
// with audioSeconds 0 if it could not run, failed, or wrote an output of the
// wrong length.
Result RunTool(Tool& tool, double sourceSeconds, double speed) {
    std::remove(tool.output.c_str());  // a stale output must not pass for a new one
    std::vector<char*> argv;
    for (auto& a : tool.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        tool.error = std::string("cannot start: ") + std::strerror(spawned);
        return {};
    }
    int status = 0;
    rusage ru{};
    pid_t waited;
    do {
        waited = wait4(pid, &status, 0, &ru);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        tool.error = std::string("wait failed: ") + std::strerror(errno);
        return {};
    }
    if (WIFSIGNALED(status)) {
        tool.error = "killed by signal " + std::to_string(WTERMSIG(status));
        return {};
    }
    if (WEXITSTATUS(status) != 0) {
        tool.error = "exit status " + std::to_string(WEXITSTATUS(status));
        return {};
    }
    // The output must be the source slowed to `speed`: catches options the
    // tool ignored or read differently.
    const double expected = sourceSeconds / speed;
    const double got = FileSeconds(tool.output);
    if (got < 0 || std::fabs(got - expected) > std::max(0.02 * expected, 0.5)) {
        char text[96];
        std::snprintf(text, sizeof text, "output %.1f s long, %.1f s expected", got, expected);
        tool.error = text;
        return {};
    }
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return {secs(ru.ru_utime) + secs(ru.ru_stime), sourceSeconds};
}

// True when the tools can read `path` as it is: a 16-bit stereo WAV.
bool IsStereoWav16(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sf_close(f);
    return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
           (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 2;
}

// Each stretcher setting the engine can step down to, held fixed.
void PrintSettings(const std::string& path, double seconds, const Result& decode) {
    std::printf(
        "\nper stretcher setting (engine whole chain; callback CPU time: threaded null output, real time, 20 s)\n");
    std::printf("%-34s %-22s %12s %12s %12s\n", "case", "setting", "core share", "callback p99", "worst");
    const struct {
        const char* name;
        float tempo, pitch;
    } cases[] = {{"tempo -30, pitch +3", -30, 3}, {"tempo -60, pitch +7", -60, 7}};
    using velnoria::engine::StretchSetting;
    for (const auto& c : cases) {
        for (StretchSetting st : {StretchSetting::Finer, StretchSetting::FinerShort, StretchSetting::Faster}) {
            const SettingResult r = RunSetting(path, c.tempo, c.pitch, st, std::min(seconds, 60.0), 20.0);
            std::printf("%-34s %-22s %11.1f%% %9.3f ms %9.3f ms  (%zu callbacks of %.1f ms; the worst: #%zu)\n", c.name,
                        velnoria::engine::SettingName(st), r.coreShare * 100, r.p99Ms, r.worstMs, r.callbacks,
                        r.blockMs, r.worstAt);
        }
    }
    const SettingResult r = RunSetting(path, -30, 3, StretchSetting::Finer, 0, 20.0, 0.5);
    std::printf("%-34s %-22s %12s %9.3f ms %9.3f ms  (%zu callbacks of %.1f ms; the worst: #%zu)\n",
                "tempo -30, +3, a change every 0.5 s", velnoria::engine::SettingName(StretchSetting::Finer), "-",
                r.p99Ms, r.worstMs, r.callbacks, r.blockMs, r.worstAt);
    std::printf("%-34s %-22s %11.2f%%\n", "decoding alone", "-", decode.perMinute() / 60 * 100);
}

// The same generated song made at each rate, played on a 48 kHz output at
// tempo -30, pitch +3: CPU seconds per minute of the song (the fastest of
// three interleaved runs), against the 44.1 kHz one.
void RunRates(const velnoria::testsupport::TempDir& dir, double seconds) {
    namespace ts = velnoria::testsupport;
    const int rates[] = {44100, 48000, 96000, 192000, 352800, 384000};
    std::vector<std::string> paths;
    for (const int rate : rates) {
        paths.push_back(dir.File("song-" + std::to_string(rate) + ".wav"));
        ts::WriteFrames(paths.back(), ts::AudioFormat::WavFloat, rate, 2, ts::MakeDenseMusic(seconds, rate));
    }
    std::vector<Result> best(paths.size());
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const Result r = RunEngine(paths[i], -30, 3, seconds, 48000);
            if (best[i].audioSeconds == 0 || r.perMinute() < best[i].perMinute()) best[i] = r;
        }
    }
    std::printf("\nsong rates on a 48 kHz output, tempo -30, pitch +3 (engine whole chain, %.0f s of song)\n", seconds);
    std::printf("%-14s %14s %16s\n", "song rate", "CPU s / min", "against 44.1 kHz");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::printf("%-14.1f %14.3f %15.2fx\n", rates[i] / 1000.0, best[i].perMinute(),
                    best[i].perMinute() / best[0].perMinute());
    }
}

// Bursts of changes as a user makes them with the keys on the sliders: six
// tempo steps of 5, then three pitch steps of 1, one every 80 ms, then 2 s at
// the new setting; the bursts go from tempo 0, pitch 0 to -30, +3 and back.
// Prints, for each burst, the output frames left silent because the render
// thread was behind (the threaded null output, in real time).
void RunKeyBursts(const std::string& path, int bursts) {
    using namespace velnoria::engine::testing;
    InitNullOutput(44100, NullMode::Threaded);
    const HSTREAM t = velnoria::audio::OpenTrack(path);
    BASS_FX_TempoSet(t, 0, 0, 0);
    BASS_ChannelPlay(t, 0);
    const auto pause = [](double seconds) {
        timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
        nanosleep(&ts, nullptr);
    };
    pause(2.0);
    std::printf("\nkey bursts (9 changes 80 ms apart, then 2 s), frames run dry:\n");
    std::uint64_t total = 0;
    int withGaps = 0;
    float tempo = 0, pitch = 0;
    for (int b = 0; b < bursts; ++b) {
        const float sign = b % 2 == 0 ? 1.0f : -1.0f;
        const std::uint64_t before = FramesRunDry(t);
        for (int k = 0; k < 9; ++k) {
            if (k < 6) tempo -= 5 * sign;
            else pitch += sign;
            BASS_FX_TempoSet(t, tempo, 0, pitch);
            pause(0.080);
        }
        pause(2.0);
        const std::uint64_t dry = FramesRunDry(t) - before;
        total += dry;
        withGaps += dry > 0;
        std::printf("  burst %2d to %+.0f, %+.0f: %llu\n", b + 1, tempo, pitch, static_cast<unsigned long long>(dry));
    }
    std::printf("bursts with frames run dry: %d of %d; %llu frames (%.1f ms) in all\n", withGaps, bursts,
                static_cast<unsigned long long>(total), total * 1000.0 / 44100);
    BASS_Free();
}

}  // namespace

// Opens the output five times while a sound server at a socket of ours takes
// the connection and never says a word; prints each open's wall time.
int RunSilentServer() {
    velnoria::testsupport::TempDir dir;
    const std::string path = dir.File("silent");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "velnoria_engine_bench: cannot listen at %s\n", path.c_str());
        return 1;
    }
    ::unsetenv("VELNORIA_OUTPUT");
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    double longest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const BOOL opened = BASS_Init(-1, 44100, 0, nullptr, nullptr);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        longest = std::max(longest, ms);
        std::printf("open %d beside a silent sound server: %.0f ms (%s)\n", i + 1, ms,
                    opened ? "a sound card opened" : "no device");
        if (opened) BASS_Free();
    }
    std::printf("longest: %.0f ms (promised: 3000 ms)\n", longest);
    ::unsetenv("PULSE_SERVER");
    ::close(fd);
    return 0;
}

int main(int argc, char** argv) {
    namespace ts = velnoria::testsupport;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool settingsOnly = false;
    int keyBursts = 0;
    if (argc > 1 &&
        (std::string(argv[argc - 1]) == "--rates" || (argc > 2 && std::string(argv[argc - 2]) == "--rates"))) {
        // --rates [SECONDS]: a minute of song at each rate unless told.
        const double seconds = std::string(argv[argc - 1]) == "--rates" ? 60.0 : std::atof(argv[argc - 1]);
        if (!(seconds >= 1.0 && seconds <= 600.0)) {
            std::fprintf(stderr, "velnoria_engine_bench: --rates wants 1 to 600 seconds\n");
            return 2;
        }
        ts::TempDir dir;
        RunRates(dir, seconds);
        return 0;
    }
    if (argc > 1 && std::string(argv[argc - 1]) == "--silent-server") return RunSilentServer();
    if (argc > 1 && std::string(argv[argc - 1]) == "--settings-only") {
        settingsOnly = true;
        --argc;
    } else if (argc > 2 && std::string(argv[argc - 2]) == "--key-bursts") {
        keyBursts = std::atoi(argv[argc - 1]);
        if (keyBursts <= 0) {
            std::fprintf(stderr, "velnoria_engine_bench: --key-bursts wants a number of bursts above 0\n");
            return 2;
        }
        argc -= 2;
    }
    ts::TempDir dir;
    std::string path;
    std::string toolInput;  // the WAV the command-line tools read
    std::vector<float> song;
    int rate = 44100;
    if (argc > 1) {
        path = argv[1];
        const auto a = ts::ReadAudio(path);
        rate = a.sampleRate;
        song = a.samples;
        if (a.channels == 1) {
            song.clear();
            for (float x : a.samples) song.insert(song.end(), {x, x});
        }
        if (IsStereoWav16(path)) {
            toolInput = path;
        } else {
            toolInput = dir.File("tools-input.wav");
            ts::WriteFrames(toolInput, ts::AudioFormat::Wav16, rate, 2, song);
        }
    } else {
        song = ts::MakeDenseMusic(180.0, rate);
        path = dir.File("song.wav");
        ts::WriteFrames(path, ts::AudioFormat::Wav16, rate, 2, song);
        toolInput = path;
    }
    const double seconds = static_cast<double>(song.size() / 2) / rate;
    std::printf("file: %s (%.1f s)\n", argc > 1 ? path.c_str() : "generated dense 3-minute song, WAV 16-bit 44.1 kHz",
                seconds);
    if (keyBursts > 0) {
        RunKeyBursts(path, keyBursts);
        return 0;
    }
    if (settingsOnly) {
        PrintSettings(path, seconds, RunDecode(path));
        return 0;
    }
    if (toolInput != path) std::printf("command-line tools read a 16-bit stereo WAV copy of it\n");
    std::printf("\n");

    const float tempo = -30, pitch = 3;
    const double speed = 1 + tempo / 100.0;
    char speedText[16], pitchText[16], tempoPercent[24], pitchSemis[24];
    std::snprintf(speedText, sizeof speedText, "%g", speed);
    std::snprintf(pitchText, sizeof pitchText, "%g", pitch);
    std::snprintf(tempoPercent, sizeof tempoPercent, "-tempo=%g", tempo);
    std::snprintf(pitchSemis, sizeof pitchSemis, "-pitch=%g", pitch);
    Tool rubberband{"rubberband CLI (-3 = R3 finer engine), tempo -30, pitch +3",
                    "rubberband-cli",
                    {},
                    dir.File("rubberband-out.wav"),
                    {},
                    {}};
    Tool soundstretch{
        "soundstretch CLI, tempo -30, pitch +3", "soundstretch", {}, dir.File("soundstretch-out.wav"), {}, {}};
    if (const std::string exe = FindInPath("rubberband"); !exe.empty()) {
        // --tempo is a tempo multiplier (the same as --time 1/X).
        rubberband.argv = {exe, "-3", "-q", "--tempo", speedText, "--pitch", pitchText, toolInput, rubberband.output};
    }
    if (const std::string exe = FindInPath("soundstretch"); !exe.empty()) {
        soundstretch.argv = {exe, toolInput, soundstretch.output, tempoPercent, pitchSemis};
    }
    Tool* tools[] = {&rubberband, &soundstretch};

    // Each case runs `rounds` times, interleaved, and keeps its fastest run:
    // on a shared machine the fastest run is the one least disturbed. The
    // engine's overhead is taken from each round's pair of runs, which follow
    // each other and so meet the same load, and the median of the rounds is
    // printed: it moves far less from run to run than the ratio of the
    // fastest runs.
    const int rounds = 3;
    Result decode, bypass, rb, parted, filterAlone, engine;
    const velnoria::engine::Result<velnoria::engine::PartSetting> voiceAway =
        velnoria::engine::ParsePartSetting("voice-away");
    std::vector<double> overheads;
    auto keepFastest = [](Result& best, const Result& r) {
        if (r.audioSeconds == 0) return;
        if (best.audioSeconds == 0 || r.perMinute() < best.perMinute()) best = r;
    };
    for (int i = 0; i < rounds; ++i) {
        keepFastest(decode, RunDecode(path));
        keepFastest(bypass, RunEngine(path, 0, 0, seconds));
        const Result alone = RunRubberBand(song, rate, tempo, pitch);
        const Result whole = RunEngine(path, tempo, pitch, seconds);
        overheads.push_back(whole.perMinute() / alone.perMinute() - 1);
        keepFastest(rb, alone);
        keepFastest(parted, RunRubberBand(song, rate, tempo, pitch, *voiceAway));
        keepFastest(filterAlone, RunPartFilter(song, rate, *voiceAway));
        keepFastest(engine, whole);
        for (Tool* t : tools) {
            if (!t->argv.empty()) keepFastest(t->best, RunTool(*t, seconds, speed));
        }
    }
    const int width = 60;
    std::printf("%-*s %14s\n", width, "case", "CPU s / min");
    std::printf("%-*s %14.3f\n", width, "decoding alone (libsndfile)", decode.perMinute());
    std::printf("%-*s %14.3f\n", width, "engine, tempo 0, pitch 0 (bypass)", bypass.perMinute());
    std::printf("%-*s %14.3f\n", width, "Rubber Band alone, tempo -30, pitch +3", rb.perMinute());
    std::printf("%-*s %14.3f\n", width, "part filter (voice-away) + Rubber Band, tempo -30, pitch +3",
                parted.perMinute());
    std::printf("%-*s %14.3f\n", width, "part filter (voice-away) alone", filterAlone.perMinute());
    std::printf("%-*s %14.3f\n", width, "engine, tempo -30, pitch +3", engine.perMinute());
    for (const Tool* t : tools) {
        if (t->argv.empty()) {
            std::printf("%-*s not installed (apt-get install %s)\n", width, t->label, t->package);
        } else if (t->best.audioSeconds == 0) {
            std::printf("%-*s failed: %s\n", width, t->label, t->error.c_str());
        } else {
            std::printf("%-*s %14.3f\n", width, t->label, t->best.perMinute());
        }
    }
    std::sort(overheads.begin(), overheads.end());
    std::printf("\nengine overhead over Rubber Band alone: median of the rounds %+.1f %% (rounds:",
                overheads[overheads.size() / 2] * 100);
    for (double o : overheads) std::printf(" %+.1f", o * 100);
    std::printf("; fastest runs %+.1f %%)\n", (engine.perMinute() / rb.perMinute() - 1) * 100);
    std::printf(
        "part filter and Rubber Band against Rubber Band alone: %.2f times (fastest runs); with the filter's own "
        "time added to Rubber Band's: %.2f times\n",
        parted.perMinute() / rb.perMinute(), (rb.perMinute() + filterAlone.perMinute()) / rb.perMinute());

    PrintSettings(path, seconds, decode);
    std::printf(
        "\nCLI rows: the tools run offline (whole file at once, not real-time), as separate processes;\n"
        "their CPU (user+system of the child) includes reading and writing the WAV files, and\n"
        "rubberband's offline mode reads the input twice (a study pass first).\n");
    return 0;
}
