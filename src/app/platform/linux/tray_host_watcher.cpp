/*
 * Keeps two flags, one for a StatusNotifier host on the session bus and one for an owner of the
 * X11 tray selection, and a tray counts as present when either is set. The constructor subscribes
 * to the bus first and then asks once, blocking; later news comes through signals and asynchronous
 * calls. The X11 side has an xcb connection of its own, whose socket a QSocketNotifier ties to the
 * event loop. Both setters compare presence before and after, so appeared() is emitted only on the
 * step from no tray to some tray.
 */
#include "platform/linux/tray_host_watcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

const QString kWatcherService = u"org.kde.StatusNotifierWatcher"_s;
const QString kWatcherPath = u"/StatusNotifierWatcher"_s;
const QString kWatcherInterface = u"org.kde.StatusNotifierWatcher"_s;

// The zero argument lets the server create a missing atom, so the selection has a name even before
// a tray owns it. XCB_ATOM_NONE means the request failed.
xcb_atom_t internAtom(xcb_connection_t *x, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, quint16(name.size()), name.constData()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

TrayHostWatcher::TrayHostWatcher(bool x11, QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto *names = new QDBusServiceWatcher(kWatcherService, bus,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
        // A watcher on the bus may still have no host, so its arrival leads to a question, while
        // its departure clears the flag outright.
        connect(names, &QDBusServiceWatcher::serviceRegistered, this,
                [this] { _askNotifierHost(false); });
        connect(names, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { _setNotifierHost(false); });
        // A watcher that comes up before its panel's host registers tells of the host later.
        bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                    u"StatusNotifierHostRegistered"_s, this, SLOT(_onNotifierHostRegistered()));
        // The first answer decides whether a hidden start shows the window: asked at once.
        _askNotifierHost(true);
    }
    if (x11)
        _watchX11();
}

TrayHostWatcher::~TrayHostWatcher()
{
    // The notifier watches the connection's descriptor, so it must go before xcb_disconnect closes
    // that.
    delete _xEvents;
    if (_x)
        xcb_disconnect(_x);
}

void TrayHostWatcher::_onNotifierHostRegistered()
{
    _setNotifierHost(true);
}

void TrayHostWatcher::_askNotifierHost(bool blocking)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << kWatcherInterface << u"IsStatusNotifierHostRegistered"_s;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The blocking call runs inside the constructor, before a caller can connect to appeared(), so
    // it sets the flag without a signal. An error, an empty reply or 2000 ms of silence counts as
    // no host.
    if (blocking) {
        const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
        _notifierHost = reply.type() == QDBusMessage::ReplyMessage &&
                        !reply.arguments().isEmpty() &&
                        reply.arguments().first().value<QDBusVariant>().variant().toBool();
        return;
    }
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(get, 2000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // Only a yes changes the flag here; after a no or an error, a host that registers later is
        // reported by its own signal.
        if (!reply.isError() && reply.value().variant().toBool())
            _setNotifierHost(true);
    });
}

void TrayHostWatcher::_setNotifierHost(bool present)
{
    const bool before = isPresent();
    _notifierHost = present;
    if (!before && isPresent())
        Q_EMIT appeared();
}

void TrayHostWatcher::_watchX11()
{
    int screen = 0;
    xcb_connection_t *x = xcb_connect(nullptr, &screen);
    // xcb_connect never returns null: failure shows only in the error state, and a failed
    // connection must be disconnected too.
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return;
    }
    _x = x;
    // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    _selection = internAtom(x, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    _managerAtom = internAtom(x, "MANAGER");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem || _selection == XCB_ATOM_NONE)
        return;
    // A new tray announces itself to the root window's structure listeners (MANAGER).
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screens.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    _xembedTray = _xembedOwned();
    _xEvents = new QSocketNotifier(xcb_get_file_descriptor(x), QSocketNotifier::Read);
    connect(_xEvents, &QSocketNotifier::activated, this, [this] { _readX11(); });
}

bool TrayHostWatcher::_xembedOwned() const
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(_x, xcb_get_selection_owner(_x, _selection), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void TrayHostWatcher::_readX11()
{
    bool announced = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(_x)) {
        // The top bit marks an event sent by another client: 161 & 0x7f is 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == _managerAtom && message->format == 32 &&
                message->data.data32[1] == _selection)
                announced = true;
        }
        std::free(event);
    }
    // A dead socket stays readable, so an enabled notifier would keep firing.
    if (xcb_connection_has_error(_x)) {
        // The display went away; nothing more to hear from it.
        _xEvents->setEnabled(false);
        return;
    }
    // The announcement only prompts a new look; the flag follows the owner the server reports now.
    if (announced)
        _setXembedTray(_xembedOwned());
}

void TrayHostWatcher::_setXembedTray(bool present)
{
    const bool before = isPresent();
    _xembedTray = present;
    if (!before && isPresent())
        Q_EMIT appeared();
}

} // namespace tallowin
