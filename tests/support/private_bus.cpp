/*
 * Runs a dbus-daemon on a config file written to a temporary directory and opens named connections
 * to it. start() must succeed before connect(), which uses the address start() read from the
 * daemon's output. The connection names are kept so the destructor can drop them before it ends
 * the daemon.
 */
#include "private_bus.h"

#include <QFile>
#include <QStandardPaths>

namespace tallowin::test {

using namespace Qt::StringLiterals;

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    for (const QString &name : _names)
        QDBusConnection::disconnectFromBus(name);
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000)) {
            _daemon.kill();
            _daemon.waitForFinished(2000);
        }
    }
}

bool PrivateBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty() || !_dir.isValid())
        return false;
    const QString config = _dir.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
               "<busconfig><type>session</type><listen>unix:tmpdir=" +
               _dir.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>");
    file.close();
    // With --nofork the daemon stays the process QProcess started, so terminate() and processId()
    // act on the bus itself.
    _daemon.start(daemon, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s});
    if (!_daemon.waitForReadyRead(5000))
        return false;
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    return !_address.isEmpty();
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // QtDBus keeps connection names process-wide, so the daemon's pid keeps equal names on two
    // buses apart: "client" becomes "client-4711" on one and "client-4712" on the other.
    const QString unique = name + u'-' + QString::number(_daemon.processId());
    _names << unique;
    return QDBusConnection::connectToBus(_address, unique);
}

} // namespace tallowin::test
