#include "platform/ini_preference_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString statusText(QSettings::Status status)
{
    return status == QSettings::FormatError ? QStringLiteral("format error")
                                            : QStringLiteral("access error");
}

} // namespace

IniPreferenceBackend::IniPreferenceBackend(QString path) : _path(std::move(path)) {}

IniPreferenceBackend::~IniPreferenceBackend() = default;

IniPreferenceBackend::Stamp IniPreferenceBackend::_stampNow() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(_path).constData(), &info) != 0)
        return {};
    return {true, static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

void IniPreferenceBackend::_preparePrivateFile()
{
    const QByteArray dir = QFile::encodeName(QFileInfo(_path).absolutePath());
    if (!QDir().mkpath(QFileInfo(_path).absolutePath()))
        throw PreferenceError(QStringLiteral("could not create the folder of ") + _path);
    ::chmod(dir.constData(), 0700);

    // QSettings creates a missing file with the umask's mode and keeps the mode of an existing
    // one, so the file is made here, private, before anything is written to it.
    const QByteArray file = QFile::encodeName(_path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno != EACCES && errno != EROFS) {
        // An unwritable file may still be readable; the read below decides.
        throw PreferenceError(QStringLiteral("could not open ") + _path + QStringLiteral(": ") +
                              systemError(errno));
    }
}

std::unique_ptr<QSettings> IniPreferenceBackend::_freshSettings() const
{
    auto settings = std::make_unique<QSettings>(_path, QSettings::IniFormat);
    // Never fall back to writing the file in place: only a complete file may replace the old one.
    settings->setAtomicSyncRequired(true);
    return settings;
}

QVariantMap IniPreferenceBackend::load()
{
    if (!_settings || !QFileInfo::exists(_path))
        _preparePrivateFile();
    QFile probe(_path);
    if (!probe.open(QIODevice::ReadOnly))
        throw PreferenceError(QStringLiteral("could not read ") + _path + QStringLiteral(": ") +
                              probe.errorString());
    probe.close();

    // Stamp first: a write that lands after it makes the next check see a change.
    const Stamp before = _stampNow();
    if (!_settings)
        _settings = _freshSettings();
    else
        _settings->sync(); // re-reads the file when it changed on disk
    // A hand-edited file with broken lines still gives every line QSettings could read; only an
    // unreadable file fails the load.
    const QSettings::Status status = _settings->status();
    if (status != QSettings::NoError) {
        // QSettings keeps an error status for good; a fresh object shares the parsed file and
        // starts clean, so later writes report only their own failures.
        _settings = _freshSettings();
        if (status == QSettings::AccessError)
            throw PreferenceError(QStringLiteral("could not read ") + _path);
    }

    QVariantMap values;
    const QStringList keys = _settings->allKeys();
    for (const QString &key : keys) {
        if (!key.isEmpty()) // a hand-edited "=value" line
            values.insert(key, _settings->value(key));
    }
    _synced = before;
    return values;
}

bool IniPreferenceBackend::unchangedSinceLastSync() const
{
    return _synced && *_synced == _stampNow();
}

void IniPreferenceBackend::write(const QString &key, const QVariant &value)
{
    if (!_settings)
        load();
    // QSettings merges changes made by others into what it writes; if there were any, our caller
    // has not seen them yet, so the next check must report a change.
    const bool wasCurrent = unchangedSinceLastSync();
    // An error status left by an earlier failure (even from constructing the object while the
    // folder was unusable) would make this write look failed.
    if (_settings->status() != QSettings::NoError)
        _settings = _freshSettings();
    const bool had = _settings->contains(key);
    const QVariant previous = _settings->value(key);

    if (value.isValid())
        _settings->setValue(key, value);
    else
        _settings->remove(key);
    _settings->sync();

    // A format error only means the file, re-read because someone else changed it, had lines
    // QSettings could not parse; the write itself went through.
    if (_settings->status() == QSettings::FormatError)
        _settings = _freshSettings();
    if (_settings->status() != QSettings::NoError) {
        const QString reason = statusText(_settings->status());
        // QSettings keeps a failed status for good and keeps the failed change pending for its
        // next write: start over with a clean object and put the previous value back, so what is
        // written later is what the disk already holds.
        _settings = _freshSettings();
        if (had)
            _settings->setValue(key, previous);
        else
            _settings->remove(key);
        _synced.reset();
        throw PreferenceError(QStringLiteral("could not write ") + _path + QStringLiteral(": ") +
                              reason);
    }
    if (wasCurrent)
        _synced = _stampNow();
    else
        _synced.reset();
}

} // namespace tallowin
