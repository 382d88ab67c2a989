#include "single_instance.h"

#include "core/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// A start that finds the lock held gives the running program this long to open its socket.
constexpr int kReachMs = 3000;
const QByteArray kPresent = "present\n";

QString defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

} // namespace

SingleInstance::SingleInstance(QString folder)
{
    if (folder.isEmpty())
        folder = defaultFolder();
    // The user id keeps two users of one temporary folder apart; the configuration's folder keeps
    // two devices apart (a scratch configuration of a test or of scripts/run-local.sh may run
    // beside the user's own program).
    const QByteArray config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toUtf8();
    const QString configTag = QString::fromLatin1(
        QCryptographicHash::hash(config, QCryptographicHash::Sha1).toHex().left(10));
    _socketPath = QDir(folder).filePath(u"tallowin-"_s + QString::number(::getuid()) + u'-' +
                                        configTag + u".sock"_s);
    _lock = std::make_unique<QLockFile>(_socketPath + u".lock"_s);
    // Only a lock whose process is gone is stale, however old it is.
    _lock->setStaleLockTime(0);
    // Only this user may ask us to do anything.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server.nextPendingConnection())
            _serve(socket);
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    if (_lock->tryLock(0)) {
        // Whatever socket is there was left by a program that is gone.
        QLocalServer::removeServer(_socketPath);
        if (!_server.listen(_socketPath))
            logLine(u"single instance: cannot listen: "_s + _server.errorString());
        return true;
    }
    QElapsedTimer waited;
    waited.start();
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(kPresent);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (sent) {
                logLine(u"already running; asked it to show its window"_s);
                return false;
            }
        }
        if (waited.elapsed() > kReachMs)
            break;
        QThread::msleep(100);
    }
    logLine(u"already running, but it did not answer"_s);
    return false;
}

void SingleInstance::_serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
            if (socket->readLine() == kPresent)
                Q_EMIT presentRequested();
        }
    });
}

} // namespace tallowin
