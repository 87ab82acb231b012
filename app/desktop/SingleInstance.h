// One window per user session: the first copy of the program serves a local
// socket, and a later copy started with a file hands the file over to it and
// ends, instead of opening a second window.
//
// The socket is a file in the user's runtime folder ($XDG_RUNTIME_DIR, which
// only the user can reach; Qt's per-user fallback folder where it is unset).
// A socket left behind by a copy that crashed answers no one: the next copy
// removes it and serves in its place.
//
// The exchange: the new copy sends a QDataStream (Qt 6.0 format) holding the
// QString "open" and the QString path; the serving copy answers one byte '+'
// once it has the path, then opens it from its event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QString>

class QLocalServer;

namespace velnoria::desktop {

// The socket of this user's running copy.
QString InstanceSocketPath();

// Hands `path` to the copy that serves `socketPath`. True once that copy has
// taken it; false when no copy serves there (nothing listens, a stale socket)
// or it did not answer within `timeout`. Blocks the calling thread meanwhile.
bool HandOver(const QString& socketPath, const std::string& path,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Serves `socketPath` from construction to destruction, unless another copy
// serves it already. Each path handed over goes to `open`, from the event
// loop of the thread that made the server, after the sender has its answer.
class InstanceServer {
public:
    InstanceServer(const QString& socketPath, std::function<void(const std::string&)> open);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Whether this copy serves the socket.
    bool Listening() const;

private:
    void Accept();

    std::unique_ptr<QLocalServer> server_;
    std::function<void(const std::string&)> open_;
};

}  // namespace velnoria::desktop
