#include "private_bus.h"

#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tallowin::test {

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(_connections))
        QDBusConnection::disconnectFromBus(name);
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        _daemon.waitForFinished(5'000);
    }
}

bool PrivateBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty() || !_folder.isValid())
        return false;
    const QString config = _folder.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<busconfig><type>session</type><listen>unix:tmpdir=" + _folder.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>");
    file.close();
    _daemon.start(daemon, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    if (!_daemon.waitForStarted(5'000))
        return false;
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(5'000)) {
    }
    address = QString::fromUtf8(_daemon.readLine()).trimmed();
    return !address.isEmpty();
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    _connections << name;
    return QDBusConnection::connectToBus(address, name);
}

} // namespace tallowin::test
