#pragma once

#include "platform/preference_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace tallowin {

// The preference file on this desktop: one JSON object whose members are the store's keys. Every
// write renders the whole object into a new file and renames that over the old one, so a killed
// process never leaves a half-written file and there is no lock file to go stale. The file and its
// folder are kept private to the user (0600 and 0700); a folder that is not the user's own (another
// user's, or a link to somewhere else) is refused, never used. A file that is not a JSON object (a
// bad hand edit, a disk fault) is never read as empty: it is renamed aside with an ".unreadable-"
// suffix and logged, and the store goes on from its last good copy (or from nothing, at the first
// load). Copies set aside are private too, and only the newest three are kept.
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
    // An open file descriptor, closed when it goes.
    class Fd {
    public:
        explicit Fd(int fd = -1) : _fd(fd) {}
        ~Fd();
        Fd(Fd &&other) noexcept : _fd(other._fd) { other._fd = -1; }
        Fd &operator=(Fd &&other) noexcept
        {
            std::swap(_fd, other._fd);
            return *this;
        }
        int get() const { return _fd; }
        explicit operator bool() const { return _fd >= 0; }

    private:
        int _fd;
    };

    Stamp _stampNow() const;
    // The file's folder, created (0700) when missing, opened without following a link and checked:
    // ours, and private (made so when it is ours). Everything below goes through this handle, so
    // nothing is read, written or deleted anywhere else. Throws PreferenceError.
    Fd _openFolder() const;
    // The staging folder inside it, checked the same way; created when `create`, else an invalid
    // handle when there is none.
    Fd _openStaging(int folder, bool create) const;
    void _preparePrivateFile(int folder);
    // The file's object now; none when its text was unreadable and has been set aside. Throws
    // PreferenceError when the file cannot be read at all.
    std::optional<QJsonObject> _readFile(int folder, Stamp *stamp);
    void _take(const QJsonObject &document);
    QByteArray _readText(int folder, Stamp *stamp) const;
    void _setAside(int folder, const QString &why);
    // Keeps the newest few set-aside copies (they may hold secrets) and deletes the others.
    void _pruneSetAside(int folder) const;
    void _removeStaleTemporaries(int folder) const;
    // Puts `text` in place of the file; returns the new file's stamp. Throws PreferenceError and
    // then leaves the old file as it was.
    Stamp _replaceFile(int folder, const QByteArray &text) const;
    int _openTemporary(int folder, int staging, QByteArray &named) const;
    static QByteArray _temporaryName();

    QString _path;
    QByteArray _encodedPath;
    QString _folderPath;
    // The file's and the staging folder's names inside the folder.
    QByteArray _fileName;
    QByteArray _stagingName;
    bool _loaded = false;
    // The file as of our last load or write, members we do not know included: each write renders
    // the texts of the members it did not change again as they were.
    Members _members;
    QVariantMap _values;
    std::optional<Stamp> _synced;
};

} // namespace tallowin
