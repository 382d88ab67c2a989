#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tallowin::test {

// A session bus of our own (dbus-daemon) on which nothing runs and nothing can be activated, so a
// test decides exactly which services exist. The daemon is ended when this goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool start();
    // A connection of its own under this name (one for the services, one for the client).
    QDBusConnection connect(const QString &name);

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QStringList _names;
};

} // namespace tallowin::test
