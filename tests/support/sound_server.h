// A PulseAudio server of a test's own: a null sink, a socket in a scratch
// folder, the rate it runs at chosen by the test (as a desktop's server runs
// at 48 kHz or 44.1 kHz). Started and stopped by the test; pactl talks to it.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace velnoria::testsupport {

class SoundServer {
public:
    // A server whose default sample spec and null sink run at `rate`.
    explicit SoundServer(int rate = 44100);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // True where pulseaudio and pactl can be run.
    static bool Available();
    // Starts it; true once its socket takes connections (within 10 s).
    bool Start();
    // Ends it with `signal` and waits until it is gone.
    void Kill(int signal);
    // Its address, for PULSE_SERVER.
    std::string Address() const { return "unix:" + socket_; }
    // Runs pactl against it; its output.
    std::string Pactl(const std::string& args) const;

private:
    bool Connects() const;

    const int rate_;
    TempDir dir_;
    std::string run_, socket_;
    pid_t pid_ = -1;
};

}  // namespace velnoria::testsupport
