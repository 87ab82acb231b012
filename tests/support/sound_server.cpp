/*
 * Runs a PulseAudio daemon as a child process and talks to it through a Unix socket. The
 * constructor only lays out the folders and the configuration; Start spawns the child and polls
 * the socket with Connects, and Hang and Kill then signal the process held in pid_. A pid_ of -1
 * means there is no child, which turns both into no-ops.
 */
#include "tests/support/sound_server.h"

#include <fcntl.h>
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
#include <fstream>
#include <thread>
#include <vector>

namespace velnoria::testsupport {

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    // An entry ends at the next colon or at the end of the string. "/usr/bin:/bin" gives 0-8, then
    // 9-13, and at = 14 ends the loop. Empty entries are skipped.
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at && access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

SoundServer::SoundServer(int rate) : rate_(rate) {
    run_ = dir_.File("run");
    std::filesystem::create_directories(run_);
    std::filesystem::create_directories(dir_.File("home/.config/pulse"));
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
    socket_ = run_ + "/pulse/native";
    // The server's own rate: what a client asking the server is told.
    std::ofstream conf(dir_.File("home/.config/pulse/daemon.conf"));
    // With both rates equal, the daemon has no second rate to switch to for a stream.
    conf << "default-sample-rate = " << rate_ << "\n"
         << "alternate-sample-rate = " << rate_ << "\n";
}

// This body runs before the members are destroyed, so the server has exited by the time dir_
// removes its folder.
SoundServer::~SoundServer() { Kill(SIGTERM); }

bool SoundServer::Start() {
    // This list replaces the inherited environment. HOME leads the daemon to the daemon.conf
    // written above, and PULSE_RUNTIME_PATH puts its socket where socket_ expects it.
    std::vector<std::string> env = {"HOME=" + dir_.File("home"), "XDG_CONFIG_HOME=" + dir_.File("home/.config"),
                                    "XDG_RUNTIME_DIR=" + run_, "PULSE_RUNTIME_PATH=" + run_ + "/pulse",
                                    std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")};
    // Without daemonizing, the spawned pid is the server itself, which Kill relies on. -n skips
    // the default startup script, so only the two modules named here are loaded at startup, and
    // the idle time of -1 keeps the server up without clients.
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
                                     "module-null-sink sink_name=vnull rate=" + std::to_string(rate_),
                                     "-L",
                                     "module-native-protocol-unix"};
    // These arrays point into args and env, which must stay unchanged until the spawn; each ends
    // in a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = dir_.File("pulse.log");
    // Appending keeps the output of an earlier run after a restart. Stdout is opened first because
    // stderr is then duplicated from it.
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // A failed spawn leaves -1, so the wait below is skipped and Start returns false at once.
    if (posix_spawnp(&pid_, "pulseaudio", &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
        if (Connects()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void SoundServer::Kill(int signal) {
    if (pid_ <= 0) return;
    // A stopped process would leave SIGTERM pending, and the waitpid below would block.
    kill(pid_, SIGCONT);  // a hung one too
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SoundServer::Hang(bool hung) {
    if (pid_ > 0) kill(pid_, hung ? SIGSTOP : SIGCONT);
}

std::string SoundServer::Pactl(const std::string& args) const {
    // The shell splits `args` into words; errors are dropped, so a failed call may give an empty
    // string.
    const std::string command = "PULSE_SERVER=" + Address() + " pactl " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

bool SoundServer::Connects() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace velnoria::testsupport
