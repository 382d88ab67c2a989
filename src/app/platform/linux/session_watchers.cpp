/*
 * Two watchers that follow the desktop session over D-Bus: one tells whether notifications can be
 * shown and whether do-not-disturb is on, the other whether there is a tray to put an icon in. In
 * both, start() subscribes to signals and runs a first _lookAgain(), a coroutine that asks the bus
 * for the present state; later owner changes run it again. Several of these may overlap, so each
 * takes a new _generation number and gives up after a wait if a newer one, or stop(), has raised
 * it. What they find is stored in members and announced through changed().
 */
#include "platform/linux/session_watchers.h"

#include "core/async.h"
#include "platform/linux/tray_host_watcher.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

const QString kNotifications = u"org.freedesktop.Notifications"_s;
const QString kNotificationsPath = u"/org/freedesktop/Notifications"_s;
const QString kDunstInterface = u"org.dunstproject.cmd0"_s;
const QString kTrayWatcher = u"org.kde.StatusNotifierWatcher"_s;
const QString kTrayWatcherPath = u"/StatusNotifierWatcher"_s;
const QString kProperties = u"org.freedesktop.DBus.Properties"_s;

// Built outside the coroutines: g++ 12 cannot keep an initializer list's array in a coroutine.
QDBusMessage busCall(const QString &method, const QVariantList &args = {})
{
    auto call = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s, method);
    call.setArguments(args);
    return call;
}

QDBusMessage ownerCall(const QString &name)
{
    // The bus daemon answers this itself and starts nothing. A name without an owner gives an
    // error reply, which the callers read as "not running".
    return busCall(u"GetNameOwner"_s, QVariantList{name});
}

// One property, or an invalid QVariant when the object has none (or said no).
QCoro::Task<QVariant> busProperty(QDBusConnection bus, QString service, QString path,
                                  QString interface, QString name)
{
    auto call = QDBusMessage::createMethodCall(service, path, kProperties, u"Get"_s);
    call.setArguments(QVariantList() << interface << name);
    // Never starts a server: the caller asks the current owner by its unique name.
    call.setAutoStartService(false);
    const QDBusMessage reply = co_await bus.asyncCall(call, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return QVariant();
    // Properties.Get wraps the value in a D-Bus variant, which has to be taken off before toBool()
    // or the like can work.
    co_return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

} // namespace

// -- Notifications ----------------------------------------------------------------------------

DBusNotificationWatcher::DBusNotificationWatcher(QDBusConnection bus, QObject *parent)
    : NotificationWatcher(parent), _bus(std::move(bus))
{}

DBusNotificationWatcher::~DBusNotificationWatcher()
{
    // Stops the child process and drops the subscriptions while the members they use still exist.
    stop();
}

void DBusNotificationWatcher::start()
{
    // Makes a second start() a clean restart: without it the signals would be connected twice and
    // the earlier _owner would stay behind as well.
    stop();
    _started = true;
    if (!_bus.isConnected()) {
        // Without a bus there is nothing to subscribe to or ask, so the server counts as missing
        // at once.
        _facts = {true, false, {}};
        Q_EMIT changed();
        return;
    }
    _owner = new QDBusServiceWatcher(kNotifications, _bus, QDBusServiceWatcher::WatchForOwnerChange,
                                     this);
    // Fires when a server appears, goes away or is replaced by another; each case needs the same
    // full look.
    connect(_owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this] { runDetached(_lookAgain(), u"notification server check failed: "_s); });
    _bus.connect(kNotifications, kNotificationsPath, kProperties, u"PropertiesChanged"_s, this,
                 SLOT(_onPropertiesChanged(QString, QVariantMap, QStringList)));
    // The subscriptions above come first, so that a change made while this first look is under way
    // still starts a newer one.
    runDetached(_lookAgain(), u"notification server check failed: "_s);
}

void DBusNotificationWatcher::stop()
{
    if (!_started)
        return;
    _started = false;
    // Makes a _lookAgain() that is still waiting for an answer give up when it resumes, so it
    // can't write facts or start the banner monitor after the stop.
    ++_generation;
    delete _owner;
    _owner = nullptr;
    _bus.disconnect(kNotifications, kNotificationsPath, kProperties, u"PropertiesChanged"_s, this,
                    SLOT(_onPropertiesChanged(QString, QVariantMap, QStringList)));
    _watchBanners(false);
}

QCoro::Task<void> DBusNotificationWatcher::_lookAgain()
{
    // The watcher may be deleted while the coroutine waits. The pointer then turns null, and
    // current() tests it before it reads _generation.
    QPointer<DBusNotificationWatcher> self(this);
    // For example, look 5 is waiting when the owner changes and look 6 starts. When 5 resumes it
    // finds _generation at 6 and returns, so its older answer can't overwrite the newer one.
    const quint64 generation = ++_generation;
    // A copy in the coroutine's own frame, usable after a wait even if the watcher is gone.
    QDBusConnection bus = _bus;
    const auto current = [&] { return self && self->_generation == generation; };

    const QDBusMessage owner = co_await bus.asyncCall(ownerCall(kNotifications), 2000);
    if (!current())
        co_return;
    if (owner.type() != QDBusMessage::ReplyMessage) {
        // Nobody runs one now; a notification would still reach a server the bus starts for it.
        const QDBusMessage names = co_await bus.asyncCall(busCall(u"ListActivatableNames"_s), 2000);
        if (!current())
            co_return;
        // Being startable is enough for the server not to count as missing. If the list can't be
        // had, it does count as missing.
        const bool startable = names.type() == QDBusMessage::ReplyMessage &&
                               !names.arguments().isEmpty() &&
                               names.arguments().first().toStringList().contains(kNotifications);
        _watchBanners(false);
        // These flags belonged to a server that is gone; left set, they would carry its
        // do-not-disturb over to the next one.
        _inhibited = _paused = false;
        _facts = {!startable, false, {}};
        Q_EMIT changed();
        co_return;
    }
    // All questions go to this one connection. If the server is replaced midway they fail, rather
    // than mixing the answers of two servers.
    const QString unique = owner.arguments().value(0).toString();
    auto info = QDBusMessage::createMethodCall(unique, kNotificationsPath, kNotifications,
                                               u"GetServerInformation"_s);
    info.setAutoStartService(false);
    const QDBusMessage infoReply = co_await bus.asyncCall(info, 2000);
    const QVariant inhibited =
        co_await busProperty(bus, unique, kNotificationsPath, kNotifications, u"Inhibited"_s);
    const QVariant paused =
        co_await busProperty(bus, unique, kNotificationsPath, kDunstInterface, u"paused"_s);
    // One check is enough for the three calls above, as they use locals alone. From here on
    // members are written.
    if (!current())
        co_return;
    const QString name = infoReply.type() == QDBusMessage::ReplyMessage
                             ? infoReply.arguments().value(0).toString()
                             : QString();
    // A server without the property gives an invalid QVariant, which toBool() turns into false:
    // not inhibited, not paused.
    _inhibited = inhibited.toBool();
    _paused = paused.toBool();
    _facts.serverMissing = false;
    _facts.serverName = name;
    // The banner setting is read for GNOME Shell alone; with another server this stops a running
    // monitor and clears _bannersOff.
    _watchBanners(name == u"gnome-shell");
    _update();
}

void DBusNotificationWatcher::_onPropertiesChanged(const QString &interface,
                                                   const QVariantMap &changed,
                                                   const QStringList &invalidated)
{
    // The interface is compared too, since signals for both interfaces arrive in this slot. A
    // property listed as invalidated comes without its value, so that case asks the server again.
    if (interface == kNotifications && changed.contains(u"Inhibited"_s))
        _inhibited = changed.value(u"Inhibited"_s).toBool();
    else if (interface == kDunstInterface && changed.contains(u"paused"_s))
        _paused = changed.value(u"paused"_s).toBool();
    else if (!invalidated.isEmpty())
        runDetached(_lookAgain(), u"notification server check failed: "_s);
    _update();
}

void DBusNotificationWatcher::_watchBanners(bool gnome)
{
    if (!gnome) {
        if (_bannerMonitor) {
            // Disconnected before the kill: waitForFinished() can still deliver output signals,
            // and those would run the handler below in the middle of the teardown.
            _bannerMonitor->disconnect(this);
            _bannerMonitor->kill();
            _bannerMonitor->waitForFinished(1000);
            delete _bannerMonitor;
        }
        _bannersOff = false;
        return;
    }
    // Later looks at the same server come through here again and must not start a second monitor
    // process.
    if (_bannerMonitor)
        return;
    // `monitor` prints nothing until the value changes: ask once, then follow it.
    auto *get = new QProcess(this);
    connect(get, &QProcess::finished, this, [this, get, generation = _generation] {
        get->deleteLater();
        if (generation != _generation)
            return;
        // The setting says whether banners are shown, so it is turned round here: "false" means do
        // not disturb. No output, as when gsettings can't run, counts as banners on.
        _bannersOff = get->readAllStandardOutput().trimmed() == "false";
        _update();
    });
    get->start(u"gsettings"_s, {u"get"_s, u"org.gnome.desktop.notifications"_s, u"show-banners"_s});
    _bannerMonitor = new QProcess(this);
    connect(_bannerMonitor, &QProcess::readyReadStandardOutput, this, [this] {
        // Output arrives in arbitrary pieces. An unfinished line stays in the buffer until the
        // rest comes; a full "show-banners: false" sets _bannersOff, and "show-banners: true"
        // clears it.
        while (_bannerMonitor && _bannerMonitor->canReadLine()) {
            const QByteArray line = _bannerMonitor->readLine().trimmed();
            if (line.startsWith("show-banners:"))
                _bannersOff = line.endsWith("false");
        }
        _update();
    });
    _bannerMonitor->start(u"gsettings"_s,
                          {u"monitor"_s, u"org.gnome.desktop.notifications"_s, u"show-banners"_s});
}

void DBusNotificationWatcher::_update()
{
    NotificationFacts next = _facts;
    // Any one of the three sources is enough. With the server missing the result is false whatever
    // the flags say.
    next.doNotDisturb = !next.serverMissing && (_inhibited || _paused || _bannersOff);
    if (next == _facts)
        return;
    // Stored before the signal, so that a slot reading the facts sees the new ones.
    _facts = next;
    Q_EMIT changed();
}

// -- Tray ------------------------------------------------------------------------------------

SessionTrayWatcher::SessionTrayWatcher(QDBusConnection bus, QObject *parent)
    : TrayWatcher(parent), _bus(std::move(bus))
{}

SessionTrayWatcher::~SessionTrayWatcher()
{
    stop();
}

void SessionTrayWatcher::start()
{
    stop();
    _started = true;
    // The X11 tray: asking Qt instead (QSystemTrayIcon::isSystemTrayAvailable) would fix its
    // choice of tray for the process before a late panel's host exists, and the icon would then
    // never reach that panel.
    if (QGuiApplication::platformName() == u"xcb"_s) {
        _x11Tray = std::make_unique<TrayHostWatcher>(true);
        connect(_x11Tray.get(), &TrayHostWatcher::appeared, this,
                &SessionTrayWatcher::_onHostsChanged);
    }
    // Without a session bus the X11 tray, if there is one, is all that is left to watch.
    if (_bus.isConnected()) {
        _owner = new QDBusServiceWatcher(kTrayWatcher, _bus,
                                         QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(_owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &SessionTrayWatcher::_onHostsChanged);
        // The owner watcher above sees the registry service come and go; these signals tell of
        // panels joining or leaving while the registry itself stays.
        for (const char *signal :
             {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            _bus.connect(kTrayWatcher, kTrayWatcherPath, kTrayWatcher, QString::fromLatin1(signal),
                         this, SLOT(_onHostsChanged()));
    }
    // Runs without a bus as well, so that an X11 tray already there is noticed.
    _onHostsChanged();
}

void SessionTrayWatcher::stop()
{
    if (!_started)
        return;
    _started = false;
    // Retires a check still waiting for the bus. _available keeps its value, so after a restart
    // changed() is emitted if the answer differs from the last one known.
    ++_generation;
    delete _owner;
    _owner = nullptr;
    _x11Tray.reset();
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        _bus.disconnect(kTrayWatcher, kTrayWatcherPath, kTrayWatcher, QString::fromLatin1(signal),
                        this, SLOT(_onHostsChanged()));
}

void SessionTrayWatcher::_onHostsChanged()
{
    runDetached(_lookAgain(), u"tray check failed: "_s);
}

QCoro::Task<void> SessionTrayWatcher::_lookAgain()
{
    QPointer<SessionTrayWatcher> self(this);
    const quint64 generation = ++_generation;
    bool host = false;
    if (_bus.isConnected()) {
        const QDBusMessage owner = co_await _bus.asyncCall(ownerCall(kTrayWatcher), 2000);
        // Checked after each wait and before the next use of a member, _bus included; self goes
        // first because the watcher may be gone.
        if (!self || self->_generation != generation)
            co_return;
        if (owner.type() == QDBusMessage::ReplyMessage) {
            const QVariant registered =
                co_await busProperty(_bus, owner.arguments().value(0).toString(), kTrayWatcherPath,
                                     kTrayWatcher, u"IsStatusNotifierHostRegistered"_s);
            if (!self || self->_generation != generation)
                co_return;
            // A running registry isn't enough: some panel has to have registered as host. A failed
            // property call reads as false.
            host = registered.toBool();
        }
    }
    // Either kind of tray will do, so losing one while the other remains changes nothing and emits
    // nothing.
    const bool available = host || (_x11Tray && _x11Tray->isPresent());
    if (available == _available)
        co_return;
    _available = available;
    Q_EMIT changed();
}

std::shared_ptr<NotificationWatcher> createNotificationWatcher()
{
    // Created without a QObject parent, as the shared pointer is the owner. Nothing is watched
    // until the caller runs start().
    return std::make_shared<DBusNotificationWatcher>(QDBusConnection::sessionBus());
}

std::shared_ptr<TrayWatcher> createTrayWatcher()
{
    return std::make_shared<SessionTrayWatcher>(QDBusConnection::sessionBus());
}

} // namespace tallowin
