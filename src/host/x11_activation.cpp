/*
 * Passes a launcher's startup id on to the X server for one window. The whole id becomes a window
 * property; if startupIdTime() finds a time in it, that time goes into a second property and an
 * activation message. Built without xcb, x11Activate() does nothing, while startupIdTime() still
 * works.
 */
#include "x11_activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if __has_include(<xcb/xcb.h>) && defined(TALLOWIN_HAVE_XCB)
#include <xcb/xcb.h>
#define TALLOWIN_X11_ACTIVATION 1
#endif

namespace tallowin {

quint32 startupIdTime(const QByteArray &startupId)
{
    // The last marker counts, as earlier text may contain the same letters: in "a_TIME1_TIME42" it
    // is at 7, so the digits start at 12 and give 42.
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    bool ok = false;
    const quint32 time = startupId.mid(at + 5).toUInt(&ok);
    // Trailing text or a number beyond 32 bits fails the conversion and counts as no time.
    return ok ? time : 0;
}

#ifdef TALLOWIN_X11_ACTIVATION

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    free(reply);
    return value;
}

} // namespace

void x11Activate(QWidget &window, const QByteArray &startupId)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QWindow *handle = window.windowHandle();
    if (!x11 || !handle || startupId.isEmpty())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(handle->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_STARTUP_ID"),
                        atom(connection, "UTF8_STRING"), 8, uint32_t(startupId.size()),
                        startupId.constData());
    const quint32 time = startupIdTime(startupId);
    if (time != 0) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id,
                            atom(connection, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &time);
        // The activation request as an application sends it, with the user's time.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atom(connection, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 1;
        message.data.data32[1] = time;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // Window managers select these substructure events on the root window, so the masks route
        // the message there.
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    }
    // xcb buffers requests, so without a flush the last ones could wait unsent.
    xcb_flush(connection);
}

#else

void x11Activate(QWidget &, const QByteArray &) {}

#endif

} // namespace tallowin
