#pragma once

#include "fake_secret_store.h"
#include "store/store.h"

#include <QByteArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariantMap>

#include <optional>

namespace tallowin::test {

// A store of its own for one test: a fresh config folder (XDG_CONFIG_HOME points at it while the
// fixture lives), a fake secret store, and the process-wide store forgotten before and after.
class StoreFixture {
public:
    StoreFixture();
    ~StoreFixture();
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    // The opened store (opened on first call).
    Store store();
    // Forgets the process-wide copy, as if the process had restarted; the next store() loads the
    // files again.
    void restart();

    FakeSecretStore &secrets() { return _secrets; }
    QString configHome() const { return _dir.path(); }
    // The preference file.
    QString filePath() const;
    QByteArray fileText() const;
    // The preference file's object (empty when it is missing or not an object).
    QJsonObject fileObject() const;
    // Replaces the preference file's text (a hand edit, or a file left by an earlier version).
    void writeFile(const QByteArray &text) const;
    // While false, every write of the preference file fails (as on a full or read-only disk);
    // what is stored stays readable.
    void setWritable(bool writable) const;
    // The text of a preference file holding these values.
    static QByteArray fileWith(const QVariantMap &values);

private:
    QTemporaryDir _dir;
    FakeSecretStore _secrets;
    QByteArray _previousConfigHome;
    bool _hadConfigHome = false;
    std::optional<Store> _store;
};

} // namespace tallowin::test
