#pragma once

#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace tallowin {

// The size the X server gives the window, in device pixels: what the window manager has made of
// the size the program asked for (a request waits for the window manager before it takes effect).
// Empty on other platforms, or when the server does not answer.
std::optional<QSize> x11WindowSize(const QWidget &window);

// Asks the window manager again for the window's geometry (device pixels, the window without its
// frame), as a configure request of the window itself. Qt sends one only when the geometry it
// knows changes; a window manager that ignored the first (a tiled window) may grant it once the
// window floats. Does nothing on other platforms.
void x11RequestGeometry(const QWidget &window, const QRect &geometry);

} // namespace tallowin
