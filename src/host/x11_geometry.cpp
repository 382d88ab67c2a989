/*
 * Reads and requests a window's geometry directly over Qt's own xcb connection. Reading waits for
 * the server's reply, while requesting only sends, so a later x11WindowSize() call shows what came
 * of it. Builds without xcb get stubs.
 */
#include "x11_geometry.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if __has_include(<xcb/xcb.h>) && defined(TALLOWIN_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#define TALLOWIN_X11_GEOMETRY 1
#endif

namespace tallowin {

#ifdef TALLOWIN_X11_GEOMETRY

std::optional<QSize> x11WindowSize(const QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QWindow *handle = window.windowHandle();
    // There is no X11 interface on another platform plugin, and no handle until the widget has a
    // native window.
    if (!x11 || !handle)
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const xcb_get_geometry_cookie_t cookie =
        xcb_get_geometry(connection, xcb_drawable_t(handle->winId()));
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    const QSize size(reply->width, reply->height);
    // xcb leaves the reply to the caller to free, after the size is copied out.
    std::free(reply);
    return size;
}

void x11RequestGeometry(const QWidget &window, const QRect &geometry)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QWindow *handle = window.windowHandle();
    // An invalid rectangle has a width or height below 1, which X rejects.
    if (!x11 || !handle || !geometry.isValid())
        return;
    xcb_connection_t *connection = x11->connection();
    // The order must follow the mask bits: x, y, width, height. A negative position keeps its
    // two's complement bits, so -10 still arrives as -10.
    const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()),
                               uint32_t(geometry.width()), uint32_t(geometry.height())};
    xcb_configure_window(connection, xcb_window_t(handle->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection);
}

#else

std::optional<QSize> x11WindowSize(const QWidget &)
{
    return std::nullopt;
}

void x11RequestGeometry(const QWidget &, const QRect &) {}

#endif

} // namespace tallowin
