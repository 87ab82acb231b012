// End-to-end harness: a virtual display (Xvfb) with a window manager, a
// private PulseAudio server whose default sink is a null sink, a private
// session bus, the real
// velnoria program started in a folder of its own, xdotool to drive it as a
// person does, and parec to record what it plays. Everything started here is
// stopped here, also when a test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velnoria::e2e {

using Clock = std::chrono::steady_clock;

// A child process, killed (and reaped) when the object goes away.
class Process {
public:
    Process() = default;
    // Standard output goes to `stdoutPath`, or with the standard error to
    // `logPath` when none is given. The process starts in `workDir`, or in
    // this one when none is given.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& logPath, const std::string& stdoutPath = "", const std::string& workDir = "");
    // Standard output goes to the open descriptor `stdoutFd`.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& logPath, int stdoutFd);
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;

    bool Running();
    // Waits up to `timeout` for the process to end; its exit status, or
    // nothing if it is still running.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Stop();
    // Sends `signal` to the process (and its group) and waits for its end.
    void Kill(int signal);
    pid_t Pid() const { return pid_; }

private:
    void Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& logPath, const std::string& stdoutPath, int stdoutFd,
               const std::string& workDir = "");

    pid_t pid_ = -1;
    std::optional<int> status_;
};

class Desktop {
public:
    // Starts Xvfb, a window manager, the sound server and a session bus
    // (DBUS_SESSION_BUS_ADDRESS of Env(); it starts no services of its own).
    // The user's runtime folder (XDG_RUNTIME_DIR) is a folder of its own.
    // Throws std::runtime_error when one of them does not come up. The sound
    // server and its null sink run at `rate`; with 0 the server keeps the
    // rate it has by default (PulseAudio's 44.1 kHz, PipeWire's 48 kHz) and
    // the null sink runs at 44.1 kHz.
    explicit Desktop(int rate = 0);
    ~Desktop();

    // The null sink's rate.
    int Rate() const { return rate_ > 0 ? rate_ : 44100; }

    const std::map<std::string, std::string>& Env() const { return env_; }
    const testsupport::TempDir& Dir() const { return dir_; }

    // Runs a command to its end with the desktop's environment; its stdout.
    std::string Run(const std::vector<std::string>& argv, int* exitStatus = nullptr) const;

    // The sound server ends as in a crash (SIGKILL), its clients' connections
    // and recordings with it.
    void KillSoundServer();
    // Starts the sound server, as at the start (the null sink its default);
    // throws std::runtime_error when it does not come up.
    void StartSoundServer();
    // With VELNORIA_E2E_SOUND_SERVER=pipewire the sound server is a PipeWire
    // session (pipewire, wireplumber, pipewire-pulse), as on Debian 12's
    // desktop; otherwise PulseAudio.
    static bool OnPipeWire();

private:
    testsupport::TempDir dir_;
    int rate_;
    std::map<std::string, std::string> env_;
    Process xvfb_, wm_, bus_, pipewire_, manager_, pulse_;
};

// Records the null sink's monitor (stereo, at the desktop's rate), or another
// source, from construction on.
// The recording is read as it arrives, and each block's arrival time dates
// the recording: Start() is within a few milliseconds (the sound server's
// block, `latencyMs` or less) of when its first frame was played.
class Recorder {
public:
    explicit Recorder(const Desktop& desktop, int latencyMs = 10, const std::string& source = "vnull.monitor");
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // The moment the first recorded frame was played.
    Clock::time_point Start() const;
    // Stops recording and returns the interleaved stereo samples.
    std::vector<float> Finish();
    // Seconds from the recording's start to `t`.
    double SecondsAt(Clock::time_point t) const { return std::chrono::duration<double>(t - Start()).count(); }
    int Rate() const { return rate_; }

    // Waiting for the recording (each gives up after `timeout`, and reads the
    // sound as a frame whose level on either side is above `level`):
    // until it holds what was played up to `t`; false on time-out.
    bool WaitUntilRecorded(Clock::time_point t, std::chrono::milliseconds timeout);
    // For the first sound played after `from`: the moment it was played.
    std::optional<Clock::time_point> WaitForSound(Clock::time_point from, std::chrono::milliseconds timeout,
                                                  float level = 0.02f);
    // For `quiet` of silence after `from`: the moment it began.
    std::optional<Clock::time_point> WaitForSilence(Clock::time_point from, std::chrono::milliseconds quiet,
                                                    std::chrono::milliseconds timeout, float level = 0.02f);

private:
    void Read();
    void Stop();
    // With `mutex_` held: frames recorded, the frame played at `t`, the
    // moment frame `f` was played, and whether frame `f` is louder than `level`.
    std::size_t FramesHeld() const { return bytes_.size() / 4; }
    std::size_t FrameAt(Clock::time_point t) const;
    Clock::time_point TimeOf(std::size_t frame) const;
    bool Loud(std::size_t frame, float level) const;

    int rate_;
    Process parec_;
    int pipe_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<char> bytes_;
    bool ended_ = false;
    Clock::time_point start_;
};

// The velnoria program, copied into a folder of its own so that its
// settings file lives there.
class Program {
public:
    explicit Program(const Desktop& desktop);
    ~Program();

    const std::string& Folder() const { return folder_; }
    std::string SettingsPath() const { return folder_ + "/velnoria.ini"; }

    // Starts the program with `args`, in the folder `workDir` (empty: the
    // test's own); `env` adds to or overrides the desktop's environment.
    void Start(const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {},
               const std::string& workDir = "");
    // Runs one more copy of the program with `args` in `workDir` and waits up
    // to 20 s for its end; what it wrote (standard output and error). Its exit
    // status goes to `exitStatus` (-1 when it had not ended).
    std::string RunCopy(const std::vector<std::string>& args, const std::string& workDir, int* exitStatus,
                        const std::map<std::string, std::string>& env = {}) const;
    // Waits for the main window; its X window id.
    // Both look for the window every `step`.
    std::string WaitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(15),
                              std::chrono::milliseconds step = std::chrono::milliseconds(100));
    // Waits until the program's sound output is open at the sound server,
    // which the start-up sequence does; false after `timeout`.
    bool WaitForOutput(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits until the sound server holds the program's output paused
    // (`paused`) or running; false after `timeout`.
    bool WaitForOutputPaused(bool paused, std::chrono::milliseconds timeout);
    // Waits for a window other than `window` to become the active one (a
    // dialog it opens, which then has the keyboard); its id.
    std::optional<std::string> WaitForActiveOtherThan(const std::string& window, std::chrono::milliseconds timeout);
    // Waits for a window titled exactly `title` (a message box, the dialog).
    std::optional<std::string> WaitForTitle(const std::string& title, std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds step = std::chrono::milliseconds(100));
    // Makes `window` the active window (an empty id: leaves the focus as it is,
    // as a modal dialog holds it).
    void Activate(const std::string& window);
    // The height of `window` in pixels as the window manager has it; 0 when
    // it cannot be read.
    int Height(const std::string& window) const;
    // Where `window` is on the screen with its window manager's frame (its
    // title bar included): left, top, width, height in pixels; nothing when
    // it cannot be read.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
        int bottom() const { return y + height; }
    };
    std::optional<Rect> Framed(const std::string& window) const;
    // Clicks at a point of the window's client area (pixels).
    void Click(const std::string& window, int x, int y);
    // Keys and text go to `window` once it is active, or to whatever has the
    // focus when `window` is empty.
    void Key(const std::string& window, const std::string& key);
    void Type(const std::string& window, const std::string& text);
    // The text of a message box, read off the screen (OCR).
    std::string BoxText(const std::string& box);
    std::optional<int> Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
    bool Running() { return process_.Running(); }
    pid_t Pid() const { return process_.Pid(); }
    // What the program has written to its standard error (and output) since
    // the last Start(); every run appends to one file in the desktop's folder.
    std::string Log() const;

private:
    const Desktop& desktop_;
    std::string folder_;
    Process process_;
    std::uintmax_t logFrom_ = 0;
};

}  // namespace velnoria::e2e
