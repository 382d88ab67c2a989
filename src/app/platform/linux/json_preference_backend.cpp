#include "platform/linux/json_preference_backend.h"

#include "core/clock.h"
#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

JsonPreferenceBackend::JsonPreferenceBackend(QString path)
    : _path(std::move(path)), _encodedPath(QFile::encodeName(_path))
{}

JsonPreferenceBackend::~JsonPreferenceBackend() = default;

JsonPreferenceBackend::Stamp JsonPreferenceBackend::_stampNow() const
{
    struct stat info {};
    if (::stat(_encodedPath.constData(), &info) != 0)
        return {};
    return stampOf(info);
}

void JsonPreferenceBackend::_preparePrivateFolder() const
{
    const QString folder = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw PreferenceError(QStringLiteral("could not create the folder of ") + _path);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

bool JsonPreferenceBackend::_prepareStagingFolder() const
{
    try {
        _preparePrivateFolder();
    } catch (const PreferenceError &) {
        return false;
    }
    const QByteArray staging = QFile::encodeName(stagingFolder(_path));
    return ::mkdir(staging.constData(), 0700) == 0 || errno == EEXIST;
}

void JsonPreferenceBackend::_preparePrivateFile()
{
    _preparePrivateFolder();
    // An existing file keeps its mode through an in-place edit, so it is made private here too.
    const int fd = ::open(_encodedPath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno != EACCES && errno != EROFS) {
        // An unwritable file may still be readable; the read below decides.
        throw PreferenceError(QStringLiteral("could not open ") + _path + QStringLiteral(": ") +
                              systemError(errno));
    }
}

QByteArray JsonPreferenceBackend::_readText(Stamp *stamp) const
{
    const int fd = ::open(_encodedPath.constData(), O_RDONLY | O_CLOEXEC);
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

std::optional<QJsonObject> JsonPreferenceBackend::_readFile(Stamp *stamp)
{
    const QByteArray text = _readText(stamp);
    // A new file is empty until its first write.
    if (text.trimmed().isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    _setAside(error.error != QJsonParseError::NoError
                  ? error.errorString() + QStringLiteral(" at byte ") +
                        QString::number(error.offset)
                  : QStringLiteral("not a JSON object"));
    if (stamp)
        *stamp = {};
    return std::nullopt;
}

void JsonPreferenceBackend::_setAside(const QString &why)
{
    const QString stamp = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs(), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = _path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = _path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    if (::rename(_encodedPath.constData(), QFile::encodeName(aside).constData()) != 0) {
        const QString reason = systemError(errno);
        // Going on would write over it.
        throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(" (") +
                              why + QStringLiteral(") nor set it aside: ") + reason);
    }
    logLine(QStringLiteral("kept the unreadable preference file as ") + aside +
            QStringLiteral(": ") + why);
}

QString JsonPreferenceBackend::stagingFolder(const QString &path)
{
    const QFileInfo file(path);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".tmp");
}

void JsonPreferenceBackend::_removeStaleTemporaries() const
{
    // Only a writer killed between naming its new file and renaming it leaves one.
    const QDir staging(stagingFolder(_path));
    const QStringList names = staging.entryList(QDir::Files | QDir::Hidden | QDir::System);
    const qint64 now = std::time(nullptr);
    for (const QString &name : names) {
        const QByteArray file = QFile::encodeName(staging.filePath(name));
        bool ok = false;
        const pid_t pid = name.section(u'-', 0, 0).toInt(&ok);
        struct stat info {};
        if (::lstat(file.constData(), &info) != 0)
            continue;
        // Our own writes never overlap a load; a live process's may be under way. (A writer in
        // another PID namespace looks gone; its file has a name only for the instant before its
        // rename, and losing that race costs it one failed write.)
        const bool writerGone =
            ok && pid > 0 && (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH));
        if (writerGone || now - info.st_mtim.tv_sec >= kAbandonedAfterSeconds)
            ::unlink(file.constData());
    }
}

QByteArray JsonPreferenceBackend::_temporaryName() const
{
    static std::atomic<quint64> counter{0};
    return QFile::encodeName(stagingFolder(_path)) + '/' + QByteArray::number(::getpid()) + '-' +
           QByteArray::number(counter++);
}

int JsonPreferenceBackend::_openTemporary(QByteArray &named) const
{
    const QByteArray folder = QFile::encodeName(QFileInfo(_path).absolutePath());
    for (int attempt = 0;; ++attempt) {
        int fd = -1;
        named.clear();
        // Unnamed until it is complete, so a killed writer never leaves a half-written file.
        // (Without unnamed files a killed writer may leave a partial one in the staging folder,
        // which the next load removes.)
        if (canNameUnnamedFiles())
            fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 &&
            (!canNameUnnamedFiles() || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            named = _temporaryName();
            fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error == ENOENT && attempt == 0 && _prepareStagingFolder())
            continue; // the folders went away since the load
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
JsonPreferenceBackend::Stamp JsonPreferenceBackend::_replaceFile(const QByteArray &text) const
{
    QByteArray named;
    const int fd = _openTemporary(named);
    auto fail = [&](int error) {
        ::close(fd);
        if (!named.isEmpty())
            ::unlink(named.constData());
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
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, named.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                break;
            const int error = errno;
            if (error == ENOENT && attempt == 0 && _prepareStagingFolder())
                continue;
            if (error != EEXIST || attempt == 100) {
                named.clear();
                throw fail(error);
            }
        }
    }
    if (::rename(named.constData(), _encodedPath.constData()) != 0)
        throw fail(errno);

    // The stamp of the file we put there (the rename changed its ctime): if someone else's file
    // replaced it meanwhile, the next check sees a different inode.
    struct stat info {};
    const bool stamped = ::fstat(fd, &info) == 0;
    ::close(fd);
    return stamped ? stampOf(info) : Stamp{};
}

namespace {

QByteArray stringText(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    // One pass into a buffer sized for the worst case (every byte as \u00XX): a history holds
    // thousands of quotes.
    QByteArray out(utf8.size() * 6 + 2, Qt::Uninitialized);
    char *to = out.data();
    *to++ = '"';
    for (const char byte : utf8) {
        const uchar c = uchar(byte);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *to++ = byte;
            continue;
        }
        *to++ = '\\';
        switch (c) {
        case '"':
        case '\\':
            *to++ = char(c);
            break;
        case '\n':
            *to++ = 'n';
            break;
        case '\t':
            *to++ = 't';
            break;
        case '\r':
            *to++ = 'r';
            break;
        default:
            *to++ = 'u';
            *to++ = '0';
            *to++ = '0';
            *to++ = hex[c >> 4];
            *to++ = hex[c & 15];
        }
    }
    *to++ = '"';
    out.truncate(to - out.constData());
    return out;
}

QByteArray jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return stringText(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Null:
        return "null";
    default: {
        // Numbers and what a hand edit may have put there: the library's own writer.
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return text.mid(1, text.size() - 2);
    }
    }
}

} // namespace

QByteArray JsonPreferenceBackend::valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return stringText(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return QByteArray::number(value.toLongLong());
    default:
        return jsonValueText(QJsonValue::fromVariant(value));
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
        text += stringText(it.key());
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
        members.insert(it.key(), jsonValueText(it.value()));
    return render(members);
}

void JsonPreferenceBackend::_take(const QJsonObject &document)
{
    _members.clear();
    _values.clear();
    for (auto it = document.begin(); it != document.end(); ++it) {
        _members.insert(it.key(), jsonValueText(it.value()));
        // Absent and null are the same to every reader.
        if (!it.value().isNull())
            _values.insert(it.key(), it.value().toVariant());
    }
}

QVariantMap JsonPreferenceBackend::load()
{
    if (!_loaded || !QFileInfo::exists(_path))
        _preparePrivateFile();
    Stamp stamp;
    const std::optional<QJsonObject> document = _readFile(&stamp);
    _removeStaleTemporaries();
    _synced = stamp;
    if (document) {
        _take(*document);
    } else if (_loaded && !_members.isEmpty()) {
        // Our last good copy goes back in place of the one set aside.
        _synced = _replaceFile(render(_members));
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
    Members members = _members;
    QVariantMap values = _values;
    if (!current) {
        if (const std::optional<QJsonObject> document = _readFile(nullptr)) {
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
    const Stamp written = _replaceFile(render(members));
    _members = std::move(members);
    _values = std::move(values);
    if (current && written.exists)
        _synced = written;
    else
        _synced.reset();
}

} // namespace tallowin
