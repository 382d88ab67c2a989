/*
 * Keeps the keyring wait state and signals only when the flag flips; a new error text alone
 * updates silently.
 */
#include "store/store_notifier.h"

namespace tallowin {

void StoreNotifier::setWaitingForKeyring(bool waiting, const QString &error)
{
    const bool changed = _waiting != waiting;
    _waiting = waiting;
    _keyringError = waiting ? error : QString();
    if (changed)
        Q_EMIT waitingForKeyringChanged(waiting);
}

} // namespace tallowin
