#include "single_instance.h"

#include "core/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// A start that finds the lock held gives the running program this long to open its socket.
constexpr int kReachMs = 3000;
const QByteArray kPresent = "present\n";
// Sent before "present": a program that does not know the line ignores it and still presents.
const QByteArray kTokenPrefix = "activation-token ";
// No request line is longer; a peer that sends more without a line end is dropped.
constexpr qint64 kMaxLine = 512;
constexpr qsizetype kMaxToken = 255;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when the name itself (not what a link points to) is a folder of ours that nobody else may
// enter; else what is wrong with it.
QString privateFolderProblem(const QString &folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return u"cannot use "_s + folder + u": "_s + systemError(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + u" is not a folder"_s;
    if (info.st_uid != ::geteuid())
        return folder + u" belongs to user "_s + QString::number(info.st_uid);
    if (info.st_mode & 077)
        return folder + u" is open to other users"_s;
    return {};
}

// The runtime folder when it is a private folder of ours, else our own one in the cache folder
// (created 0700). Never a name in a shared folder. Empty, with `problem` set, when neither is
// usable.
QString defaultFolder(QString &problem)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString why = privateFolderProblem(runtime);
        if (why.isEmpty())
            return runtime;
        logLine(u"not using the runtime folder: "_s + why);
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = cache + u"/tallowin"_s;
    if (!QDir().mkpath(cache)) {
        problem = u"cannot create "_s + cache;
        return {};
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        problem = u"cannot create "_s + folder + u": "_s + systemError(errno);
        return {};
    }
    problem = privateFolderProblem(folder);
    return problem.isEmpty() ? folder : QString();
}

// The user on the other end of a connected local socket; -1 when the system does not say.
qint64 peerUser(const QLocalSocket &socket)
{
    const int fd = int(socket.socketDescriptor());
#ifdef SO_PEERCRED
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0)
        return -1;
    return uid;
#endif
}

} // namespace

SingleInstance::SingleInstance(QString folder)
{
    if (folder.isEmpty())
        folder = defaultFolder(_problem);
    else
        _problem = privateFolderProblem(folder);
    // The user id keeps two users of one folder apart; the configuration's folder keeps two devices
    // apart (a scratch configuration of a test or of scripts/run-local.sh may run beside the
    // user's own program).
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

SingleInstance::Claim SingleInstance::_refuse(const QString &problem)
{
    _problem = problem;
    logLine(u"cannot start: "_s + problem);
    return Claim::Refused;
}

bool SingleInstance::isActivationToken(const QByteArray &token)
{
    if (token.isEmpty() || token.size() > kMaxToken)
        return false;
    // It ends up in the environment and in a window property: nothing that could split a line or
    // an argument.
    return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

SingleInstance::Claim SingleInstance::claim(const QByteArray &activationToken)
{
    if (!_problem.isEmpty())
        return _refuse(_problem);
    if (_lock->tryLock(0)) {
        // Whatever socket is there was left by a program that is gone.
        QLocalServer::removeServer(_socketPath);
        if (!_server.listen(_socketPath))
            logLine(u"single instance: cannot listen: "_s + _server.errorString());
        return Claim::First;
    }
    const QString lockPath = _socketPath + u".lock"_s;
    struct stat lock {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &lock) == 0 && lock.st_uid != ::geteuid())
        return _refuse(u"the lock "_s + lockPath + u" belongs to user "_s +
                       QString::number(lock.st_uid));
    QElapsedTimer waited;
    waited.start();
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(500)) {
            const qint64 peer = peerUser(socket);
            if (peer != qint64(::geteuid())) {
                socket.abort();
                return _refuse(u"the socket "_s + _socketPath + u" is served by user "_s +
                               QString::number(peer));
            }
            if (isActivationToken(activationToken))
                socket.write(kTokenPrefix + activationToken + '\n');
            else if (!activationToken.isEmpty())
                logLine(u"not handing over the launcher's activation token: it is malformed"_s);
            socket.write(kPresent);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (sent) {
                logLine(u"already running; asked it to show its window"_s);
                return Claim::Running;
            }
        }
        if (waited.elapsed() > kReachMs)
            break;
        QThread::msleep(100);
    }
    logLine(u"already running, but it did not answer"_s);
    return Claim::Running;
}

void SingleInstance::_serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer cannot make us hold more than a few lines of what it sends.
    socket->setReadBufferSize(4 * kMaxLine);
    // The token of this connection, for its next "present".
    auto token = std::make_shared<QString>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, token] {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine(kMaxLine + 1);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            if (line == kPresent) {
                Q_EMIT presentRequested(*token);
                token->clear();
            } else if (line.startsWith(kTokenPrefix)) {
                const QByteArray value = line.mid(kTokenPrefix.size()).chopped(1);
                if (isActivationToken(value))
                    *token = QString::fromLatin1(value);
                else
                    logLine(u"single instance: ignoring a malformed activation token"_s);
            }
        }
        // What is left has no line end yet; more than a line's worth never becomes a request.
        if (socket->bytesAvailable() > kMaxLine)
            socket->abort();
    });
}

} // namespace tallowin
