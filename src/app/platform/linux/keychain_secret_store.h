#pragma once

#include "platform/secret_store.h"

namespace tallowin {

// QtKeychain: the Secret Service (or KWallet) over D-Bus on Linux, the Keychain on macOS. Every
// entry is kept under the service name "tallowin".
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<bool> isAvailable() override;
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString secret) override;
    QCoro::Task<void> remove(QString name) override;

    // How long one request may take before the service counts as not answering (a locked keyring
    // with nobody to unlock it otherwise holds us for the whole D-Bus time-out).
    static constexpr qint64 kRequestLimitMs = 10'000;

private:
    // A read since the last successful one may have asked the user to unlock the keyring.
    bool _unlockAsked = false;
};

} // namespace tallowin
