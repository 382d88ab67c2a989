#pragma once

#include "core/wait.h"
#include "platform/preference_backend.h"
#include "store/alert_history.h"
#include "store/ring_cursor.h"
#include "store/secret_placement.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace tallowin {

// The one in-memory copy of the preference file, with the secrets wherever they live, that every
// Store of the process reads and writes. A write changes the copy at once and is rolled back when
// it cannot be persisted.
struct SharedStore : std::enable_shared_from_this<SharedStore> {
    // The process's copy, made on first use. Coroutines hold their own reference, so a reset
    // (tests) never leaves them dangling.
    static std::shared_ptr<SharedStore> current();
    // Forgets the process's copy: the next current() makes a new one.
    static void reset();
    // Whether this is still the process's copy.
    bool isCurrent() const;

    // Loads the preference file and the secrets.
    QCoro::Task<void> load();
    // Replaces the copy with what is persisted now, unless nobody wrote since our last read or
    // write.
    QCoro::Task<void> reload();

    // Several keys that are not secrets, in one write of the file. On failure the copy is rolled
    // back and StoreError is thrown.
    QCoro::Task<void> write(QVariantMap changes);
    // Sets (valid value) or removes (invalid value) one key, a secret or not, and waits until it
    // is persisted; on failure the copy is rolled back and StoreError is thrown.
    QCoro::Task<void> write(QString key, QVariant value);

    // Writes changes to the file. In keyring mode the file holds no secrets: a copy found there (a
    // hand edit, a file of an older version) goes with this write instead of being written back
    // with every one.
    void writeFile(QVariantMap changes);

    std::unique_ptr<PreferenceBackend> backend;
    QVariantMap values;
    SecretsRecord secrets;
    bool removalRunning = false;
    bool opened = false;
    // Ends with the open() in progress, successful or not; none while no open() runs.
    std::shared_ptr<Wait> opening;
    AlertHistory history;
    RingCursor rings;
};

} // namespace tallowin
