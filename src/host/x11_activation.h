#pragma once

#include <QByteArray>

class QWidget;

namespace tallowin {

// Activates the window on X11 with a startup id from the desktop (a launcher's
// DESKTOP_STARTUP_ID, a notification server's activation token): the window names the startup it
// answers, and the activation request carries the time of the user's action that the id records,
// which is what a window manager's focus-stealing prevention weighs. Does nothing elsewhere.
void x11Activate(QWidget &window, const QByteArray &startupId);

// The user's time in a startup id ("..._TIME<n>"), or 0 when it has none.
quint32 startupIdTime(const QByteArray &startupId);

} // namespace tallowin
