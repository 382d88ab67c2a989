#pragma once

#include "platform/secret_store.h"

#include <QHash>
#include <QStringList>

namespace tallowin::test {

// An in-memory secret store. Installs itself as the process's secret store while it lives.
class FakeSecretStore final : public SecretStore {
public:
    FakeSecretStore();
    ~FakeSecretStore() override;
    FakeSecretStore(const FakeSecretStore &) = delete;
    FakeSecretStore &operator=(const FakeSecretStore &) = delete;

    QCoro::Task<bool> isAvailable() override;
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString secret) override;
    QCoro::Task<void> remove(QString name) override;

    // false: no secret service answers.
    bool available = true;
    // Every request fails with SecretStoreError, with this text (a locked keyring, one that does
    // not answer in time, or one gone from the bus).
    bool failing = false;
    QString failure = QStringLiteral("secret service error: fake failure");
    QHash<QString, QString> entries;
    // "read <name>", "write <name>", "remove <name>", in order.
    QStringList requests;

    // The entry for a store key of the preference file at `location`, as the store names it.
    static QString nameFor(const QString &key, const QString &location);
};

} // namespace tallowin::test
