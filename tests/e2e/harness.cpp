/*
 * Runs the built program on a private virtual desktop and records what it plays. A Desktop starts
 * the X server, a window manager, a session bus and a sound server in that order, and holds the
 * environment that leads every other child to them. Each child is a Process, the leader of its own
 * process group. A Recorder reads raw sound from parec on a thread and estimates when its first
 * frame was captured, so that its waits can turn clock times into frames and back. A Program runs
 * a copy of the binary and is driven through xdotool, with its state read from the output of
 * command-line tools.
 */
#include "tests/e2e/harness.h"

#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velnoria::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The map keeps one entry for each name, so a value in `extra` replaces the inherited one instead
// of standing beside it.
std::vector<std::string> MergedEnv(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        // The split is at the first '=', so a value such as "unix:path=/x" keeps its own. An entry
        // with no '=' is dropped.
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

using testsupport::OnPath;

// Tests once more after the deadline, so a condition that came true during the last sleep still
// counts and a zero timeout still means one test. A running `pred` is not cut short, so the whole
// wait can exceed `timeout` by the length of one call.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step = 20ms) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

}  // namespace

// ---------------------------------------------------------------- Process

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& logPath, const std::string& stdoutPath, const std::string& workDir) {
    Spawn(argv, env, logPath, stdoutPath, -1, workDir);
}

// The child gets a duplicate of `stdoutFd`; the caller still owns the descriptor and has to close
// it.
Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& logPath, int stdoutFd) {
    Spawn(argv, env, logPath, "", stdoutFd);
}

// Standard input is empty and standard error is appended to `logPath`. Standard output goes to
// `stdoutFd` if that is 0 or more, else to `stdoutPath`, truncated first, else into the log with
// standard error. Throws when the program cannot be started.
void Process::Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& logPath, const std::string& stdoutPath, int stdoutFd,
                    const std::string& workDir) {
    // These vectors hold bare pointers into `argv` and `envStrings`, which therefore have to stay
    // alive and unchanged until posix_spawnp returns. Both lists must end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> envStrings = MergedEnv(env);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The child carries these actions out in the order they are added. The directory change comes
    // first, so relative log and output paths are taken from `workDir`; standard error is opened
    // before standard output because the latter may be a copy of it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (stdoutFd >= 0) {
        // The duplicate does not inherit close-on-exec, so a pipe made with O_CLOEXEC reaches the
        // child as its standard output and nothing else.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    } else if (stdoutPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own, so that Stop() ends its children too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why the kill calls
    // below can address the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and need not set errno. After a failure the pid
    // it was given has no defined value.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

Process::~Process() { Stop(); }

// The source gives up its pid, so its destructor signals nothing and the child has a single owner.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

// Ends the child held so far before taking over the other. In an assignment from a new Process,
// the new child has already been spawned by then, so both run for a moment.
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

// Polls through Wait, so a child found to have ended is also reaped here and its status kept.
bool Process::Running() { return pid_ > 0 && !Wait(0ms).has_value(); }

// Gives the exit code, or 128 plus the signal number: a child ended by SIGTERM (15) yields 143. A
// child can be reaped only once, so the status is kept for later calls. Empty means the time ran
// out or there is no child.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto until = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void Process::Kill(int signal) {
    // Once the child has been reaped its pid may belong to another process, so no signal may be
    // sent after that.
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, signal);
    Wait(5s);
}

// Asks the group to end, and forces it if the leader is still there after three seconds. Repeated
// calls are harmless, since a known status returns at once.
void Process::Stop() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGTERM);
    if (!Wait(3s)) {
        ::kill(-pid_, SIGKILL);
        Wait(3s);
    }
}

// ---------------------------------------------------------------- Desktop

Desktop::Desktop(int rate) : rate_(rate) {
    // Checked before anything is started, so a missing tool is reported by name instead of as a
    // wait that runs out.
    for (const char* tool :
         {"Xvfb", "xdotool", "xprop", "xwininfo", "pulseaudio", "pactl", "parec", "import", "tesseract", "dbus-daemon"})
        if (!OnPath(tool)) throw std::runtime_error(std::string(tool) + " is missing (tools/setup.sh --test)");
    // Takes the first display number with neither a socket nor a lock file. If only the lock of
    // display 90 exists, 91 is tried next.
    int display = 90;
    for (; display < 400; ++display) {
        const std::string n = std::to_string(display);
        if (!Exists("/tmp/.X11-unix/X" + n) && !Exists("/tmp/.X" + n + "-lock")) break;
    }
    const std::string disp = ":" + std::to_string(display);
    const std::string run = dir_.File("run"), home = dir_.File("home");
    fs::create_directories(run);
    fs::create_directories(home);
    // The XDG base directory specification requires a runtime directory that only its owner can
    // access, mode 0700.
    fs::permissions(run, fs::perms::owner_all);
    // The configuration has to be on disk before the server starts. Files for both kinds of server
    // are written, whichever one is then run.
    if (rate_ > 0) {
        // The sound server's own rate, which a client asking the server is told.
        fs::create_directories(home + "/.config/pulse");
        std::ofstream(home + "/.config/pulse/daemon.conf")
            << "default-sample-rate = " << rate_ << "\nalternate-sample-rate = " << rate_ << "\n";
        fs::create_directories(home + "/.config/pipewire/pipewire.conf.d");
        std::ofstream(home + "/.config/pipewire/pipewire.conf.d/rate.conf")
            << "context.properties = { default.clock.rate = " << rate_ << " }\n";
    }
    const std::string bus = run + "/bus";
    // These override what the test inherited, so the children use this desktop's display, bus,
    // home and sound server rather than the user's. The C locale keeps tool output untranslated,
    // which the text searches below depend on.
    env_ = {{"DISPLAY", disp},
            {"XDG_RUNTIME_DIR", run},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus},
            {"HOME", home},
            {"PULSE_RUNTIME_PATH", run + "/pulse"},
            {"PULSE_SERVER", "unix:" + run + "/pulse/native"},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", "C.UTF-8"}};

    // By default an X server resets when its last client leaves; -noreset prevents that, as Run's
    // short-lived tools come and go.
    xvfb_ = Process({"Xvfb", disp, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, env_,
                    dir_.File("xvfb.log"));
    if (!WaitUntil([&] { return Exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
        throw std::runtime_error("Xvfb did not start");
    // Without openbox on the path the desktop goes on with no window manager.
    if (OnPath("openbox")) {
        wm_ = Process({"openbox", "--sm-disable"}, env_, dir_.File("wm.log"));
        // A window manager that has taken over the display names itself on
        // the root window.
        const auto managed = [&] {
            return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        };
        if (!WaitUntil(managed, 10s, 50ms)) throw std::runtime_error("openbox did not start");
    }
    // A session bus of its own, which activates no services: nothing but
    // what a test starts is on it. It comes before the sound server, whose
    // PipeWire session manager looks for it.
    const std::string config = dir_.File("bus.conf");
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << bus
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the direct child, so its pid is the one that Stop signals.
    bus_ = Process({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, env_, dir_.File("bus.log"));
    if (!WaitUntil([&] { return Exists(bus); }, 10s)) throw std::runtime_error("the session bus did not start");

    StartSoundServer();
}

bool Desktop::OnPipeWire() {
    const char* server = std::getenv("VELNORIA_E2E_SOUND_SERVER");
    return server && std::string(server) == "pipewire";
}

// Either way the result is a null sink named vnull. PulseAudio loads it from its command line; on
// PipeWire it is added through pactl once the PulseAudio service answers.
void Desktop::StartSoundServer() {
    const bool pipewire = OnPipeWire();
    if (pipewire) {
        for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse"})
            if (!OnPath(tool)) throw std::runtime_error(std::string(tool) + " is missing (tools/setup.sh --bench)");
        // As a desktop runs it: the graph, its session manager, and its
        // PulseAudio service, where the program and pactl connect.
        pipewire_ = Process({"pipewire"}, env_, dir_.File("pipewire.log"));
        manager_ = Process({"wireplumber"}, env_, dir_.File("wireplumber.log"));
        pulse_ = Process({"pipewire-pulse"}, env_, dir_.File("pulse.log"));
    } else {
        // -n skips the default start-up script, so only the modules named here are requested. The
        // idle time of -1 keeps the server up while no client is connected.
        pulse_ =
            Process({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "--log-target=stderr", "-L", "module-null-sink sink_name=vnull rate=" + std::to_string(Rate()),
                     "-L", "module-native-protocol-unix"},
                    env_, dir_.File("pulse.log"));
    }
    int status = 1;
    // A successful pactl call shows that the server answers requests, which the mere presence of
    // its socket would not.
    if (!WaitUntil(
            [&] {
                Run({"pactl", "info"}, &status);
                return status == 0;
            },
            10s, 100ms))
        throw std::runtime_error("the sound server did not start");
    if (!pipewire) return;
    // The null sink, made the default once the session manager has the
    // graph going.
    Run({"pactl", "load-module", "module-null-sink", "sink_name=vnull", "rate=" + std::to_string(Rate())}, &status);
    // The default is set again on each try and then read back, so a request that had no effect yet
    // is repeated.
    if (status != 0 || !WaitUntil(
                           [&] {
                               Run({"pactl", "set-default-sink", "vnull"});
                               return Run({"pactl", "get-default-sink"}).find("vnull") != std::string::npos;
                           },
                           30s, 100ms))
        throw std::runtime_error("no null sink on PipeWire: " + Run({"pactl", "list", "short", "sinks"}) + "default " +
                                 Run({"pactl", "get-default-sink"}) + "wireplumber " +
                                 (manager_.Running() ? "running" : "ended"));
}

// SIGKILL leaves the servers no chance to say goodbye to their clients. Under PulseAudio only the
// first of the three was started, and Kill passes over the others.
void Desktop::KillSoundServer() {
    pulse_.Kill(SIGKILL);
    manager_.Kill(SIGKILL);
    pipewire_.Kill(SIGKILL);
}

// Clients end before the servers they use, with the X server last. If the constructor throws, this
// does not run, and the members' own destructors end whatever was started.
Desktop::~Desktop() {
    pulse_.Stop();
    manager_.Stop();
    pipewire_.Stop();
    bus_.Stop();
    wm_.Stop();
    xvfb_.Stop();
}

// Output is collected through a file that each call truncates, so calls on one Desktop must not
// overlap. After 20 seconds the status becomes -1 and the text is whatever had been written; the
// Process destructor then ends the command.
std::string Desktop::Run(const std::vector<std::string>& argv, int* exitStatus) const {
    const std::string out = dir_.File("run.out");
    Process p(argv, env_, dir_.File("run.log"), out);
    const auto st = p.Wait(20s);
    if (exitStatus) *exitStatus = st.value_or(-1);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------- Recorder

Recorder::Recorder(const Desktop& desktop, int latencyMs, const std::string& source) : rate_(desktop.Rate()) {
    // Returns only once the first bytes have arrived, so `start_` is already set when a caller
    // begins to use the recording.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the recording");
    pipe_ = fds[0];
    parec_ = Process({"parec", "-d", source, "--rate=" + std::to_string(rate_), "--channels=2", "--format=s16le",
                      "--latency-msec=" + std::to_string(latencyMs), "--raw"},
                     desktop.Env(), desktop.Dir().File("parec.log"), fds[1]);
    ::close(fds[1]);
    // This process has closed its copy of the write end by now, so the reader sees the end of the
    // stream as soon as parec is gone.
    reader_ = std::thread([this] { Read(); });
    bool started = false;
    {
        std::unique_lock lock(mutex_);
        started = arrived_.wait_for(lock, 5s, [&] { return !bytes_.empty() || ended_; }) && !bytes_.empty();
    }
    if (!started) {
        // A throwing constructor skips its own destructor, and destroying a thread that is still
        // joinable would terminate the test program.
        Stop();
        throw std::runtime_error("the recording did not start");
    }
}

// Every block read puts an upper bound on when the recording's first frame
// was captured: no later than the block's arrival, less the frames up to its
// end. Delivery only ever adds delay, so the lowest bound is the closest.
void Recorder::Read() {
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_, block, sizeof block);
        // Taken before the lock, so that waiting for the mutex does not make the block look later
        // than it was.
        const Clock::time_point arrival = Clock::now();
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            arrived_.notify_all();
            return;
        }
        bytes_.insert(bytes_.end(), block, block + n);
        // A frame is four bytes, two channels of 16 bits. At 44100 Hz, 176400 bytes are 44100
        // frames, or one second.
        const auto held = std::chrono::microseconds(static_cast<long>(bytes_.size() / 4 * 1e6 / rate_));
        // The first block sets the estimate and later ones can only lower it. A block at 10.100 s
        // with 0.050 s held gives 10.050; the next at 10.140 s with 0.100 s held gives 10.040,
        // which replaces it.
        if (bytes_.size() == static_cast<std::size_t>(n) || arrival - held < start_) start_ = arrival - held;
        arrived_.notify_all();
    }
}

Recorder::~Recorder() { Stop(); }

// The order matters: ending parec closes the pipe's write end, which lets the reader leave its
// loop and be joined, and only then may the descriptor it reads be closed. A second call finds
// nothing left to do.
void Recorder::Stop() {
    parec_.Stop();
    if (reader_.joinable()) reader_.join();
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
}

Clock::time_point Recorder::Start() const {
    std::lock_guard lock(mutex_);
    return start_;
}

// The waits below call this with `mutex_` held, as the reader may still move `start_`. Times
// before the recording map to frame 0; half a second in, at 44100 Hz, is frame 22050.
std::size_t Recorder::FrameAt(Clock::time_point t) const {
    if (t <= start_) return 0;
    // To the nearest frame, so that FrameAt(TimeOf(f)) is f again.
    return static_cast<std::size_t>(std::llround(std::chrono::duration<double>(t - start_).count() * rate_));
}

Clock::time_point Recorder::TimeOf(std::size_t frame) const {
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / double(rate_)));
}

// One channel above the level is enough. At 0.02 the smallest loud sample is 656, since 0.02 *
// 32768 is 655.36. The frame must already be held completely.
bool Recorder::Loud(std::size_t frame, float level) const {
    for (int side = 0; side < 2; ++side) {
        std::int16_t v;
        std::memcpy(&v, &bytes_[frame * 4 + static_cast<std::size_t>(side) * 2], 2);
        if (std::abs(static_cast<float>(v) / 32768.0f) > level) return true;
    }
    return false;
}

// `t` may lie in the future. Its frame is worked out anew at each wake-up because `start_` can
// still move. If the recording has ended the answer is false, even when the frame is there.
bool Recorder::WaitUntilRecorded(Clock::time_point t, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return FramesHeld() > FrameAt(t) || ended_; }) && !ended_;
}

std::optional<Clock::time_point> Recorder::WaitForSound(Clock::time_point from, std::chrono::milliseconds timeout,
                                                        float level) {
    std::unique_lock lock(mutex_);
    // `f` lives outside the predicate, so each wake-up goes on where the last one stopped and no
    // frame is examined twice.
    std::size_t f = FrameAt(from);
    std::optional<Clock::time_point> heard;
    arrived_.wait_for(lock, timeout, [&] {
        for (; f < FramesHeld(); ++f) {
            if (Loud(f, level)) {
                heard = TimeOf(f);
                return true;
            }
        }
        return ended_;
    });
    return heard;
}

// Returns the time the quiet stretch began, not when it had lasted long enough. The stretch may
// begin at `from` itself if nothing is heard there.
std::optional<Clock::time_point> Recorder::WaitForSilence(Clock::time_point from, std::chrono::milliseconds quiet,
                                                          std::chrono::milliseconds timeout, float level) {
    const auto quietFrames = static_cast<std::size_t>(quiet.count() * rate_ / 1000);
    std::unique_lock lock(mutex_);
    std::size_t f = FrameAt(from), silentFrom = f;
    std::optional<Clock::time_point> began;
    arrived_.wait_for(lock, timeout, [&] {
        for (; f < FramesHeld(); ++f) {
            // A loud frame moves the start of the stretch to the frame after it. With three quiet
            // frames wanted and the last loud one at 10, the stretch starts at 11 and is complete
            // at frame 13, as 13 + 1 - 11 is 3.
            if (Loud(f, level)) silentFrom = f + 1;
            if (f + 1 - silentFrom >= quietFrames) {
                began = TimeOf(silentFrom);
                return true;
            }
        }
        return ended_;
    });
    return began;
}

// Stopping first joins the reader, so the bytes can be read here without the lock. The result is
// interleaved left and right samples from -1 up to just below 1.
std::vector<float> Recorder::Finish() {
    Stop();
    std::vector<float> out(bytes_.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, &bytes_[i * 2], 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    // The stream can be cut in the middle of a frame; a lone left sample is dropped so that the
    // two channels stay paired.
    if (out.size() % 2) out.pop_back();
    return out;
}

// ---------------------------------------------------------------- Program

Program::Program(const Desktop& desktop) : desktop_(desktop), folder_(desktop.Dir().File("program")) {
    // Both calls accept a folder and a copy left by an earlier Program on the same Desktop.
    fs::create_directories(folder_);
    fs::copy_file(VELNORIA_PROGRAM, folder_ + "/velnoria", fs::copy_options::overwrite_existing);
}

Program::~Program() { process_.Stop(); }

void Program::Start(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                    const std::string& workDir) {
    std::map<std::string, std::string> all = desktop_.Env();
    for (const auto& [k, v] : env) all[k] = v;
    const std::string log = desktop_.Dir().File("program.log");
    std::error_code error;
    // The log is appended to across runs. Its size before the start marks where this run's part
    // begins, and Log reads from there; a file that does not exist yet counts as 0.
    const std::uintmax_t size = fs::file_size(log, error);
    logFrom_ = error ? 0 : size;
    std::vector<std::string> argv = {folder_ + "/velnoria"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = Process(argv, all, log, "", workDir);
}

std::string Program::Log() const {
    std::ifstream in(desktop_.Dir().File("program.log"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logFrom_));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a second instance beside the one in `process_` and returns its standard output and error
// together. On a timeout of 20 seconds the status is -1.
std::string Program::RunCopy(const std::vector<std::string>& args, const std::string& workDir, int* exitStatus,
                             const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> all = desktop_.Env();
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> argv = {folder_ + "/velnoria"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = desktop_.Dir().File("copy.out");
    Process copy(argv, all, out, "", workDir);
    const std::optional<int> status = copy.Wait(20s);
    if (exitStatus) *exitStatus = status.value_or(-1);
    // Ends a copy that outlasted the wait, so the output is no longer growing when it is read. The
    // file is removed afterwards because the next copy would append to it.
    copy.Stop();
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    std::filesystem::remove(out);
    return s.str();
}

// Counts a stream from any client, which suffices because the desktop has a sound server of its
// own.
bool Program::WaitForOutput(std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            int status = 1;
            const std::string streams = desktop_.Run({"pactl", "list", "short", "sink-inputs"}, &status);
            return status == 0 && !streams.empty();
        },
        timeout, 50ms);
}

bool Program::WaitForOutputPaused(bool paused, std::chrono::milliseconds timeout) {
    // PulseAudio calls a paused stream corked. With no stream at all neither text is found, so
    // waiting for "not paused" also requires that a stream exists.
    const std::string want = paused ? "Corked: yes" : "Corked: no";
    return WaitUntil(
        [&] {
            int status = 1;
            const std::string streams = desktop_.Run({"pactl", "list", "sink-inputs"}, &status);
            return status == 0 && streams.find(want) != std::string::npos;
        },
        timeout, 50ms);
}

std::optional<std::string> Program::WaitForActiveOtherThan(const std::string& window,
                                                           std::chrono::milliseconds timeout) {
    std::string active;
    const bool changed = WaitUntil(
        [&] {
            const std::string out = desktop_.Run({"xdotool", "getactivewindow"});
            active = out.substr(0, out.find('\n'));
            // No answer does not count as a change, since for a moment there may be no active
            // window.
            return !active.empty() && active != window;
        },
        timeout, 50ms);
    if (!changed) return std::nullopt;
    return active;
}

// xdotool reads the title as a regular expression, so special characters in it must be escaped by
// the caller. The anchors demand the whole title, and the first of several matches is returned.
std::optional<std::string> Program::WaitForTitle(const std::string& title, std::chrono::milliseconds timeout,
                                                 std::chrono::milliseconds step) {
    std::string id;
    WaitUntil(
        [&] {
            const std::string out = desktop_.Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        },
        timeout, step);
    if (id.empty()) return std::nullopt;
    return id;
}

std::string Program::WaitForWindow(std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
    auto id = WaitForTitle("velnoriav1\\.2", timeout, step);
    if (!id) throw std::runtime_error("the window did not appear");
    return *id;
}

int Program::Height(const std::string& window) const {
    const std::string g = desktop_.Run({"xdotool", "getwindowgeometry", window});
    const std::size_t at = g.find("Geometry: ");
    // From "Geometry: 350x120" this reads the number after the x, 120. The result is 0 if the
    // window could not be queried.
    return at == std::string::npos ? 0 : std::atoi(g.c_str() + g.find('x', at) + 1);
}

std::optional<Program::Rect> Program::Framed(const std::string& window) const {
    // xwininfo's absolute place of the client area (xdotool's is off by the
    // frame under a window manager that reparents).
    const std::string g = desktop_.Run({"xwininfo", "-id", window});
    Rect r;
    const auto field = [&](const char* name, int& value) {
        const std::size_t at = g.find(name);
        return at != std::string::npos && std::sscanf(g.c_str() + at + std::strlen(name), "%d", &value) == 1;
    };
    if (!field("Absolute upper-left X:", r.x) || !field("Absolute upper-left Y:", r.y) || !field("Width:", r.width) ||
        !field("Height:", r.height)) {
        return std::nullopt;
    }
    // The frame's extents: left, right, top, bottom.
    const std::string e = desktop_.Run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::size_t eq = e.find('=');
    if (eq == std::string::npos ||
        std::sscanf(e.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4) {
        return std::nullopt;
    }
    // A client area at 101,124 of 400x300 with extents 1, 1, 24, 1 gives a frame at 100,100 of
    // 402x325.
    return Rect{r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

// The position is relative to the window's own corner. The window is raised first so that nothing
// covers the point.
void Program::Click(const std::string& window, int x, int y) {
    Activate(window);
    desktop_.Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

// An empty id leaves the focus where it is, for keys meant for a dialog that already has it.
// --sync waits until the window is active, so input sent next does not go to the previous one.
void Program::Activate(const std::string& window) {
    if (!window.empty()) desktop_.Run({"xdotool", "windowactivate", "--sync", window});
}

// The key goes to whichever window has the focus, not to `window` directly, hence the activation
// before it.
void Program::Key(const std::string& window, const std::string& key) {
    Activate(window);
    desktop_.Run({"xdotool", "key", "--clearmodifiers", key});
}

void Program::Type(const std::string& window, const std::string& text) {
    Activate(window);
    desktop_.Run({"xdotool", "type", "--delay", "5", text});
}

std::string Program::BoxText(const std::string& box) {
    // Read off the screen: a picture of the box, enlarged, through OCR.
    const std::string shot = desktop_.Dir().File("box.png"), big = desktop_.Dir().File("box-big.png");
    // Text on screen is small for OCR, so it is enlarged threefold. Both languages are loaded
    // because the boxes mix English and Japanese; the spacing of the result is not reliable.
    desktop_.Run({"import", "-window", box, shot});
    desktop_.Run({"convert", shot, "-resize", "300%", big});
    return desktop_.Run({"tesseract", big, "-", "-l", "eng+jpn"});
}

}  // namespace velnoria::e2e
