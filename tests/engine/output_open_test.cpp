// Opening the sound output: how long it may take, and which sound-card
// devices a failed sound server leaves out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/bass.h"
#include "engine/src/internal.h"
#include "engine/testing.h"
#include "tests/support/temp_dir.h"

namespace velnoria::engine {
namespace {

// A sound server that takes the connection and never says a word.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        listening_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    }
    ~SilentServer() { Close(); }
    // Gone: a client waiting on it is answered by the connection's end.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool Listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

// With the usual order (the sound server, then the sound card), a server
// that takes the connection and never answers does not keep the caller: the
// open gives up on it by its deadline (how long that takes is measured by
// velnoria_engine_bench --silent-server), and an open given up leaves the
// engine as it was. On a machine with a sound card of its own the card may
// open; otherwise it is no device. Twice, so that the second open finds the
// first one's card open (still waiting on the server) and still returns.
TEST(OutputOpen, AServerThatNeverAnswersGivesTheCallerBack) {
    testsupport::TempDir dir;
    const std::string path = dir.File("silent");
    SilentServer server(path);
    ASSERT_TRUE(server.Listening());
    ::unsetenv("VELNORIA_OUTPUT");
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    for (int round = 0; round < 2; ++round) {
        const BOOL opened = BASS_Init(-1, 44100, 0, nullptr, nullptr);
        const int error = BASS_ErrorGetCode();
        if (opened) {
            EXPECT_TRUE(BASS_Free());
        } else {
            EXPECT_EQ(error, BASS_ERROR_DEVICE) << "round " << round;
            EXPECT_TRUE(testing::InitNullOutput()) << "a failed start leaves nothing behind";
            EXPECT_TRUE(BASS_Free());
        }
    }
    ::unsetenv("PULSE_SERVER");
    // The open given up on ends once the server is gone, before the test
    // program does (a thread inside the sound libraries at exit aborts it).
    server.Close();
    while (CardOpenStillRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(OutputOpen, TheDevicesThatLeadToASoundServerAreKnownByName) {
    struct Case {
        const char* name;
        bool server;
    };
    const Case cases[] = {
        {"default", true},      {"pulse", true},       {"pipewire", true},
        {"pulse:CARD=0", true}, {"sysdefault", false}, {"HDA Intel PCH: ALC257 Analog (hw:0,0)", false},
        {"dmix", false},        {"defaults", false},   {"pulsed", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AlsaDeviceLeadsToSoundServer(c.name), c.server) << c.name;
}

}  // namespace
}  // namespace velnoria::engine
