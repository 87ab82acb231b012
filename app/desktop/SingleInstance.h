// One window per user session: the first copy of the program serves a local
// socket, and a later copy started with a file hands the file over to it and
// ends, instead of opening a second window.
//
// The socket is a file in a folder that only the user can reach: the user's
// runtime folder ($XDG_RUNTIME_DIR) when it is the user's own (owned by the
// user, no access for group or others), else a folder of the user's own in
// the temporary folder ($TMPDIR, or /tmp), velnoria-UID, made with mode 0700
// and checked the same way. A folder that fails the check (another user's,
// one that others may enter, a symbolic link) is never used: then there is no
// socket, and each copy runs on its own. Both ends also check who is at the
// other end of the connection (SO_PEERCRED): a copy speaks only to copies of
// the same user. A socket left behind by a copy that crashed answers no one:
// the next copy removes it and serves in its place.
//
// The exchange: the new copy sends a QDataStream (Qt 6.0 format) holding the
// QString "open-file" and the path's bytes as a QByteArray (a path is bytes:
// a name that is no UTF-8 arrives as it was); the serving copy answers one
// byte '+' once it has the path, then opens it from its event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include <QString>

class QLocalServer;

namespace velnoria::desktop {

// Whether `folder` is a folder of the user `uid` alone: a folder itself (not
// a symbolic link to one), owned by `uid`, with no permission bits for group
// or others.
bool IsPrivateFolder(const std::string& folder, uid_t uid);

// The socket of this user's running copy; empty when there is no folder of
// the user's own to put it in.
QString InstanceSocketPath();

// Hands `path` to the copy that serves `socketPath`. True once that copy has
// taken it; false when no copy serves there (nothing listens, a stale socket,
// an empty path), the one that answers runs as another user, or it did not
// answer within `timeout`. Blocks the calling thread meanwhile.
bool HandOver(const QString& socketPath, const std::string& path,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Serves `socketPath` from construction to destruction, unless another copy
// serves it already (or the path is empty). Each path handed over goes to
// `open`, from the event loop of the thread that made the server, after the
// sender has its answer; a connection from another user is dropped unheard.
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
