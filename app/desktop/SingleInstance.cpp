#include "app/desktop/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <QByteArray>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace velnoria::desktop {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
const QString kOpenRequest = QStringLiteral("open-file");
constexpr char kTaken = '+';
// A request is a word and a path; anything longer is not one of ours.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// How long a new copy may take to say what it wants, and a probe to answer.
constexpr int kRequestMs = 5000;
constexpr int kProbeMs = 1000;

// The user at the other end of a connected local socket.
std::optional<uid_t> PeerUser(qintptr descriptor) {
    if (descriptor < 0) return std::nullopt;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return std::nullopt;
    return peer.uid;
}

bool PeerIsThisUser(const QLocalSocket& socket) {
    const std::optional<uid_t> peer = PeerUser(socket.socketDescriptor());
    return peer && *peer == ::geteuid();
}

// A folder of this user's own for the socket, or empty.
std::string SocketFolder() {
    const uid_t uid = ::geteuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime, uid)) return runtime;
    // Made here when missing; one that is there already must pass the same
    // check (another user may have made it first).
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    const std::string own = parent + "/velnoria-" + std::to_string(uid);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(own, uid) ? own : std::string();
}

bool SomeoneServes(const QString& socketPath) {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    const bool connected = probe.waitForConnected(kProbeMs);
    probe.abort();
    return connected;
}

}  // namespace

bool IsPrivateFolder(const std::string& folder, uid_t uid) {
    struct stat info {};
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QString InstanceSocketPath() {
    const std::string folder = SocketFolder();
    if (folder.empty()) return {};
    return QFile::decodeName(QByteArray::fromStdString(folder + "/velnoria.socket"));
}

bool HandOver(const QString& socketPath, const std::string& path, std::chrono::milliseconds timeout) {
    if (socketPath.isEmpty()) return false;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    // Another user's program is not told which songs this user opens.
    if (!PeerIsThisUser(socket)) {
        socket.abort();
        return false;
    }

    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kOpenRequest << QByteArray::fromStdString(path);
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

InstanceServer::InstanceServer(const QString& socketPath, std::function<void(const std::string&)> open)
    : server_(std::make_unique<QLocalServer>()), open_(std::move(open)) {
    if (socketPath.isEmpty()) return;
    // A socket file is there: a copy that answers keeps it; one that crashed
    // left it behind, and it is taken over. (Listening alone would not tell:
    // with access options Qt moves its new socket over whatever is there.)
    if (QFileInfo::exists(socketPath)) {
        if (SomeoneServes(socketPath)) return;
        QLocalServer::removeServer(socketPath);
    }
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) return;
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { Accept(); });
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listening() const { return server_->isListening(); }

void InstanceServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A copy that connects and says nothing is let go after a while.
        QTimer::singleShot(kRequestMs, socket, [socket] { socket->abort(); });
        auto stream = std::make_shared<QDataStream>(socket);
        stream->setVersion(kStreamVersion);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, stream] {
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->abort();
                return;
            }
            stream->startTransaction();
            QString word;
            QByteArray path;
            *stream >> word >> path;
            if (!stream->commitTransaction()) return;  // more to come
            if (word != kOpenRequest || path.isEmpty()) {
                socket->abort();
                return;
            }
            socket->putChar(kTaken);
            socket->flush();
            socket->disconnectFromServer();
            // The window may open a box: the sender is answered first.
            QTimer::singleShot(0, server_.get(), [open = open_, p = path.toStdString()] { open(p); });
        });
    }
}

}  // namespace velnoria::desktop
