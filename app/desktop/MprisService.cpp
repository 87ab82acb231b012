/*
 * Publishes the player on a D-Bus connection as one object with two adaptors, one for the
 * application and one for the transport. Property reads go straight to the player, while transport
 * commands run on it and then call Follow(), which a timer also runs once a bus name is held.
 * Follow() compares the present state with the last one it recorded and sends the difference, so a
 * change made in the window itself reaches the bus at a later tick. Quit and OpenUri wait for the
 * event loop, so that the caller is answered first.
 */
#include "app/desktop/MprisService.h"

#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include "app/desktop/FileTypes.h"

namespace velnoria::desktop {

namespace {

// A change made in the window, not through the bus, waits up to about this long to be announced.
constexpr int kFollowMs = 100;
// A position further than this from where playing on would have taken it has
// jumped: a seek, the loop back to A, a stop returning to A.
constexpr qint64 kJumpMicroseconds = 500'000;

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The file:// URL of a path, byte for byte (a name need not be UTF-8).
QString FileUrl(const std::string& path) {
    return QStringLiteral("file://") + QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/"));
}

}  // namespace

// org.mpris.MediaPlayer2: the application.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    RootAdaptor(QObject* parent, MprisService& service) : QDBusAbstractAdaptor(parent), service_(service) {}

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("velnoria"); }
    QString DesktopEntry() const { return QStringLiteral("velnoria"); }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const {
        QStringList types;
        for (const char* t : kMimeTypes) types << QLatin1String(t);
        return types;
    }

public slots:
    void Raise() { service_.Player().Raise(); }
    // After the answer has gone out.
    void Quit() {
        // With the adaptor as context, the call is dropped if the adaptor is destroyed before the
        // event loop gets to it.
        QTimer::singleShot(0, this, [this] { service_.Player().Quit(); });
    }

private:
    MprisService& service_;
};

// org.mpris.MediaPlayer2.Player: the transport.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ MinimumRate)
    Q_PROPERTY(double MaximumRate READ MaximumRate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    PlayerAdaptor(QObject* parent, MprisService& service) : QDBusAbstractAdaptor(parent), service_(service) {}

    QString PlaybackStatus() const { return Q(Player().PlaybackStatus()); }
    double Rate() const { return Player().Rate(); }
    QVariantMap Metadata() const { return service_.Metadata(); }
    double Volume() const { return 1.0; }
    qlonglong Position() const { return Player().Position(); }
    double MinimumRate() const { return MprisPlayer::kMinimumRate; }
    double MaximumRate() const { return MprisPlayer::kMaximumRate; }
    bool CanGoNext() const { return false; }
    bool CanGoPrevious() const { return false; }
    // These three change with a load, so PlayerProperties() lists them too; without an entry
    // there, a change would get no PropertiesChanged signal.
    bool CanPlay() const { return Player().Loaded(); }
    bool CanPause() const { return Player().Loaded(); }
    bool CanSeek() const { return Player().Loaded(); }
    bool CanControl() const { return true; }

public slots:
    void Next() {
        Done([](MprisPlayer& p) { p.Next(); });
    }
    void Previous() {}
    void Pause() {
        Done([](MprisPlayer& p) { p.Pause(); });
    }
    void PlayPause() {
        Done([](MprisPlayer& p) { p.PlayPause(); });
    }
    void Stop() {
        Done([](MprisPlayer& p) { p.Stop(); });
    }
    void Play() {
        Done([](MprisPlayer& p) { p.Play(); });
    }
    void Seek(qlonglong Offset) {
        Done([Offset](MprisPlayer& p) { p.Seek(Offset); });
    }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        // Capturing by reference is enough here, because Done() runs the command before it
        // returns.
        Done([&](MprisPlayer& p) { p.SetPosition(TrackId.path().toStdString(), Position); });
    }
    void OpenUri(const QString& Uri) { service_.OpenUri(Uri.toStdString()); }

signals:
    // Emitted by Follow(); QtDBus relays an adaptor's signals to the bus.
    void Seeked(qlonglong Position);

private:
    MprisPlayer& Player() const { return service_.Player(); }
    // Runs a command, then announces what it changed at once.
    template <class F>
    void Done(F command) {
        // The command comes first: Follow() can only announce what has already changed.
        command(service_.Player());
        service_.Follow();
    }

    MprisService& service_;
};

// The object registered on the bus. QtDBus looks for adaptors among its children, so both are
// created with it as parent. It is also the context of the poll and of a deferred OpenUri, neither
// of which fires once it is gone.
class MprisService::Root : public QObject {
public:
    explicit Root(MprisService& service)
        : root(new RootAdaptor(this, service)), player(new PlayerAdaptor(this, service)) {}
    RootAdaptor* root;      // owned as a child
    PlayerAdaptor* player;  // owned as a child
};

MprisService::MprisService(frmTempo& frm, const QDBusConnection& bus)
    : player_(frm), bus_(bus), root_(std::make_unique<Root>(*this)) {
    // The starting point for Follow(), taken before anything is exported, so that its first run
    // reports only later changes.
    announced_ = PlayerProperties();
    lastPosition_ = player_.Position();
    sinceLast_.start();
    QObject::connect(&poll_, &QTimer::timeout, root_.get(), [this] { Follow(); });

    if (!bus_.isConnected()) return;
    // The object goes up before the name, so a client that sees the name appear finds the object
    // already there.
    if (!bus_.registerObject(QLatin1String(kObjectPath), root_.get(), QDBusConnection::ExportAdaptors)) return;
    // A second copy of the program takes a name of its own.
    const QString first = QLatin1String(kBusName);
    // For process 4321 this is the usual name followed by ".instance4321".
    const QString own = QStringLiteral("%1.instance%2").arg(first).arg(QCoreApplication::applicationPid());
    for (const QString& name : {first, own}) {
        if (bus_.registerService(name)) {
            busName_ = name;
            poll_.start(kFollowMs);
            return;
        }
    }
    // Neither name could be had: busName_ stays empty, the poll never starts, and the object is
    // withdrawn.
    bus_.unregisterObject(QLatin1String(kObjectPath));
}

MprisService::~MprisService() {
    poll_.stop();
    // A name is held only when the object is registered as well, so this one test covers both.
    if (!busName_.isEmpty()) {
        bus_.unregisterService(busName_);
        bus_.unregisterObject(QLatin1String(kObjectPath));
    }
}

QVariantMap MprisService::Metadata() const {
    QVariantMap m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(Q(player_.TrackId()))));
    if (!player_.Loaded()) return m;
    // std::int64_t may be `long`, which QVariant keeps as a separate type; the cast gives the
    // qlonglong that QtDBus sends as a 64-bit integer.
    m.insert(QStringLiteral("mpris:length"), QVariant::fromValue(static_cast<qlonglong>(player_.Length())));
    m.insert(QStringLiteral("xesam:title"), Q(player_.Title()));
    const std::string artist = player_.Artist();
    // The artist is a list of strings in this interface, even for a single name.
    if (!artist.empty()) m.insert(QStringLiteral("xesam:artist"), QStringList{Q(artist)});
    m.insert(QStringLiteral("xesam:url"), FileUrl(player_.Path()));
    return m;
}

void MprisService::OpenUri(const std::string& uri) {
    // `uri` is copied, since the caller's string may be gone when this runs. Follow() then
    // announces the new track without waiting for the poll.
    QTimer::singleShot(0, root_.get(), [this, uri] {
        player_.OpenUri(uri);
        Follow();
    });
}

// The properties Follow() compares. Position is left out because it moves all the time during
// play; its jumps go out as Seeked instead.
QVariantMap MprisService::PlayerProperties() const {
    const bool loaded = player_.Loaded();
    return {
        {QStringLiteral("PlaybackStatus"), Q(player_.PlaybackStatus())},
        {QStringLiteral("Rate"), player_.Rate()},
        {QStringLiteral("Metadata"), Metadata()},
        {QStringLiteral("CanPlay"), loaded},
        {QStringLiteral("CanPause"), loaded},
        {QStringLiteral("CanSeek"), loaded},
    };
}

// Returns what changed since the last call, and updates the record even when no bus name is held.
QVariantMap MprisService::Follow() {
    QVariantMap changed;
    const QVariantMap now = PlayerProperties();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    announced_ = now;

    // Where playing on would have taken the position since the last look.
    const qint64 position = player_.Position();
    // The measured time in microseconds, not kFollowMs, because commands call this between ticks
    // and a tick may be late. After 100 ms of play at rate 0.4 the position should have moved by
    // 40,000.
    const double elapsed = static_cast<double>(sinceLast_.restart()) * 1000.0;
    const qint64 expected = lastPosition_ + (lastPlaying_ ? static_cast<qint64>(elapsed * player_.Rate()) : 0);
    // From 30,000,000 at rate 1.0, 100 ms of play leads to 30,100,000; a loop back to 12,000,000
    // is 18,100,000 off and counts as a jump. When the metadata changed too, the new position
    // belongs to that change and is not reported as a seek.
    const bool jumped =
        std::llabs(position - expected) > kJumpMicroseconds && !changed.contains(QStringLiteral("Metadata"));
    lastPosition_ = position;
    lastPlaying_ = player_.StreamPlaying();

    if (busName_.isEmpty()) return changed;
    if (!changed.isEmpty()) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        // The last argument lists properties changed without a value; it is empty because each
        // change here carries its own.
        signal << kPlayerInterface << changed << QStringList();
        bus_.send(signal);
    }
    if (jumped) emit root_->player->Seeked(position);
    return changed;
}

}  // namespace velnoria::desktop

#include "MprisService.moc"
