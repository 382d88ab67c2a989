/*
 * Picks the process-wide secret store: an installed one wins, though the system store is still
 * constructed on first use.
 */
#include "platform/secret_store.h"

#include "platform/linux/keychain_secret_store.h"

namespace tallowin {

namespace {
SecretStore *installedStore = nullptr;
} // namespace

SecretStore &SecretStore::instance()
{
    static KeychainSecretStore systemStore;
    return installedStore ? *installedStore : systemStore;
}

void SecretStore::setInstance(SecretStore *store)
{
    installedStore = store;
}

} // namespace tallowin
