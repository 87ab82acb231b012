// One window per user session: a later copy hands its file to the copy that
// serves the socket; a socket left by a crash does not block a new start.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/desktop/SingleInstance.h"
#include "tests/support/temp_dir.h"

namespace velnoria::desktop {
namespace {

using namespace std::chrono_literals;

class InstanceTest : public ::testing::Test {
protected:
    // Runs `work` on a thread of its own while this thread serves its events,
    // as the running copy's window does; its result.
    template <class F>
    auto WhileServing(F work) {
        auto result = std::async(std::launch::async, work);
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 20000));
        return result.get();
    }

    bool HandOverWhileServing(const std::string& path) {
        return WhileServing([&] { return HandOver(socket_, path); });
    }

    // A socket file such as a copy that crashed leaves: bound, then closed
    // without being removed.
    void LeaveStaleSocket() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socket_.toStdString();
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        ASSERT_TRUE(std::filesystem::exists(path));
    }

    testsupport::TempDir dir_;
    QString socket_ = QString::fromStdString(dir_.File("velnoria.socket"));
    std::vector<std::string> opened_;
};

TEST_F(InstanceTest, TheRunningCopyTakesEachFileAndOpensIt) {
    InstanceServer server(socket_, [&](const std::string& p) { opened_.push_back(p); });
    ASSERT_TRUE(server.Listening());
    // Any path survives the trip: spaces, a line end, letters beyond ASCII.
    const std::vector<std::string> paths = {"/music/song.mp3", "/music/a b\nc/s\xC3\xB6ng \xE6\x9B\xB2.ogg"};
    for (const std::string& path : paths) EXPECT_TRUE(HandOverWhileServing(path)) << path;
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened_.size() == paths.size(); }, 5000));
    EXPECT_EQ(opened_, paths);
}

TEST_F(InstanceTest, WithoutARunningCopyNothingTakesTheFile) {
    EXPECT_FALSE(HandOverWhileServing("/music/song.mp3"));
    EXPECT_FALSE(std::filesystem::exists(socket_.toStdString()));
}

TEST_F(InstanceTest, ASocketLeftByACrashIsTakenOver) {
    LeaveStaleSocket();
    EXPECT_FALSE(HandOverWhileServing("/music/first.mp3")) << "no one answers on a stale socket";

    InstanceServer server(socket_, [&](const std::string& p) { opened_.push_back(p); });
    ASSERT_TRUE(server.Listening());
    EXPECT_TRUE(HandOverWhileServing("/music/second.mp3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{"/music/second.mp3"});
}

TEST_F(InstanceTest, ASecondCopyLeavesTheSocketToTheFirst) {
    std::vector<std::string> second;
    InstanceServer first(socket_, [&](const std::string& p) { opened_.push_back(p); });
    ASSERT_TRUE(first.Listening());
    // The probe that tells a live socket from a stale one needs the first to
    // answer: it is made while this thread serves.
    auto other = WhileServing([&] {
        return std::make_shared<bool>(
            InstanceServer(socket_, [&](const std::string& p) { second.push_back(p); }).Listening());
    });
    EXPECT_FALSE(*other);
    EXPECT_TRUE(HandOverWhileServing("/music/song.mp3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{"/music/song.mp3"});
    EXPECT_TRUE(second.empty());
}

TEST_F(InstanceTest, ARequestThatIsNotOneOfOursOpensNothingAndServingGoesOn) {
    InstanceServer server(socket_, [&](const std::string& p) { opened_.push_back(p); });
    ASSERT_TRUE(server.Listening());
    const auto send = [&](const QString& word) {
        return WhileServing([&] {
            QLocalSocket s;
            s.connectToServer(socket_);
            if (!s.waitForConnected(5000)) return QByteArray("not connected");
            QByteArray request;
            QDataStream out(&request, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_0);
            out << word << QStringLiteral("/music/song.mp3");
            s.write(request);
            s.waitForBytesWritten(5000);
            // The answer, or nothing once the server has hung up.
            QByteArray answer;
            while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000)) answer += s.readAll();
            return answer + s.readAll();
        });
    };
    EXPECT_EQ(send(QStringLiteral("delete")), QByteArray()) << "hung up without an answer";
    EXPECT_EQ(send(QStringLiteral("open")), QByteArray("+"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{"/music/song.mp3"});
}

TEST_F(InstanceTest, TheSocketLivesInTheUsersRuntimeFolder) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before != nullptr ? before : "";
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
    const QString path = InstanceSocketPath();
    if (before != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(path.toStdString(), dir_.File("velnoria.socket"));
}

}  // namespace
}  // namespace velnoria::desktop
