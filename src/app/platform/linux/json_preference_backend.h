#pragma once

#include "platform/preference_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// The preference file on this desktop: one JSON object whose members are the store's keys. Every
// write renders the whole object into a new file and renames that over the old one, so a killed
// process never leaves a half-written file and there is no lock file to go stale. The file and its
// folder are kept private to the user (0600 and 0700). A file that is not a JSON object (a bad hand
// edit, a disk fault) is never read as empty: it is renamed aside with an ".unreadable-" suffix and
// logged, and the store goes on from its last good copy (or from nothing, at the first load).
class JsonPreferenceBackend final : public PreferenceBackend {
public:
    explicit JsonPreferenceBackend(QString path);
    ~JsonPreferenceBackend() override;

    QVariantMap load() override;
    bool unchangedSinceLastSync() const override;
    using PreferenceBackend::write;
    void write(const QVariantMap &changes) override;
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

    // Each member's value as compact JSON text, by member name.
    using Members = QMap<QString, QByteArray>;
    // The file's text: one member per line, in name order.
    static QByteArray render(const Members &members);
    static QByteArray render(const QJsonObject &document);
    static QByteArray valueText(const QVariant &value);

private:
    Stamp _stampNow() const;
    void _preparePrivateFolder() const;
    bool _prepareStagingFolder() const;
    void _preparePrivateFile();
    // The file's object now; none when its text was unreadable and has been set aside. Throws
    // PreferenceError when the file cannot be read at all.
    std::optional<QJsonObject> _readFile(Stamp *stamp);
    void _take(const QJsonObject &document);
    QByteArray _readText(Stamp *stamp) const;
    void _setAside(const QString &why);
    void _removeStaleTemporaries() const;
    // Puts `text` in place of the file; returns the new file's stamp. Throws PreferenceError and
    // then leaves the old file as it was.
    Stamp _replaceFile(const QByteArray &text) const;
    int _openTemporary(QByteArray &named) const;
    QByteArray _temporaryName() const;

    QString _path;
    QByteArray _encodedPath;
    bool _loaded = false;
    // The file as of our last load or write, members we do not know included: each write renders
    // the texts of the members it did not change again as they were.
    Members _members;
    QVariantMap _values;
    std::optional<Stamp> _synced;
};

} // namespace tallowin
