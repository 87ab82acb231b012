// One window per user session: a later copy hands its file to the copy that
// serves the socket; a socket left by a crash does not block a new start.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    // Any path survives the trip byte for byte: spaces, a line end, letters
    // beyond ASCII, a name in Shift-JIS that is no UTF-8.
    const std::vector<std::string> paths = {"/music/song.mp3", "/music/a b\nc/s\xC3\xB6ng \xE6\x9B\xB2.ogg",
                                            "/music/\x83\x65\x83\x58\x83\x67.wav"};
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
            if (word == QStringLiteral("open-file")) {
                out << word << QByteArray("/music/song.mp3");
            } else {
                // The word of an older copy, with the path as text.
                out << word << QStringLiteral("/music/song.mp3");
            }
            s.write(request);
            s.waitForBytesWritten(5000);
            // The answer, or nothing once the server has hung up.
            QByteArray answer;
            while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000)) answer += s.readAll();
            return answer + s.readAll();
        });
    };
    EXPECT_EQ(send(QStringLiteral("delete")), QByteArray()) << "hung up without an answer";
    EXPECT_EQ(send(QStringLiteral("open")), QByteArray()) << "an older copy's request: it starts on its own";
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(send(QStringLiteral("open-file")), QByteArray("+"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{"/music/song.mp3"});
}

// Sets an environment variable (or unsets it, for nullptr) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        if (before != nullptr) saved_ = before;
        had_ = before != nullptr;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_, saved_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

constexpr uid_t kOtherUser = 4321;

// The runtime folder as the session leaves it, and the folder in the
// temporary folder as another user may have left it.
enum class Runtime { Own, Unset, Relative, OpenToGroup, OpenToOthers, OtherUsers, Link, File };
enum class Fallback { Missing, Own, OpenToOthers, OtherUsers, Link };

struct FolderCase {
    const char* name;
    Runtime runtime;
    Fallback fallback;
    const char* socketIn;  // "runtime", "fallback" or "" for no socket at all
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SocketFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SocketFolder, IsAFolderOfTheUsersOwnOrNone) {
    ASSERT_EQ(::geteuid(), 0u) << "the folders of another user are made as root";
    const FolderCase& c = GetParam();
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const std::string runtime = dir.File("runtime"), tmp = dir.File("tmp");
    const std::string fallback = tmp + "/velnoria-" + std::to_string(::geteuid());
    fs::create_directories(runtime);
    fs::create_directories(tmp);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);  // as /tmp is
    switch (c.runtime) {
        case Runtime::OpenToGroup: fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec); break;
        case Runtime::OpenToOthers: fs::permissions(runtime, fs::perms::all); break;
        case Runtime::OtherUsers: ASSERT_EQ(::chown(runtime.c_str(), kOtherUser, kOtherUser), 0); break;
        case Runtime::Link:
            fs::create_directories(dir.File("elsewhere"));
            fs::permissions(dir.File("elsewhere"), fs::perms::owner_all);
            fs::remove(runtime);
            fs::create_directory_symlink(dir.File("elsewhere"), runtime);
            break;
        case Runtime::File:
            fs::remove(runtime);
            std::ofstream(runtime) << "";
            fs::permissions(runtime, fs::perms::owner_read | fs::perms::owner_write);
            break;
        default: break;
    }
    switch (c.fallback) {
        case Fallback::Missing: break;
        case Fallback::Own:
            fs::create_directories(fallback);
            fs::permissions(fallback, fs::perms::owner_all);
            break;
        case Fallback::OpenToOthers:
            fs::create_directories(fallback);
            fs::permissions(fallback, fs::perms::all);
            break;
        case Fallback::OtherUsers:
            fs::create_directories(fallback);
            fs::permissions(fallback, fs::perms::owner_all);
            ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
            break;
        case Fallback::Link:
            fs::create_directories(dir.File("shared"));
            fs::permissions(dir.File("shared"), fs::perms::owner_all);
            fs::create_directory_symlink(dir.File("shared"), fallback);
            break;
    }
    const char* runtimeValue = c.runtime == Runtime::Unset      ? nullptr
                               : c.runtime == Runtime::Relative ? "runtime"
                                                                : runtime.c_str();
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtimeValue);
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string socket = InstanceSocketPath().toStdString();

    const std::string expected = std::string(c.socketIn) == "runtime"    ? runtime + "/velnoria.socket"
                                 : std::string(c.socketIn) == "fallback" ? fallback + "/velnoria.socket"
                                                                         : "";
    EXPECT_EQ(socket, expected);
    if (std::string(c.socketIn) == "fallback") {
        struct stat info {};
        ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    if (expected.empty()) {
        // No socket: no copy serves, and a file goes to no one.
        InstanceServer server(QString::fromStdString(socket), [](const std::string&) {});
        EXPECT_FALSE(server.Listening());
        EXPECT_FALSE(HandOver(QString::fromStdString(socket), "/music/song.mp3", 1s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SocketFolder,
    ::testing::Values(FolderCase{"runtime_folder_of_the_users_own", Runtime::Own, Fallback::Missing, "runtime"},
                      FolderCase{"no_runtime_folder", Runtime::Unset, Fallback::Missing, "fallback"},
                      FolderCase{"a_relative_runtime_folder", Runtime::Relative, Fallback::Missing, "fallback"},
                      FolderCase{"runtime_folder_open_to_the_group", Runtime::OpenToGroup, Fallback::Missing,
                                 "fallback"},
                      FolderCase{"runtime_folder_open_to_all", Runtime::OpenToOthers, Fallback::Missing, "fallback"},
                      FolderCase{"runtime_folder_of_another_user", Runtime::OtherUsers, Fallback::Missing, "fallback"},
                      FolderCase{"runtime_folder_a_link", Runtime::Link, Fallback::Missing, "fallback"},
                      FolderCase{"runtime_folder_a_file", Runtime::File, Fallback::Missing, "fallback"},
                      FolderCase{"own_folder_there_from_before", Runtime::Unset, Fallback::Own, "fallback"},
                      FolderCase{"own_folder_open_to_all", Runtime::Unset, Fallback::OpenToOthers, ""},
                      FolderCase{"own_folder_made_by_another_user", Runtime::OtherUsers, Fallback::OtherUsers, ""},
                      FolderCase{"own_folder_a_link", Runtime::Unset, Fallback::Link, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Who is at the other end --------------------------------------------------------

// A child process that runs as another user; what it wrote to its pipe.
class OtherUser {
public:
    // Runs `work` (plain system calls only: the child of a threaded process)
    // as kOtherUser; it writes what it has to say to the descriptor it is given.
    template <class F>
    explicit OtherUser(F work) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                ::_exit(3);
            work(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        read_ = fds[0];
    }
    ~OtherUser() {
        if (read_ >= 0) ::close(read_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool Started() const { return pid_ > 0 && read_ >= 0; }
    // Everything the child wrote, once it has ended.
    std::string Said() {
        std::string said;
        char buf[256];
        for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        return said;
    }
    bool Ended() const {
        pollfd p{read_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
};

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    return addr;
}

// Another user's program that serves the socket (root's copy run in the
// user's session, say) is not told the path: the copy sees it as no copy,
// and the server hears nothing.
TEST_F(InstanceTest, TheFileIsNotHandedToAServerOfAnotherUser) {
    ASSERT_EQ(::geteuid(), 0u) << "another user is played by a child of root";
    ASSERT_EQ(::chown(dir_.Path().c_str(), kOtherUser, kOtherUser), 0);
    const sockaddr_un addr = AddressOf(socket_.toStdString());
    int listening[2];
    ASSERT_EQ(::pipe(listening), 0);
    OtherUser server([&](int out) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
            ::_exit(4);
        ::chmod(addr.sun_path, 0777);
        ::write(listening[1], "l", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) ::_exit(5);
        // Everything the client sends, until it hangs up; an answer as a
        // copy gives it once something came.
        char buf[512];
        bool told = false;
        for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) {
            ::write(out, buf, static_cast<std::size_t>(n));
            if (!told) ::write(peer, "+", 1);
            told = true;
        }
    });
    ::close(listening[1]);
    ASSERT_TRUE(server.Started());
    char ready = 0;
    ASSERT_EQ(::read(listening[0], &ready, 1), 1) << "the other user's server did not start";
    ::close(listening[0]);

    EXPECT_FALSE(HandOver(socket_, "/music/secret.mp3", 5s));
    EXPECT_EQ(server.Said(), "") << "the path reached another user";
}

// A program of another user that reaches the socket (its file and folder
// opened up) is dropped before it is heard: nothing opens, and it gets no
// answer.
TEST_F(InstanceTest, AClientOfAnotherUserIsDroppedUnheard) {
    ASSERT_EQ(::geteuid(), 0u) << "another user is played by a child of root";
    InstanceServer server(socket_, [&](const std::string& p) { opened_.push_back(p); });
    ASSERT_TRUE(server.Listening());
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(socket_.toStdString(), std::filesystem::perms::all);

    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << QStringLiteral("open-file") << QByteArray("/music/planted.mp3");
    const std::string bytes = request.toStdString();
    const sockaddr_un addr = AddressOf(socket_.toStdString());
    OtherUser client([&](int said) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::write(said, "not connected", 13);
            return;
        }
        ::write(fd, bytes.data(), bytes.size());
        ::shutdown(fd, SHUT_WR);
        char buf[16];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) ::write(said, buf, static_cast<std::size_t>(n));
    });
    ASSERT_TRUE(client.Started());
    // The child ends once the server has hung up on it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.Ended(); }, 20000));
    EXPECT_EQ(client.Said(), "") << "another user was answered";
    // The user's own copies are served as ever, and only theirs is opened.
    EXPECT_TRUE(HandOverWhileServing("/music/song.mp3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
    EXPECT_EQ(opened_, std::vector<std::string>{"/music/song.mp3"});
}

}  // namespace
}  // namespace velnoria::desktop
