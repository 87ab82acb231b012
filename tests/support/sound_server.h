// A PulseAudio server of a test's own: a null sink ("vnull", 44.1 kHz or the
// rate asked for, which is also the server's own rate) on a socket in a
// scratch folder, asking for no real time of its own and with
// nothing of the test's session in its environment. It can be killed (as in
// a crash) and started again on the same socket.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace velnoria::testsupport {

// Whether `tool` is an executable in a folder of PATH.
bool OnPath(const std::string& tool);

class SoundServer {
public:
    explicit SoundServer(int rate = 44100);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts it; true once its socket takes connections (within 10 s).
    bool Start();
    // Ends it with `signal` (SIGKILL: as a crash) and waits until it is gone.
    void Kill(int signal);
    // Stops it as a hung process is stopped (SIGSTOP), or lets it go on
    // (SIGCONT): stopped, it still takes connections, and answers none.
    void Hang(bool hung);
    // The address for PULSE_SERVER.
    std::string Address() const { return "unix:" + socket_; }
    // Runs pactl with `args` against this server; its output.
    std::string Pactl(const std::string& args) const;

private:
    bool Connects() const;

    const int rate_;
    TempDir dir_;
    std::string run_, socket_;
    pid_t pid_ = -1;
};

}  // namespace velnoria::testsupport
