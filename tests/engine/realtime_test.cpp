// Asking the desktop's real-time broker (RealtimeKit) for a real-time thread,
// against a stand-in broker on a bus of the test's own, which libdbus takes
// for the system bus (DBUS_SYSTEM_BUS_ADDRESS).
#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bass.h"
#include "engine/src/realtime.h"
#include "engine/testing.h"
#include "tests/support/audio_files.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace velnoria::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBroker = "org.freedesktop.RealtimeKit1";

// What the stand-in does with a request.
enum class Answer { Yes, No };

// A broker on the bus: answers the properties the real one has and records
// each request. It holds the broker's name from its construction to its end.
class StandInBroker {
public:
    StandInBroker(const std::string& address, std::int32_t maxPriority, std::int64_t maxRunUsec,
                  std::int32_t minNice = -15)
        : maxPriority_(maxPriority), maxRunUsec_(maxRunUsec), minNice_(minNice) {
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_connection_open_private(address.c_str(), &error);
        if (bus_ && !dbus_bus_register(bus_, &error)) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
            bus_ = nullptr;
        }
        dbus_error_free(&error);
        // The name is taken before the serving thread starts, so that no two
        // threads read the connection at once.
        if (bus_) {
            owned_ = Own();
            thread_ = std::thread([this] { Serve(); });
        }
    }
    ~StandInBroker() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) {
            // Given back by a call the bus answers, so that the name is free once
            // this returns: a closed connection alone frees it only when the bus
            // gets round to the hang-up, after a later broker may have asked.
            if (owned_) {
                DBusError error;
                dbus_error_init(&error);
                dbus_bus_release_name(bus_, kBroker, &error);
                dbus_error_free(&error);
            }
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
    }

    // Connected to the bus and the broker's name is ours.
    bool Serving() const { return bus_ != nullptr && owned_; }
    void SetAnswer(Answer a) { answer_ = a; }
    // Each answer goes out this long after its request came (requests are
    // still taken in as they come, and recorded at once).
    void SetDelay(std::chrono::milliseconds delay) { delayMs_ = static_cast<int>(delay.count()); }

    struct Request {
        std::string method;
        std::uint64_t thread = 0;
        std::int64_t priority = 0;  // a real-time priority, or a nice level
    };
    std::vector<Request> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    bool Own() {
        DBusError error;
        dbus_error_init(&error);
        const int r = dbus_bus_request_name(bus_, kBroker, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
        return r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    void Serve() {
        while (!stop_) {
            dbus_connection_read_write(bus_, 20);
            while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
                Handle(m);
                dbus_message_unref(m);
            }
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(late_, [&](const Late& l) {
                if (l.due > now) return false;
                dbus_connection_send(bus_, l.reply, nullptr);
                dbus_connection_flush(bus_);
                dbus_message_unref(l.reply);
                return true;
            });
        }
        for (const Late& l : late_) dbus_message_unref(l.reply);
    }
    void Handle(DBusMessage* m) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* name = nullptr;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            reply = dbus_message_new_method_return(m);
            DBusMessageIter it, variant;
            dbus_message_iter_init_append(reply, &it);
            if (name && std::string(name) == "MaxRealtimePriority") {
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &maxPriority_);
            } else if (name && std::string(name) == "MinNiceLevel") {
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &minNice_);
            } else {
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &maxRunUsec_);
            }
            dbus_message_iter_close_container(&it, &variant);
        } else if (dbus_message_is_method_call(m, kBroker, "MakeThreadRealtime") ||
                   dbus_message_is_method_call(m, kBroker, "MakeThreadHighPriority")) {
            Request r;
            r.method = dbus_message_get_member(m);
            dbus_uint64_t thread = 0;
            if (r.method == "MakeThreadRealtime") {
                dbus_uint32_t priority = 0;
                dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                      DBUS_TYPE_INVALID);
                r.priority = priority;
            } else {
                dbus_int32_t nice = 0;
                dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &nice, DBUS_TYPE_INVALID);
                r.priority = nice;
            }
            r.thread = thread;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            reply = answer_ == Answer::Yes
                        ? dbus_message_new_method_return(m)
                        : dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "not for you");
        } else {
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        }
        if (const int delay = delayMs_; delay > 0) {
            late_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), reply});
            return;
        }
        dbus_connection_send(bus_, reply, nullptr);
        dbus_connection_flush(bus_);
        dbus_message_unref(reply);
    }

    DBusConnection* bus_ = nullptr;
    const dbus_int32_t maxPriority_;
    const dbus_int64_t maxRunUsec_;
    const dbus_int32_t minNice_;
    std::atomic<Answer> answer_{Answer::Yes};
    std::atomic<int> delayMs_{0};
    struct Late {
        std::chrono::steady_clock::time_point due;
        DBusMessage* reply;
    };
    std::vector<Late> late_;  // the serving thread's
    std::atomic<bool> stop_{false};
    bool owned_ = false;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// One private bus for the whole suite: libdbus reads the system bus's address
// once per process.
class RealtimeBroker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        const std::string socket = dir_->File("bus");
        const std::string config = dir_->File("bus.conf");
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << socket
            << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        const std::string arg = "--config-file=" + config;
        // The daemon prints its address on fd 3 once it takes connections; the
        // socket file alone shows up before that.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ready[1], 3);
        char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>(arg.c_str()),
                        const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address=3"), nullptr};
        if (posix_spawnp(&daemon_, "dbus-daemon", &files, nullptr, argv, environ) != 0) daemon_ = -1;
        posix_spawn_file_actions_destroy(&files);
        close(ready[1]);
        std::string printed;
        char c = 0;
        pollfd wait{ready[0], POLLIN, 0};
        while (daemon_ > 0 && poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') printed += c;
        close(ready[0]);
        if (printed.empty()) {
            ADD_FAILURE() << "dbus-daemon did not say it was ready";
            return;
        }
        address_ = "unix:path=" + socket;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        delete dir_;
    }
    void SetUp() override {
        ASSERT_GT(daemon_, 0) << "dbus-daemon did not start";
        ASSERT_FALSE(address_.empty()) << "the test's bus did not come up";
    }

    static inline testsupport::TempDir* dir_ = nullptr;
    static inline pid_t daemon_ = -1;
    static inline std::string address_;
};

TEST_F(RealtimeBroker, AsksForThisThreadWithinTheBrokersLimits) {
    StandInBroker broker(address_, 7, 150000);
    ASSERT_TRUE(broker.Serving());
    const pid_t me = CurrentThreadId();
    EXPECT_TRUE(AskBrokerForRealtime(me, 15));
    const auto requests = broker.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].thread, static_cast<std::uint64_t>(me));
    EXPECT_EQ(requests[0].priority, 7) << "above the broker's highest priority";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_LE(limit.rlim_max, 150000u) << "the broker serves only a process whose real-time threads are capped";
    EXPECT_LE(limit.rlim_cur, limit.rlim_max);
}

TEST_F(RealtimeBroker, ARefusalOrNoBrokerIsNoRealtime) {
    {
        StandInBroker broker(address_, 20, 200000);
        ASSERT_TRUE(broker.Serving());
        broker.SetAnswer(Answer::No);
        EXPECT_FALSE(AskBrokerForRealtime(CurrentThreadId(), 15));
        EXPECT_EQ(broker.Requests().size(), 1u);
    }
    // The broker has left the bus: nobody answers.
    EXPECT_FALSE(AskBrokerForRealtime(CurrentThreadId(), 15));
    // Nonsense is not sent at all.
    StandInBroker broker(address_, 20, 200000);
    ASSERT_TRUE(broker.Serving());
    EXPECT_FALSE(AskBrokerForRealtime(0, 15));
    EXPECT_FALSE(AskBrokerForRealtime(CurrentThreadId(), 0));
    EXPECT_TRUE(broker.Requests().empty());
}

TEST_F(RealtimeBroker, AsksForAHigherNiceLevelWithinTheBrokersLimits) {
    StandInBroker broker(address_, 20, 200000, -5);
    ASSERT_TRUE(broker.Serving());
    const pid_t me = CurrentThreadId();
    EXPECT_TRUE(AskBrokerForHighPriority(me, -10));
    broker.SetAnswer(Answer::No);
    EXPECT_FALSE(AskBrokerForHighPriority(me, -3));
    // Nonsense is not sent at all.
    EXPECT_FALSE(AskBrokerForHighPriority(me, 0));
    EXPECT_FALSE(AskBrokerForHighPriority(0, -10));
    const auto requests = broker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "MakeThreadHighPriority");
    EXPECT_EQ(requests[0].thread, static_cast<std::uint64_t>(me));
    EXPECT_EQ(requests[0].priority, -5) << "below the broker's lowest nice level";
    EXPECT_EQ(requests[1].priority, -3);
}

// ---- The output's real-time request, against a broker slow to answer ----

using testsupport::OnPath;

// The output on the private sound server only, as for a desktop user without
// real-time rights of their own (the broker is the only way), for one test.
class OutputOnServer {
public:
    explicit OutputOnServer(const testsupport::SoundServer& server) {
        setenv("VELNORIA_OUTPUT", "pulse", 1);
        setenv("PULSE_SERVER", server.Address().c_str(), 1);
        setenv("VELNORIA_LOG_STRETCHER", "1", 1);
        IgnoreOwnRights(true);
    }
    ~OutputOnServer() {
        BASS_Free();
        IgnoreOwnRights(false);
        unsetenv("VELNORIA_LOG_STRETCHER");
        unsetenv("PULSE_SERVER");
        unsetenv("VELNORIA_OUTPUT");
    }
    OutputOnServer(const OutputOnServer&) = delete;
    OutputOnServer& operator=(const OutputOnServer&) = delete;
};

// The broker's request to make `thread` real-time, once it comes (null when
// none came within `seconds`).
std::optional<StandInBroker::Request> RealtimeRequest(StandInBroker& broker, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& r : broker.Requests())
            if (r.method == "MakeThreadRealtime") return r;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

std::string ThreadName(std::uint64_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A song that plays: its position moves within `seconds`. (A fresh null sink
// consumes nothing for its first two seconds, the latency it idled at.)
bool Plays(HSTREAM t, double seconds) {
    const QWORD from = BASS_ChannelGetPosition(t);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (BASS_ChannelGetPosition(t) != from) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

HSTREAM PlayTone(const testsupport::TempDir& dir) {
    const std::string song = dir.File("tone.wav");
    testsupport::WriteSine(song, testsupport::AudioFormat::Wav16, 440, 0.5, 5.0, 44100, 2);
    const HSTREAM source = BASS_StreamCreateFile(0, song.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
    BASS_ChannelPlay(t, 0);
    return t;
}

// Every answer of the broker comes later than libdbus waits for one (a
// second), so that asking it for real time takes three seconds, longer than
// the output gives the sound server to connect: the output opens at once all
// the same, on the sound server (not failing over to PortAudio), the song
// plays while the broker is still being asked, and the request for libpulse's
// client thread reaches the broker afterwards. It times out, and the thread
// stays at normal priority with the longer buffer.
TEST_F(RealtimeBroker, ASlowBrokerHoldsUpNeitherTheOpenNorTheSound) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::SoundServer server;
    ASSERT_TRUE(server.Start()) << "the sound server did not start";
    StandInBroker broker(address_, 20, 200000);
    ASSERT_TRUE(broker.Serving());
    broker.SetDelay(1200ms);
    testsupport::TempDir dir;
    ::testing::internal::CaptureStderr();
    {
        OutputOnServer output(server);
        const auto began = std::chrono::steady_clock::now();
        const BOOL opened = BASS_Init(-1, 44100, 0, nullptr, nullptr);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(opened) << "error " << BASS_ErrorGetCode();
        EXPECT_LT(took, 1s) << "the open waited for the broker";
        const HSTREAM t = PlayTone(dir);
        EXPECT_TRUE(Plays(t, 3.0)) << "no sound while the broker was being asked";
        const auto request = RealtimeRequest(broker, 8.0);
        ASSERT_TRUE(request.has_value()) << "the broker was never asked";
        EXPECT_EQ(ThreadName(request->thread), "threaded-ml") << "not libpulse's client thread";
        EXPECT_EQ(request->priority, 15);
        // The answer comes too late: libdbus gives up a second after asking.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(Plays(t, 1.0)) << "no sound after the broker's answer";
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("velnoria: output: sound server at 44100 Hz, normal-priority client thread, 100 ms buffer"),
              std::string::npos)
        << said;
}

// A broker that says yes at once: the client thread is real-time from then
// on and the server holds the shorter buffer, the song playing on throughout.
TEST_F(RealtimeBroker, ABrokersYesAfterTheOpenShortensTheServersBuffer) {
    if (!OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing (tools/setup.sh --test)";
    testsupport::SoundServer server;
    ASSERT_TRUE(server.Start()) << "the sound server did not start";
    StandInBroker broker(address_, 20, 200000);
    ASSERT_TRUE(broker.Serving());
    testsupport::TempDir dir;
    ::testing::internal::CaptureStderr();
    {
        OutputOnServer output(server);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << "error " << BASS_ErrorGetCode();
        const HSTREAM t = PlayTone(dir);
        const auto request = RealtimeRequest(broker, 5.0);
        ASSERT_TRUE(request.has_value()) << "the broker was never asked";
        EXPECT_EQ(ThreadName(request->thread), "threaded-ml");
        EXPECT_TRUE(Plays(t, 3.0));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Plays(t, 1.0)) << "no sound after the shorter buffer";
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find("velnoria: output: sound server at 44100 Hz, real-time (RealtimeKit) client thread, 60 ms buffer"),
        std::string::npos)
        << said;
}

// The nice level of each of this process's threads, by thread id.
std::map<pid_t, int> NiceLevels() {
    std::map<pid_t, int> levels;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(entry.path().filename().string());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0) levels[tid] = nice;
    }
    return levels;
}

// The render thread runs ahead of the machine's ordinary work, where the
// process may raise it (as root, or with RLIMIT_NICE); the others stay at the
// process's own level (which `nice` may have set), and
// VELNORIA_RENDER_PRIORITY=0 leaves it there too.
TEST(RenderThread, RunsAheadOfOrdinaryWorkUnlessToldNot) {
    {
        // Whether this process may raise a thread at all: tried on one of its own.
        bool allowed = false;
        std::thread probe([&] { allowed = setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), -1) == 0; });
        probe.join();
        if (!allowed) GTEST_SKIP() << "this process may not raise a thread's priority";
    }
    testsupport::TempDir dir;
    const std::string song = dir.File("tone.wav");
    testsupport::WriteSine(song, testsupport::AudioFormat::Wav16, 440, 0.5, 5.0, 44100, 2);
    for (const bool toldNot : {false, true}) {
        SCOPED_TRACE(toldNot ? "VELNORIA_RENDER_PRIORITY=0" : "by default");
        if (toldNot) setenv("VELNORIA_RENDER_PRIORITY", "0", 1);
        const std::map<pid_t, int> before = NiceLevels();
        errno = 0;
        const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
        ASSERT_EQ(errno, 0);
        ASSERT_TRUE(testing::InitNullOutput(44100, testing::NullMode::Threaded));
        // Slowed playback moves only once the render thread works, which it
        // does after it has set its priority.
        const HSTREAM source = BASS_StreamCreateFile(FALSE, song.c_str(), 0, 0, BASS_STREAM_DECODE);
        const HSTREAM t = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
        ASSERT_NE(t, 0u);
        BASS_FX_TempoSet(t, -30, 0, 0);
        BASS_ChannelPlay(t, FALSE);
        for (int i = 0; i < 1000 && BASS_ChannelGetPosition(t) == 0; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_GT(BASS_ChannelGetPosition(t), 0u) << "the song did not play";
        std::map<pid_t, int> raised;
        std::size_t started = 0;
        for (const auto& [tid, nice] : NiceLevels()) {
            if (before.contains(tid)) continue;
            ++started;
            if (nice != own) raised[tid] = nice;
        }
        BASS_Free();
        unsetenv("VELNORIA_RENDER_PRIORITY");
        EXPECT_GE(started, 3u) << "feeder, render and output threads";
        if (toldNot) {
            EXPECT_TRUE(raised.empty());
        } else {
            ASSERT_EQ(raised.size(), 1u) << "only the render thread";
            EXPECT_EQ(raised.begin()->second, -10);
        }
    }
}

}  // namespace
}  // namespace velnoria::engine
