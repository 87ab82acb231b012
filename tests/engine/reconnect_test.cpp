// The sound server lost while the program runs: the output waits for it,
// tries again in the background, and the songs go on when it is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bass.h"
#include "engine/velnoria.h"
#include "tests/support/audio_files.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at && access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// True once `condition` holds, polled until `seconds` have passed.
bool Within(double seconds, const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A PulseAudio server of the test's own, with a null sink, on a socket in a
// scratch folder; it can be killed and started again on the same socket.
class SoundServer {
public:
    SoundServer() {
        run_ = dir_.File("run");
        std::filesystem::create_directories(run_);
        std::filesystem::create_directories(dir_.File("home"));
        std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
        socket_ = run_ + "/pulse/native";
    }
    ~SoundServer() { Kill(SIGTERM); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts it; true once its socket takes connections.
    bool Start() {
        std::vector<std::string> env = {"HOME=" + dir_.File("home"), "XDG_RUNTIME_DIR=" + run_,
                                        "PULSE_RUNTIME_PATH=" + run_ + "/pulse",
                                        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")};
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disable-shm=yes",
                                         "--realtime=no",
                                         "--high-priority=no",
                                         "--use-pid-file=no",
                                         "--log-target=stderr",
                                         "-L",
                                         "module-null-sink sink_name=vnull rate=44100",
                                         "-L",
                                         "module-native-protocol-unix"};
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = dir_.File("pulse.log");
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawnp(&pid_, "pulseaudio", &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        return pid_ > 0 && Within(10.0, [&] { return Connects(); });
    }
    // Ends it with `signal` (SIGKILL: as a crash) and waits until it is gone.
    void Kill(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string Address() const { return "unix:" + socket_; }
    // Runs pactl against this server; its output.
    std::string Pactl(const std::string& args) const {
        const std::string command = "PULSE_SERVER=" + Address() + " pactl " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return out;
    }

private:
    bool Connects() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    testsupport::TempDir dir_;
    std::string run_, socket_;
    pid_t pid_ = -1;
};

// The output on the test's server only, for one test.
class OutputOn {
public:
    explicit OutputOn(const SoundServer& server) {
        setenv("VELNORIA_OUTPUT", "pulse", 1);
        setenv("PULSE_SERVER", server.Address().c_str(), 1);
        opened = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    }
    ~OutputOn() {
        BASS_Free();
        unsetenv("PULSE_SERVER");
        unsetenv("VELNORIA_OUTPUT");
    }
    OutputOn(const OutputOn&) = delete;
    OutputOn& operator=(const OutputOn&) = delete;
    bool opened = false;
};

double Seconds(HSTREAM t) { return BASS_ChannelBytes2Seconds(t, BASS_ChannelGetPosition(t)); }

// The position moves on by `by` seconds within `seconds`.
bool MovesOn(HSTREAM t, double by, double seconds) {
    const double from = Seconds(t);
    return Within(seconds, [&] { return Seconds(t) >= from + by; });
}

struct Loss {
    const char* what;
    bool lasts;  // the server stays away until given back
    // Takes the output's connection away; true if it could.
    std::function<bool(SoundServer&)> take;
    // Gives it back; true if it could.
    std::function<bool(SoundServer&)> giveBack;
};

// The server crashes and comes back a second later, or the stream is killed
// with the only sink, which comes back: either way the output notices, waits (the position
// standing still meanwhile), makes its stream again once it can, and the
// song goes on from where it stood, on the same output.
TEST(SoundServerLost, TheSongGoesOnWhenTheServerIsBack) {
    if (!OnPath("pulseaudio") || !OnPath("pactl")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    const Loss losses[] = {
        {"the server killed and started again", true,
         [](SoundServer& s) {
             s.Kill(SIGKILL);
             return true;
         },
         [](SoundServer& s) {
             std::this_thread::sleep_for(1s);  // the server's absence, as long as a restart takes
             return s.Start();
         }},
        {"the stream killed with its sink, which comes back", true,
         [](SoundServer& s) {
             s.Pactl("unload-module module-null-sink");
             return s.Pactl("list short sinks").empty();
         },
         [](SoundServer& s) {
             s.Pactl("load-module module-null-sink sink_name=vnull rate=44100");
             return !s.Pactl("list short sinks").empty();
         }},
    };
    testsupport::TempDir dir;
    const std::string song = dir.File("tone.wav");
    testsupport::WriteSine(song, testsupport::AudioFormat::Wav16, 440, 0.5, 30.0, 44100, 2);
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        SoundServer server;
        ASSERT_TRUE(server.Start()) << "the sound server did not start";
        OutputOn output(server);
        ASSERT_TRUE(output.opened) << "error " << BASS_ErrorGetCode();
        const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
        const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
        ASSERT_TRUE(BASS_ChannelPlay(t, 0));
        ASSERT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound before the loss";
        EXPECT_FALSE(OutputWaiting());

        const double before = Seconds(t);
        ASSERT_TRUE(loss.take(server)) << "the loss went unnoticed";
        double stood = before;
        // Standing still: what was handed on before the loss plays out in
        // the clock (a tenth of a second at most), then nothing moves.
        if (loss.lasts) ASSERT_TRUE(Within(5.0, [] { return OutputWaiting(); })) << "the loss went unnoticed";
        if (loss.lasts)
            ASSERT_TRUE(Within(2.0, [&] {
                const double before = Seconds(t);
                std::this_thread::sleep_for(150ms);
                stood = Seconds(t);
                return stood == before;
            })) << "the position runs on without a server";

        ASSERT_TRUE(loss.giveBack(server));
        EXPECT_TRUE(Within(4.0, [] { return !OutputWaiting(); })) << "no reconnection";
        EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "no sound after the server came back";
        EXPECT_GE(Seconds(t), before) << "the song went back";
        EXPECT_EQ(BASS_ChannelIsActive(t), 1u);
    }
}

// A server that stays away: the output keeps trying, and a play made while
// it waits is heard once the server comes, however long that was.
TEST(SoundServerLost, APlayWhileTheServerIsAwayIsHeardWhenItComes) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::TempDir dir;
    const std::string song = dir.File("tone.wav");
    testsupport::WriteSine(song, testsupport::AudioFormat::Wav16, 440, 0.5, 30.0, 44100, 2);
    SoundServer server;
    ASSERT_TRUE(server.Start()) << "the sound server did not start";
    OutputOn output(server);
    ASSERT_TRUE(output.opened) << "error " << BASS_ErrorGetCode();
    const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
    server.Kill(SIGKILL);
    ASSERT_TRUE(Within(5.0, [] { return OutputWaiting(); })) << "the loss went unnoticed";
    ASSERT_TRUE(BASS_ChannelPlay(t, 0));
    // Several tries fail while it is away (one every two seconds).
    std::this_thread::sleep_for(4500ms);
    EXPECT_TRUE(OutputWaiting());
    EXPECT_EQ(Seconds(t), 0.0) << "the position moved without a server";
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(Within(4.0, [] { return !OutputWaiting(); })) << "no reconnection";
    EXPECT_TRUE(MovesOn(t, 0.5, 10.0)) << "the play made while waiting is not heard";
}

}  // namespace
}  // namespace velnoria::engine
