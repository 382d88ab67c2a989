#include "platform/linux/json_preference_backend.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/ordered_json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tallowin {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

JsonPreferenceBackend::Stamp stampOf(const struct stat &info)
{
    return {true, static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

// An unnamed temporary file needs /proc to get a name for the rename.
bool canNameUnnamedFiles()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// A temporary file older than this is no write in progress, whoever made it (its writer's
// process number may have been reused).
constexpr qint64 kAbandonedAfterSeconds = 60;

// A listing of an open folder, from its start (a duplicate shares its position with `folder`).
DIR *listFolder(int folder)
{
    const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    ::rewinddir(listing);
    return listing;
}

// Unreadable files set aside: the newest few are enough to recover a hand edit from.
constexpr std::size_t kSetAsideKept = 3;

} // namespace

JsonPreferenceBackend::JsonPreferenceBackend(QString path)
    : _path(std::move(path)), _encodedPath(QFile::encodeName(_path)),
      _folderPath(QFileInfo(_path).absolutePath()),
      _fileName(QFile::encodeName(QFileInfo(_path).fileName())),
      _stagingName(QFile::encodeName(QFileInfo(stagingFolder(_path)).fileName()))
{}

JsonPreferenceBackend::~JsonPreferenceBackend() = default;

JsonPreferenceBackend::Fd::~Fd()
{
    if (_fd >= 0)
        ::close(_fd);
}

JsonPreferenceBackend::Stamp JsonPreferenceBackend::_stampNow() const
{
    struct stat info {};
    if (::stat(_encodedPath.constData(), &info) != 0)
        return {};
    return stampOf(info);
}

namespace {

int openFolderAt(int at, const QByteArray &name)
{
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why a folder could not be opened, for the user.
QString openProblem(const QString &folder, int error)
{
    if (error == ELOOP)
        return folder +
               QStringLiteral(" is a link; the preferences are kept only in a real folder");
    return QStringLiteral("could not open the folder ") + folder + QStringLiteral(": ") +
           systemError(error);
}

// Our own folder, private: one that belongs to someone else is not ours to keep secrets in (or to
// make private), and one that stays open to others after we closed it is a failure, not a warning.
void checkPrivate(int fd, const QString &folder)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw PreferenceError(QStringLiteral("could not inspect the folder ") + folder +
                              QStringLiteral(": ") + systemError(errno));
    if (info.st_uid != ::geteuid())
        throw PreferenceError(QStringLiteral("the folder ") + folder +
                              QStringLiteral(" belongs to another user (uid ") +
                              QString::number(info.st_uid) + u')');
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        throw PreferenceError(QStringLiteral("could not make the folder ") + folder +
                              QStringLiteral(" private: ") + systemError(errno));
}

} // namespace

JsonPreferenceBackend::Fd JsonPreferenceBackend::_openFolder() const
{
    const QByteArray folder = QFile::encodeName(_folderPath);
    Fd handle(openFolderAt(AT_FDCWD, folder));
    if (!handle && errno == ENOENT) {
        const QString parent = QFileInfo(_folderPath).absolutePath();
        if (!QDir().mkpath(parent) || (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST))
            throw PreferenceError(QStringLiteral("could not create the folder of ") + _path);
        handle = Fd(openFolderAt(AT_FDCWD, folder));
    }
    if (!handle)
        throw PreferenceError(openProblem(_folderPath, errno));
    checkPrivate(handle.get(), _folderPath);
    return handle;
}

JsonPreferenceBackend::Fd JsonPreferenceBackend::_openStaging(int folder, bool create) const
{
    Fd handle(openFolderAt(folder, _stagingName));
    if (!handle && errno == ENOENT) {
        if (!create)
            return handle;
        if (::mkdirat(folder, _stagingName.constData(), 0700) != 0 && errno != EEXIST)
            throw PreferenceError(QStringLiteral("could not write ") + _path +
                                  QStringLiteral(": ") + systemError(errno));
        handle = Fd(openFolderAt(folder, _stagingName));
    }
    if (!handle)
        throw PreferenceError(openProblem(stagingFolder(_path), errno));
    checkPrivate(handle.get(), stagingFolder(_path));
    return handle;
}

void JsonPreferenceBackend::_preparePrivateFile(int folder)
{
    // An existing file keeps its mode through an in-place edit, so it is made private here too.
    const int fd = ::openat(folder, _fileName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno != EACCES && errno != EROFS) {
        // An unwritable file may still be readable; the read below decides.
        throw PreferenceError(QStringLiteral("could not open ") + _path + QStringLiteral(": ") +
                              systemError(errno));
    }
}

QByteArray JsonPreferenceBackend::_readText(int folder, Stamp *stamp) const
{
    const int fd = ::openat(folder, _fileName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !stamp) // removed by someone: a write starts from nothing
            return {};
        throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(": ") +
                              systemError(errno));
    }
    // Stamp first: a change that lands after it makes the next check see a change.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(": ") +
                              systemError(error));
    }
    QByteArray text;
    text.reserve(qsizetype(info.st_size) + 1);
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(": ") +
                                  systemError(error));
        }
    }
    ::close(fd);
    if (stamp)
        *stamp = stampOf(info);
    return text;
}

std::optional<QJsonObject> JsonPreferenceBackend::_readFile(int folder, Stamp *stamp)
{
    const QByteArray text = _readText(folder, stamp);
    // A new file is empty until its first write.
    if (text.trimmed().isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    _setAside(folder, error.error != QJsonParseError::NoError
                          ? error.errorString() + QStringLiteral(" at byte ") +
                                QString::number(error.offset)
                          : QStringLiteral("not a JSON object"));
    if (stamp)
        *stamp = {};
    return std::nullopt;
}

namespace {

// A copy set aside: <file>.unreadable-yyyyMMdd-HHmmss, then -2, -3... for more in that second.
struct SetAside {
    QByteArray stamp;
    int n;
    QByteArray name;
    bool operator<(const SetAside &other) const
    {
        return stamp != other.stamp ? stamp < other.stamp : n < other.n;
    }
};

std::optional<SetAside> setAsideOf(const QByteArray &name, const QByteArray &prefix)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QByteArray rest = name.mid(prefix.size());
    const QByteArray stamp = rest.left(15);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (stamp.size() != 15 || stamp.at(8) != '-' ||
        !std::all_of(stamp.begin(), stamp.begin() + 8, digit) ||
        !std::all_of(stamp.begin() + 9, stamp.end(), digit))
        return std::nullopt;
    if (rest.size() == 15)
        return SetAside{stamp, 1, name};
    const QByteArray number = rest.mid(16);
    if (rest.at(15) != '-' || number.isEmpty() || number.size() > 6 || number.at(0) == '0' ||
        !std::all_of(number.begin(), number.end(), digit))
        return std::nullopt;
    return SetAside{stamp, number.toInt(), name};
}

// The regular files of the folder named as _setAside names them, oldest first.
std::vector<SetAside> setAsideCopies(int folder, const QByteArray &fileName)
{
    std::vector<SetAside> copies;
    DIR *listing = listFolder(folder);
    if (!listing)
        return copies;
    const QByteArray prefix = fileName + ".unreadable-";
    while (const struct dirent *entry = ::readdir(listing)) {
        std::optional<SetAside> copy = setAsideOf(QByteArray(entry->d_name), prefix);
        struct stat info {};
        if (copy && ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            copies.push_back(std::move(*copy));
    }
    ::closedir(listing);
    std::sort(copies.begin(), copies.end());
    return copies;
}

} // namespace

void JsonPreferenceBackend::_setAside(int folder, const QString &why)
{
    QByteArray stamp = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs(), Qt::UTC)
                           .toString(QStringLiteral("yyyyMMdd-HHmmss"))
                           .toLatin1();
    // After the newest copy, so that the names keep their order (the pruning goes by them) even
    // when an older name is free again or the clock went back.
    int n = 1;
    const std::vector<SetAside> copies = setAsideCopies(folder, _fileName);
    if (!copies.empty() && !(copies.back().stamp < stamp)) {
        stamp = copies.back().stamp;
        n = copies.back().n + 1;
    }
    const QByteArray base = _fileName + ".unreadable-" + stamp;
    QByteArray aside = n == 1 ? base : base + '-' + QByteArray::number(n);
    struct stat info {};
    while (::fstatat(folder, aside.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        aside = base + '-' + QByteArray::number(++n);
    if (::renameat(folder, _fileName.constData(), folder, aside.constData()) != 0) {
        const QString reason = systemError(errno);
        // Going on would write over it.
        throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(" (") +
                              why + QStringLiteral(") nor set it aside: ") + reason);
    }
    // It may hold secrets, whoever left it readable.
    const int copy = ::openat(folder, aside.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (copy >= 0) {
        ::fchmod(copy, 0600);
        ::close(copy);
    }
    logLine(QStringLiteral("kept the unreadable preference file as ") + _folderPath + u'/' +
            QFile::decodeName(aside) + QStringLiteral(": ") + why);
    _pruneSetAside(folder);
}

void JsonPreferenceBackend::_pruneSetAside(int folder) const
{
    const std::vector<SetAside> copies = setAsideCopies(folder, _fileName);
    for (std::size_t i = 0; i + kSetAsideKept < copies.size(); ++i) {
        if (::unlinkat(folder, copies[i].name.constData(), 0) == 0)
            logLine(QStringLiteral("removed an older unreadable preference file, ") + _folderPath +
                    u'/' + QFile::decodeName(copies[i].name));
    }
}

QString JsonPreferenceBackend::stagingFolder(const QString &path)
{
    const QFileInfo file(path);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".tmp");
}

namespace {

// The names _temporaryName gives: the writer's process number, "-", a counter.
std::optional<pid_t> writerOf(const char *name)
{
    pid_t pid = 0;
    const char *at = name;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (pid > 100'000'000)
            return std::nullopt;
        pid = pid * 10 + (*at - '0');
    }
    if (at == name || *at++ != '-' || !(*at >= '0' && *at <= '9'))
        return std::nullopt;
    while (*at >= '0' && *at <= '9')
        ++at;
    return *at == '\0' ? std::optional<pid_t>(pid) : std::nullopt;
}

} // namespace

void JsonPreferenceBackend::_removeStaleTemporaries(int folder) const
{
    // Only a writer killed between naming its new file and renaming it leaves one.
    const Fd staging = _openStaging(folder, false);
    if (!staging)
        return;
    DIR *listing = listFolder(staging.get());
    if (!listing)
        return;
    const qint64 now = std::time(nullptr);
    while (const struct dirent *entry = ::readdir(listing)) {
        // Nothing but the files our writer names: whatever else is there is not ours to delete.
        const std::optional<pid_t> pid = writerOf(entry->d_name);
        struct stat info {};
        if (!pid || ::fstatat(staging.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // Our own writes never overlap a load; a live process's may be under way. (A writer in
        // another PID namespace looks gone; its file has a name only for the instant before its
        // rename, and losing that race costs it one failed write.)
        const bool writerGone =
            *pid > 0 && (*pid == ::getpid() || (::kill(*pid, 0) != 0 && errno == ESRCH));
        if (writerGone || now - info.st_mtim.tv_sec >= kAbandonedAfterSeconds)
            ::unlinkat(staging.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

QByteArray JsonPreferenceBackend::_temporaryName()
{
    static std::atomic<quint64> counter{0};
    return QByteArray::number(::getpid()) + '-' + QByteArray::number(counter++);
}

int JsonPreferenceBackend::_openTemporary(int folder, int staging, QByteArray &named) const
{
    for (int attempt = 0;; ++attempt) {
        int fd = -1;
        named.clear();
        // Unnamed until it is complete, so a killed writer never leaves a half-written file.
        // (Without unnamed files a killed writer may leave a partial one in the staging folder,
        // which the next load removes.)
        if (canNameUnnamedFiles())
            fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 &&
            (!canNameUnnamedFiles() || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            named = _temporaryName();
            fd = ::openat(staging, named.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error == EEXIST && attempt < 100)
            continue;
        throw PreferenceError(QStringLiteral("could not write ") + _path + QStringLiteral(": ") +
                              systemError(error));
    }
}

// No fsync. A killed process can never leave a half-written file: the new file takes the old one's
// place by an atomic rename, once complete. A power loss may cost the writes of the last seconds
// before it (ext4 in its default mode writes a file renamed over another before the rename itself
// reaches the disk, so the file comes back old or new; other file systems may give back an empty
// file, which reads as defaults). We accept that: what changes often here is a cursor the hub
// replays alarms from, a history of past alarms and caches the hub sends again, while an fsync per
// write cost each ring milliseconds, and a UI-thread stall whenever the disk was busy.
JsonPreferenceBackend::Stamp JsonPreferenceBackend::_replaceFile(int folder,
                                                                 const QByteArray &text) const
{
    const Fd staging = _openStaging(folder, true);
    QByteArray named;
    const int fd = _openTemporary(folder, staging.get(), named);
    auto fail = [&](int error) {
        ::close(fd);
        if (!named.isEmpty())
            ::unlinkat(staging.get(), named.constData(), 0);
        return PreferenceError(QStringLiteral("could not write ") + _path + QStringLiteral(": ") +
                               systemError(error));
    };

    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (wrote < 0 && errno != EINTR)
            throw fail(errno);
        if (wrote > 0)
            done += wrote;
    }

    if (named.isEmpty()) {
        // A name only for the instant before the rename, as linkat cannot replace a file. It is
        // in a folder of its own: a writer killed in that instant leaves a complete copy there,
        // out of the way, which the next load removes.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0;; ++attempt) {
            named = _temporaryName();
            if (::linkat(AT_FDCWD, self.constData(), staging.get(), named.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                break;
            const int error = errno;
            if (error != EEXIST || attempt == 100) {
                named.clear();
                throw fail(error);
            }
        }
    }
    if (::renameat(staging.get(), named.constData(), folder, _fileName.constData()) != 0)
        throw fail(errno);

    // The stamp of the file we put there (the rename changed its ctime): if someone else's file
    // replaced it meanwhile, the next check sees a different inode.
    struct stat info {};
    const bool stamped = ::fstat(fd, &info) == 0;
    ::close(fd);
    return stamped ? stampOf(info) : Stamp{};
}

QByteArray JsonPreferenceBackend::valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return json::stringText(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return QByteArray::number(value.toLongLong());
    default:
        return json::jsonText(QJsonValue::fromVariant(value));
    }
}

QByteArray JsonPreferenceBackend::render(const Members &members)
{
    qsizetype size = 4;
    for (auto it = members.begin(); it != members.end(); ++it)
        size += it.key().size() + it.value().size() + 12;
    QByteArray text;
    text.reserve(size);
    text += '{';
    bool first = true;
    for (auto it = members.begin(); it != members.end(); ++it) {
        text += first ? "\n    " : ",\n    ";
        first = false;
        text += json::stringText(it.key());
        text += ": ";
        text += it.value();
    }
    text += first ? "}\n" : "\n}\n";
    return text;
}

QByteArray JsonPreferenceBackend::render(const QJsonObject &document)
{
    Members members;
    for (auto it = document.begin(); it != document.end(); ++it)
        members.insert(it.key(), json::jsonText(it.value()));
    return render(members);
}

void JsonPreferenceBackend::_take(const QJsonObject &document)
{
    _members.clear();
    _values.clear();
    for (auto it = document.begin(); it != document.end(); ++it) {
        _members.insert(it.key(), json::jsonText(it.value()));
        // Absent and null are the same to every reader.
        if (!it.value().isNull())
            _values.insert(it.key(), it.value().toVariant());
    }
}

QVariantMap JsonPreferenceBackend::load()
{
    const Fd folder = _openFolder();
    struct stat info {};
    if (!_loaded || ::fstatat(folder.get(), _fileName.constData(), &info, 0) != 0)
        _preparePrivateFile(folder.get());
    Stamp stamp;
    const std::optional<QJsonObject> document = _readFile(folder.get(), &stamp);
    _removeStaleTemporaries(folder.get());
    _synced = stamp;
    if (document) {
        _take(*document);
    } else if (_loaded && !_members.isEmpty()) {
        // Our last good copy goes back in place of the one set aside.
        _synced = _replaceFile(folder.get(), render(_members));
    }
    _loaded = true;
    return _values;
}

bool JsonPreferenceBackend::unchangedSinceLastSync() const
{
    return _synced && *_synced == _stampNow();
}

void JsonPreferenceBackend::write(const QVariantMap &changes)
{
    if (!_loaded)
        load();
    // Someone else changed the file: their change is kept and ours goes on top, and our caller,
    // who has not seen theirs yet, is told by the next check.
    const bool current = unchangedSinceLastSync();
    const Fd folder = _openFolder();
    Members members = _members;
    QVariantMap values = _values;
    if (!current) {
        if (const std::optional<QJsonObject> document = _readFile(folder.get(), nullptr)) {
            _take(*document);
            members = _members;
            values = _values;
        }
    }
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isValid()) {
            members.insert(it.key(), valueText(it.value()));
            values.insert(it.key(), it.value());
        } else {
            members.remove(it.key());
            values.remove(it.key());
        }
    }
    const Stamp written = _replaceFile(folder.get(), render(members));
    _members = std::move(members);
    _values = std::move(values);
    if (current && written.exists)
        _synced = written;
    else
        _synced.reset();
}

} // namespace tallowin
