/*
 * Holds a "don't go idle" request with one of three D-Bus services for as long as the caller wants
 * the screen awake. acquire() starts a chain of asynchronous calls in _ask(), which moves to the
 * next service on an error and hands the first success to _onHeld(); release() undoes it through
 * _letGo(). _wanted is what the caller asked for last, while _pending and _held tell how far the
 * services have got, so the two sides may disagree while a call is on its way.
 */
#include "platform/linux/screensaver_wake_lock.h"

#include "core/log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// Not owned: whoever installs a lock keeps it alive until it calls setInstance() with another one
// or with null, which brings the platform's lock back.
ScreenWakeLock *installedLock = nullptr;

// A portal that activates slowly is still better than none, but no answer at all must not keep
// the lock "pending" for the bus's default 25 s.
constexpr int kCallTimeoutMs = 5000;
// The portal's and GNOME's flag for "the session must not go idle" (screen blanking, screen saver).
constexpr uint kInhibitIdle = 8;

const QString kScreenSaver = u"org.freedesktop.ScreenSaver"_s;
const QString kPortal = u"org.freedesktop.portal.Desktop"_s;
const QString kPortalPath = u"/org/freedesktop/portal/desktop"_s;
const QString kGnomeSession = u"org.gnome.SessionManager"_s;

// _ask() counts from 0 to kWays - 1 and casts the number to Way, so this has to match the
// enumerators. A new way also needs a case in wayName(), _ask() and _letGo().
constexpr int kWays = 3;

QString wayName(ScreenSaverWakeLock::Way way)
{
    switch (way) {
    case ScreenSaverWakeLock::Way::screenSaver:
        return kScreenSaver;
    case ScreenSaverWakeLock::Way::portal:
        return u"the desktop portal (org.freedesktop.portal.Inhibit)"_s;
    case ScreenSaverWakeLock::Way::gnomeSession:
        return kGnomeSession;
    }
    return {};
}

} // namespace

ScreenWakeLock &ScreenWakeLock::instance()
{
    static ScreenSaverWakeLock *platformLock = new ScreenSaverWakeLock; // lives for the process
    return installedLock ? *installedLock : *platformLock;
}

void ScreenWakeLock::setInstance(ScreenWakeLock *lock)
{
    installedLock = lock;
}

ScreenSaverWakeLock::ScreenSaverWakeLock(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), _bus(bus)
{}

void ScreenSaverWakeLock::acquire(const QString &reason)
{
    _wanted = true;
    _reason = reason;
    // One request at a time: a second one would give a second cookie or request object, and _hold
    // has room for one. Setting _wanted above is enough if a release() came while the call was
    // pending, as _onHeld() then keeps the answer.
    if (_held || _pending)
        return;
    if (!_bus.isConnected()) {
        _noteMissing({_bus.lastError().message()});
        return;
    }
    _pending = true;
    // Begins at the way that worked last: with the portal known this is _ask(1), and the screen
    // saver service isn't asked first.
    _ask(_known ? int(*_known) : 0, {});
}

void ScreenSaverWakeLock::_ask(int way, QStringList errors)
{
    if (way >= kWays) {
        // All ways failed. Clearing _pending lets a later acquire() try again from the start.
        _pending = false;
        _noteMissing(errors);
        return;
    }
    const auto chosen = Way(way);
    QDBusMessage call;
    switch (chosen) {
    case Way::screenSaver:
        call = QDBusMessage::createMethodCall(kScreenSaver, u"/org/freedesktop/ScreenSaver"_s,
                                              kScreenSaver, u"Inhibit"_s);
        call << u"Tallowin"_s << _reason;
        break;
    case Way::portal:
        call = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                              u"org.freedesktop.portal.Inhibit"_s, u"Inhibit"_s);
        call << QString() << kInhibitIdle << QVariantMap{{u"reason"_s, _reason}};
        break;
    case Way::gnomeSession:
        call = QDBusMessage::createMethodCall(kGnomeSession, u"/org/gnome/SessionManager"_s,
                                              kGnomeSession, u"Inhibit"_s);
        // QtDBus derives the call's signature from the C++ types, so the unsigned arguments must
        // stay unsigned; a plain 0 would go out as a signed integer.
        call << u"tallowin"_s << 0u << _reason << kInhibitIdle;
        break;
    }
    auto watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, chosen, way, errors](QDBusPendingCallWatcher *finished) mutable {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    errors << wayName(chosen) + u": "_s + reply.errorMessage();
                    // The way that worked before is gone: look through all of them again.
                    if (_known == chosen) {
                        // Must be cleared before starting over. Otherwise the same way failing
                        // again would match _known once more and restart the search without end.
                        // After the reset a failure just moves on to way + 1.
                        _known.reset();
                        _ask(0, errors);
                        return;
                    }
                    _ask(way + 1, errors);
                    return;
                }
                // The portal answers with the path of a request object, the other two with a
                // number; _letGo() needs the matching one to undo the request.
                Hold hold;
                const QVariant value = reply.arguments().value(0);
                if (chosen == Way::portal)
                    hold.request = qvariant_cast<QDBusObjectPath>(value);
                else
                    hold.cookie = value.toUInt();
                _pending = false;
                _onHeld(chosen, hold);
            });
}

void ScreenSaverWakeLock::_onHeld(Way way, Hold hold)
{
    // Remembered even if the lock is no longer wanted, so the next acquire() goes straight to this
    // way. The log line appears when the way changes, not on each acquire().
    if (_known != way) {
        _known = way;
        logLine(u"screen wake lock through "_s + wayName(way));
    }
    if (!_wanted) {
        // Released while the request was on its way.
        _letGo(way, hold);
        return;
    }
    _held = true;
    _way = way;
    _hold = hold;
}

void ScreenSaverWakeLock::_noteMissing(const QStringList &errors)
{
    if (!_loggedMissing)
        logLine(u"screen wake lock unavailable: "_s + errors.join(u"; "_s));
    _loggedMissing = true;
}

void ScreenSaverWakeLock::release()
{
    // Cleared even when nothing is held yet: a request still on its way can't be called back, so
    // _onHeld() sees this and lets go of it on arrival.
    _wanted = false;
    if (!_held)
        return;
    _held = false;
    _letGo(_way, _hold);
}

void ScreenSaverWakeLock::_letGo(Way way, const Hold &hold)
{
    QDBusMessage call;
    switch (way) {
    case Way::screenSaver:
        call = QDBusMessage::createMethodCall(kScreenSaver, u"/org/freedesktop/ScreenSaver"_s,
                                              kScreenSaver, u"UnInhibit"_s);
        call << hold.cookie;
        break;
    case Way::portal:
        // The portal holds the inhibition for as long as its request object is open.
        call = QDBusMessage::createMethodCall(kPortal, hold.request.path(),
                                              u"org.freedesktop.portal.Request"_s, u"Close"_s);
        break;
    case Way::gnomeSession:
        call = QDBusMessage::createMethodCall(kGnomeSession, u"/org/gnome/SessionManager"_s,
                                              kGnomeSession, u"Uninhibit"_s);
        call << hold.cookie;
        break;
    }
    // Fire and forget: a failed release is harmless (each service drops it with our connection).
    _bus.send(call);
}

} // namespace tallowin
