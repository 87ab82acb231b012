#include "app/desktop/SingleInstance.h"

#include <QByteArray>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace velnoria::desktop {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
const QString kOpenRequest = QStringLiteral("open");
constexpr char kTaken = '+';
// A request is a word and a path; anything longer is not one of ours.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// How long a new copy may take to say what it wants, and a probe to answer.
constexpr int kRequestMs = 5000;
constexpr int kProbeMs = 1000;

bool SomeoneServes(const QString& socketPath) {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    const bool connected = probe.waitForConnected(kProbeMs);
    probe.abort();
    return connected;
}

}  // namespace

QString InstanceSocketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("velnoria.socket"));
}

bool HandOver(const QString& socketPath, const std::string& path, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;

    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kOpenRequest << QString::fromStdString(path);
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
            QString word, path;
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
