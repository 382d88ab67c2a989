#pragma once

#include <QString>

namespace tallowin::test {

// What a user does to the notifications of the desktop's daemon (dunst, as
// tests/e2e/desktop-session.sh runs it).

// Picks the action `key` ("default" for the notification itself) of the daemon's notification
// `serverId` from the daemon's context menu. False when the session has no scripted menu or the
// daemon would not open it.
bool pickFromNotificationMenu(quint32 serverId, const QString &key);

// Clicks the topmost notification on the screen with that mouse button (dunst: 1 closes it, 2 does
// its default action and closes it). False when no notification window shows.
bool clickNotification(int button);

} // namespace tallowin::test
