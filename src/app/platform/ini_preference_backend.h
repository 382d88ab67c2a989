#pragma once

#include "platform/preference_backend.h"

#include <QByteArray>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// The preference file on this desktop, in QSettings' INI format (platform/ini_format.h). Every
// write renders the whole file into a new file and renames that over the old one, so a killed
// process never leaves a half-written file and there is no lock file to go stale. The file
// and its folder are kept private to the user (0600 and 0700).
class IniPreferenceBackend final : public PreferenceBackend {
public:
    explicit IniPreferenceBackend(QString path);
    ~IniPreferenceBackend() override;

    QVariantMap load() override;
    bool unchangedSinceLastSync() const override;
    void write(const QString &key, const QVariant &value) override;
    QString location() const override { return _path; }

    // What identifies one version of the file: every write renames a new file into place, so the
    // inode changes, and size and times catch anything else.
    struct Stamp {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    // Where a write names its new file for the instant before renaming it into place (a hidden
    // folder beside the file, on the same file system).
    static QString stagingFolder(const QString &path);

private:
    Stamp _stampNow() const;
    void _preparePrivateFolder() const;
    bool _prepareStagingFolder() const;
    void _preparePrivateFile();
    // Every key in the file now, including those load() leaves out. Throws PreferenceError.
    QVariantMap _readFile(Stamp *stamp) const;
    void _removeStaleTemporaries() const;
    // Puts `text` in place of the file; returns the new file's stamp. Throws PreferenceError and
    // then leaves the old file as it was.
    Stamp _replaceFile(const QByteArray &text) const;
    int _openTemporary(QByteArray &named) const;
    QByteArray _temporaryName() const;

    QString _path;
    QByteArray _encodedPath;
    bool _loaded = false;
    // The file's keys as of our last load or write.
    QVariantMap _values;
    std::optional<Stamp> _synced;
};

} // namespace tallowin
