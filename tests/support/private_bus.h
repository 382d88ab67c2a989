#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace tallowin::test {

// A session bus of its own, started for one test and stopped with it: what the test puts on it
// reaches nothing else on the desktop, and nothing can be activated on it.
class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when no bus could be started (no dbus-daemon here).
    bool start();
    // A further connection to the bus, as another process would have (closed with the bus).
    QDBusConnection connect(const QString &name);

    QString address;

private:
    QTemporaryDir _folder;
    QProcess _daemon;
    QStringList _connections;
};

} // namespace tallowin::test
