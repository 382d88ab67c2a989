/*
 * Holds the process's copy of the preferences and moves data between it, the preference backend
 * and SecretPlacement. A load takes the secrets record out of the file's values, lets
 * SecretPlacement complete them, and only then puts the result into the copy. Writes change the
 * copy first, then persist, and on failure put back the previous values. Both write forms and
 * reload() throw until opened is set, which Store::open() does once load() has succeeded.
 */
#include "store/shared_store.h"

#include "core/async.h"
#include "core/failure.h"
#include "platform/linux/json_preference_backend.h"
#include "store/store.h"
#include "store/store_keys.h"

namespace tallowin {

namespace {

std::shared_ptr<SharedStore> &slot()
{
    static std::shared_ptr<SharedStore> slot;
    return slot;
}

} // namespace

std::shared_ptr<SharedStore> SharedStore::current()
{
    auto &s = slot();
    if (!s)
        s = std::make_shared<SharedStore>();
    return s;
}

void SharedStore::reset()
{
    slot().reset();
}

// False after a reset, so a coroutine still holding an older copy can tell that it was replaced.
bool SharedStore::isCurrent() const
{
    return slot().get() == this;
}

QCoro::Task<void> SharedStore::load()
{
    // Kept in the coroutine frame so that a reset during a wait cannot destroy this object. It
    // requires that a shared_ptr owns the object already, as current() arranges.
    const std::shared_ptr<SharedStore> self = shared_from_this();
    backend = std::make_unique<JsonPreferenceBackend>(defaultPreferencePath());
    QVariantMap loaded = backend->load();
    // take() also removes the record from the map, so it never shows up among the ordinary values.
    SecretsRecord record = SecretsRecord::from(loaded.take(store_keys::secrets));
    co_await SecretPlacement::open(self, loaded, record);
    // Assigned only after open() succeeded: if it throws, values and secrets stay as they were and
    // a later load starts over.
    values = std::move(loaded);
    secrets = record;
    co_await SecretPlacement::retryRemovals(self);
}

QCoro::Task<void> SharedStore::reload()
{
    const std::shared_ptr<SharedStore> self = shared_from_this();
    if (!opened)
        throw StoreError(QStringLiteral("the store is not open"));
    // Nobody wrote since our own last read or write: the copy is current. This keeps the
    // read-modify-write operations cheap when this process is the only writer.
    if (backend->unchangedSinceLastSync())
        co_return;
    QVariantMap loaded;
    try {
        loaded = backend->load();
    } catch (const std::exception &error) {
        // Gives callers the one error type they expect from the store, with the backend's text.
        throw StoreError(errorText(error));
    }
    SecretsRecord record = SecretsRecord::from(loaded.take(store_keys::secrets));
    co_await SecretPlacement::reload(self, loaded, std::move(record));
    values = std::move(loaded);
    if (!secrets.removing.isEmpty())
        runDetachedQuietly(SecretPlacement::retryRemovals(self));
}

// Takes its own copy of the changes, so the removals added here do not disturb the map that
// write() compares against when it rolls back.
void SharedStore::writeFile(QVariantMap changes)
{
    if (secrets.inKeyring) {
        for (const QString &key : SecretPlacement::keys())
            changes.insert(key, QVariant());
    }
    backend->write(changes);
}

QCoro::Task<void> SharedStore::write(QVariantMap changes)
{
    if (!opened)
        throw StoreError(QStringLiteral("the store is not open"));
    QVariantMap previous; // an invalid value: the key was absent
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        previous.insert(it.key(), values.value(it.key()));
        if (it.value().isValid())
            values.insert(it.key(), it.value());
        else
            values.remove(it.key());
    }
    try {
        writeFile(changes);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Keep memory equal to what is persisted, unless a later write already replaced a value.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            const QVariant now = values.value(it.key());
            if (now.isValid() != it.value().isValid() || (now.isValid() && now != it.value()))
                continue;
            if (previous.value(it.key()).isValid())
                values.insert(it.key(), previous.value(it.key()));
            else
                values.remove(it.key());
        }
        throw StoreError(errorText(failure));
    }
    co_return;
}

QCoro::Task<void> SharedStore::write(QString key, QVariant value)
{
    const std::shared_ptr<SharedStore> self = shared_from_this();
    if (!opened)
        throw StoreError(QStringLiteral("the store is not open"));
    // Everything that lives in the file takes the map form, which has its own rollback. Only a
    // secret in keyring mode goes on below, where the wait for the keyring lets other writes run
    // in between.
    if (!(secrets.inKeyring && SecretPlacement::isSecret(key))) {
        QVariantMap change;
        change.insert(key, value);
        co_await write(std::move(change));
        co_return;
    }
    const bool had = values.contains(key);
    const QVariant previous = values.value(key);
    // Memory first, so every Store sees the change at once.
    if (value.isValid())
        values.insert(key, value);
    else
        values.remove(key);

    std::exception_ptr failure;
    try {
        if (secrets.inKeyring && SecretPlacement::isSecret(key))
            co_await SecretPlacement::write(self, key, value);
        else
            writeFile({{key, value}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;

    // Keep memory equal to what is persisted, unless a later write already replaced our value.
    const bool stillOurs =
        values.contains(key) == value.isValid() && (!value.isValid() || values.value(key) == value);
    // Example: the value goes from "a" to "b", and while the keyring is awaited another write sets
    // "c". If ours then fails, "c" differs from "b" and stays; without the other write, "a"
    // returns.
    if (stillOurs) {
        if (had)
            values.insert(key, previous);
        else
            values.remove(key);
    }
    throw StoreError(errorText(failure));
}

} // namespace tallowin
