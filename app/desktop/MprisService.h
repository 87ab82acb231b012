// The media-player interface on the session bus (MPRIS 2): the bus name
// org.mpris.MediaPlayer2.velnoria (a second copy adds ".instance" and its
// process id), the object /org/mpris/MediaPlayer2 with the interfaces
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player. The calls go to
// MprisPlayer; the Player's properties follow the window, looked at every
// 100 ms while registered, and each change is announced with
// PropertiesChanged, a jump of the position with Seeked.
//
// Without a session bus nothing is registered and nothing is looked at: the
// program runs as it would without this.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "app/desktop/MprisPlayer.h"

namespace velnoria::desktop {

class MprisService {
public:
    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.velnoria";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // Registers on `bus` when it is connected. `frm` must outlive this object.
    MprisService(frmTempo& frm, const QDBusConnection& bus);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // The bus name taken; empty when nothing was registered.
    QString BusName() const { return busName_; }

    MprisPlayer& Player() { return player_; }

    // OpenUri as the interface takes it: returns at once, and the URL is
    // opened from the event loop afterwards, so that the caller has its
    // answer before any message box (a song that cannot be played) waits
    // for the user.
    void OpenUri(const std::string& uri);

    // The Player interface's properties as they are now, Position aside
    // (which changes all the time and is read, not announced).
    QVariantMap PlayerProperties() const;
    QVariantMap Metadata() const;

    // Looks at the window: announces the properties that changed since the
    // last look, and a jump of the position. Returns what changed.
    QVariantMap Follow();

private:
    class Root;

    MprisPlayer player_;
    QDBusConnection bus_;
    QString busName_;
    std::unique_ptr<Root> root_;
    QTimer poll_;
    QVariantMap announced_;
    qint64 lastPosition_ = 0;
    bool lastPlaying_ = false;
    QElapsedTimer sinceLast_;
};

}  // namespace velnoria::desktop
