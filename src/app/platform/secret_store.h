#pragma once

#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tallowin {

// The secret service failed or did not answer. The message never holds a secret.
class SecretStoreError : public Failure {
public:
    using Failure::Failure;
};

// The operating system's store for credentials (a keyring on Linux, the Keychain on macOS).
// Secrets are texts under names.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a secret service answers. Decides quickly: a missing service must not cost a bus
    // time-out.
    virtual QCoro::Task<bool> isAvailable() = 0;
    // The secret under the name, or none when there is none. Throws SecretStoreError.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Throws SecretStoreError.
    virtual QCoro::Task<void> write(QString name, QString secret) = 0;
    // Removing a name that holds nothing succeeds. Throws SecretStoreError.
    virtual QCoro::Task<void> remove(QString name) = 0;

    // The process-wide secret store: the system's unless a test installed another one.
    static SecretStore &instance();
    // nullptr restores the system's. The caller keeps ownership.
    static void setInstance(SecretStore *store);
};

} // namespace tallowin
