/*
 * Keeps the screen awake by asking the desktop's screen saver service over the session bus to
 * inhibit blanking, and holds the cookie it answers with until release. The request is
 * asynchronous, so the wish (_wanted) is tracked apart from the request in flight (_pending) and
 * the cookie held (_haveCookie). Calls are not counted: one release ends however many acquires
 * came before it.
 */
#include "platform/linux/screensaver_wake_lock.h"

#include "core/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

ScreenWakeLock *installedLock = nullptr;

const QString Service = u"org.freedesktop.ScreenSaver"_s;
const QString Path = u"/org/freedesktop/ScreenSaver"_s;
const QString Interface = u"org.freedesktop.ScreenSaver"_s;

} // namespace

ScreenWakeLock &ScreenWakeLock::instance()
{
    static ScreenSaverWakeLock *platformLock = new ScreenSaverWakeLock; // lives for the process
    return installedLock ? *installedLock : *platformLock;
}

void ScreenWakeLock::setInstance(ScreenWakeLock *lock)
{
    // Not owned: the caller keeps it alive while installed, and null brings the platform lock
    // back.
    installedLock = lock;
}

ScreenSaverWakeLock::ScreenSaverWakeLock(QObject *parent) : QObject(parent) {}

void ScreenSaverWakeLock::acquire(const QString &reason)
{
    _wanted = true;
    // At most one request or cookie exists at a time, so a repeated acquire sends nothing and its
    // reason is dropped.
    if (_haveCookie || _pending)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        _noteMissing(bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"Inhibit"_s);
    call << u"Tallowin"_s << reason;
    _pending = true;
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                // Cleared on failure too, so a later acquire can ask again; nothing retries by
                // itself.
                _pending = false;
                const QDBusPendingReply<quint32> reply = *finished;
                if (reply.isError()) {
                    _noteMissing(reply.error().message());
                    return;
                }
                _onInhibited(reply.value());
            });
}

void ScreenSaverWakeLock::_noteMissing(const QString &error)
{
    if (!_loggedMissing)
        logLine(u"screen wake lock unavailable: "_s + error);
    _loggedMissing = true;
}

void ScreenSaverWakeLock::_onInhibited(quint32 cookie)
{
    // With acquire, release, acquire before the reply, _wanted is true again and this one cookie
    // is kept.
    if (!_wanted) {
        // Released while the request was on its way.
        _unInhibit(cookie);
        return;
    }
    _cookie = cookie;
    _haveCookie = true;
}

void ScreenSaverWakeLock::release()
{
    _wanted = false;
    if (!_haveCookie)
        return;
    _haveCookie = false;
    _unInhibit(_cookie);
}

void ScreenSaverWakeLock::_unInhibit(quint32 cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"UnInhibit"_s);
    call << cookie;
    // Fire and forget: a failed release is harmless (the service drops it with our connection).
    QDBusConnection::sessionBus().send(call);
}

} // namespace tallowin
