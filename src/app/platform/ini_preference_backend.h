#pragma once

#include "platform/preference_backend.h"

#include <QSettings>

#include <memory>
#include <optional>

namespace tallowin {

// The preference file on this desktop: QSettings in INI format. QSettings writes the whole file to
// a temporary file and renames it over the old one, so a crash never leaves a half-written file.
// The file and its directory are kept private to the user (0600 and 0700).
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

private:
    Stamp _stampNow() const;
    void _preparePrivateFile();
    std::unique_ptr<QSettings> _freshSettings() const;

    QString _path;
    std::unique_ptr<QSettings> _settings;
    std::optional<Stamp> _synced;
};

} // namespace tallowin
