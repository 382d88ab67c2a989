#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace tallowin {

// What the session's notification server says about itself.
struct NotificationServerInfo {
    QString name;
    QString vendor;
    QString version;
    QString specVersion;
    QStringList capabilities;
    // Why it could not be asked (no server on the bus, no answer); empty when it answered.
    QString error;
};

// Asks the server on `bus` for its name and capabilities; never throws.
QCoro::Task<NotificationServerInfo> queryNotificationServer(QDBusConnection bus);

} // namespace tallowin
