#pragma once

#include "fake_secret_store.h"
#include "services/store.h"

#include <QByteArray>
#include <QTemporaryDir>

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
    QString iniPath() const;
    QByteArray iniText() const;
    // Replaces the preference file's text (a hand edit, or a file left by an earlier version).
    void writeIni(const QByteArray &text) const;

private:
    QTemporaryDir _dir;
    FakeSecretStore _secrets;
    QByteArray _previousConfigHome;
    bool _hadConfigHome = false;
    std::optional<Store> _store;
};

} // namespace tallowin::test
