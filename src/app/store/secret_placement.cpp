#include "store/secret_placement.h"

#include "core/clock.h"
#include "core/log.h"
#include "platform/preference_backend.h"
#include "platform/secret_store.h"
#include "store/shared_store.h"
#include "store/store.h"
#include "store/store_keys.h"

namespace tallowin {

namespace {

// How often a keyring that does not answer is asked again.
constexpr qint64 kKeyringRetryMs = 2000;

// Entries are scoped by the preference file, so a second profile (or a test's own folder) never
// sees another's secrets.
QString secretName(const QString &location, const QString &key)
{
    return key + QLatin1Char('@') + location;
}

void setWaitingForKeyring(bool waiting, const QString &error)
{
    Store::notifier().setWaitingForKeyring(waiting, error);
}

// The secrets the keyring holds for us. One that it should hold and does not (deleted by hand, or
// a preference file copied from elsewhere) reads as absent, which the log says.
QCoro::Task<QVariantMap> readSecrets(QString path, QStringList stored)
{
    QVariantMap secrets;
    for (const QString &key : SecretPlacement::keys()) {
        if (!stored.contains(key))
            continue;
        const auto value = co_await SecretStore::instance().read(secretName(path, key));
        if (value)
            secrets.insert(key, *value);
        else
            logLine(key + QStringLiteral(" is missing from the system keyring"));
    }
    co_return secrets;
}

// Reads the secrets, however long the keyring takes to answer: a device whose token is in the
// keyring is never treated as unpaired because the keyring is not ready yet (right after login),
// locked, or gone for a while.
QCoro::Task<QVariantMap> waitForSecrets(std::shared_ptr<SharedStore> s, QString path,
                                        QStringList stored)
{
    QString lastError;
    for (;;) {
        try {
            QVariantMap secrets = co_await readSecrets(path, stored);
            if (Store::waitingForKeyring()) {
                setWaitingForKeyring(false, {});
                logLine(QStringLiteral("the system keyring answered"));
            }
            co_return secrets;
        } catch (const std::exception &error) {
            const QString text = errorText(error);
            if (text != lastError)
                logLine(QStringLiteral("waiting for the system keyring: ") + text);
            lastError = text;
            setWaitingForKeyring(true, text);
        }
        co_await Clock::instance().sleep(kKeyringRetryMs);
        if (!s->isCurrent()) {
            setWaitingForKeyring(false, {});
            throw StoreError(QStringLiteral("the store was closed"));
        }
    }
}

// Moves the secrets from the file into the keyring, when one answers. The file is the authority
// until then: an entry it does not hold is removed from the keyring (left there by an earlier
// file). The file switches in one write, which also drops its copies.
QCoro::Task<bool> moveIntoKeyring(std::shared_ptr<SharedStore> s, QVariantMap &values,
                                  SecretsRecord &record)
{
    const QString path = s->backend->location();
    SecretStore &secrets = SecretStore::instance();
    QStringList moved;
    QStringList removing;
    const auto keepInFile = [&path](const QString &why) {
        logLine(why + QStringLiteral(", keeping the device token and senders in ") + path);
    };
    // Checked before anything throws: a desktop without a keyring takes this path on every start.
    if (!co_await secrets.isAvailable()) {
        keepInFile(QStringLiteral("no secret service"));
        co_return false;
    }
    try {
        for (const QString &key : SecretPlacement::keys()) {
            const QString name = secretName(path, key);
            if (const auto inFile = preferenceString(values.value(key))) {
                co_await secrets.write(name, *inFile);
                moved.append(key);
            } else {
                try {
                    co_await secrets.remove(name);
                } catch (const std::exception &) {
                    removing.append(key);
                }
            }
        }
        SecretsRecord next{true, true, record.revision + 1, moved, removing};
        QVariantMap changes{{store_keys::secrets, next.toVariant()}};
        for (const QString &key : SecretPlacement::keys())
            changes.insert(key, QVariant());
        s->backend->write(changes);
        record = next;
    } catch (const std::exception &error) {
        keepInFile(errorText(error));
        co_return false;
    }
    for (const QString &key : std::as_const(moved))
        logLine(QStringLiteral("moved ") + key + QStringLiteral(" into the secret store"));
    co_return true;
}

} // namespace

SecretsRecord SecretsRecord::from(const QVariant &value)
{
    SecretsRecord record;
    if (value.metaType().id() != QMetaType::QVariantMap)
        return record;
    const QVariantMap map = value.toMap();
    record.known = true;
    record.inKeyring = preferenceString(map.value(QStringLiteral("in"))) == u"keyring";
    record.revision = preferenceInt(map.value(QStringLiteral("revision"))).value_or(0);
    for (auto [name, into] : {std::pair{QStringLiteral("stored"), &record.stored},
                              std::pair{QStringLiteral("removing"), &record.removing}}) {
        const QVariantList keys = map.value(name).toList();
        for (const QVariant &key : keys) {
            if (const auto text = preferenceString(key); text && SecretPlacement::isSecret(*text))
                into->append(*text);
        }
    }
    return record;
}

QVariant SecretsRecord::toVariant() const
{
    QVariantMap map{
        {QStringLiteral("in"), inKeyring ? QStringLiteral("keyring") : QStringLiteral("file")},
        {QStringLiteral("revision"), revision}};
    if (inKeyring)
        map.insert(QStringLiteral("stored"), stored);
    if (!removing.isEmpty())
        map.insert(QStringLiteral("removing"), removing);
    return map;
}

const QStringList &SecretPlacement::keys()
{
    static const QStringList keys = {store_keys::deviceToken, store_keys::senders};
    return keys;
}

void SecretPlacement::overlay(QVariantMap &fromFile, const QVariantMap &secrets)
{
    for (const QString &key : keys()) {
        fromFile.remove(key);
        if (secrets.contains(key))
            fromFile.insert(key, secrets.value(key));
    }
}

QCoro::Task<void> SecretPlacement::open(std::shared_ptr<SharedStore> s, QVariantMap &values,
                                        SecretsRecord &record)
{
    if (record.inKeyring) {
        const QVariantMap secrets =
            co_await waitForSecrets(s, s->backend->location(), record.stored);
        overlay(values, secrets);
    } else {
        // Moved or not, the file's values are the secrets now.
        co_await moveIntoKeyring(s, values, record);
    }
}

QCoro::Task<void> SecretPlacement::reload(std::shared_ptr<SharedStore> s, QVariantMap &values,
                                          SecretsRecord record)
{
    if (!record.known ||
        (record.inKeyring && s->secrets.inKeyring && record.revision == s->secrets.revision)) {
        // Nobody changed a secret (or the file no longer says): ours are current.
        if (s->secrets.inKeyring)
            overlay(values, s->values);
    } else if (record.inKeyring) {
        // Another process changed a secret (re-paired, edited the senders, moved them into the
        // keyring): read them again. A keyring that fails now leaves ours, and the next reload
        // tries again.
        try {
            const QVariantMap secrets = co_await readSecrets(s->backend->location(), record.stored);
            overlay(values, secrets);
            s->secrets = record;
        } catch (const std::exception &error) {
            logLine(QStringLiteral("could not read the secrets again from the system keyring: ") +
                    errorText(error));
            overlay(values, s->values);
        }
    } else {
        s->secrets = record; // in the file, like everything else
    }
}

QCoro::Task<void> SecretPlacement::write(std::shared_ptr<SharedStore> s, QString key,
                                         QVariant value)
{
    const QString name = secretName(s->backend->location(), key);
    bool removalFailed = false;
    if (value.isValid()) {
        co_await SecretStore::instance().write(name, value.toString());
    } else {
        try {
            co_await SecretStore::instance().remove(name);
        } catch (const std::exception &error) {
            // Removed for us from here on; the entry goes when the keyring lets us.
            logLine(QStringLiteral("could not remove ") + key +
                    QStringLiteral(" from the system keyring, trying again later: ") +
                    errorText(error));
            removalFailed = true;
        }
    }
    if (!s->isCurrent())
        co_return;
    // The file records what the keyring holds, and tells other processes to read it again. Until
    // that is written the change does not count (the next start would not read the value).
    SecretsRecord next = s->secrets;
    next.revision += 1;
    next.stored.removeAll(key);
    next.removing.removeAll(key);
    if (value.isValid())
        next.stored.append(key);
    else if (removalFailed)
        next.removing.append(key);
    s->writeFile({{store_keys::secrets, next.toVariant()}});
    s->secrets = next;
}

QCoro::Task<void> SecretPlacement::retryRemovals(std::shared_ptr<SharedStore> s)
{
    if (s->removalRunning || s->secrets.removing.isEmpty())
        co_return;
    s->removalRunning = true;
    const QString path = s->backend->location();
    QStringList removed;
    const QStringList pending = s->secrets.removing;
    for (const QString &key : pending) {
        try {
            co_await SecretStore::instance().remove(secretName(path, key));
            removed.append(key);
        } catch (const std::exception &) {
            // Still failing: the next open or reload tries again.
        }
    }
    s->removalRunning = false;
    if (removed.isEmpty() || !s->isCurrent())
        co_return;
    SecretsRecord next = s->secrets;
    for (const QString &key : std::as_const(removed))
        next.removing.removeAll(key);
    try {
        s->writeFile({{store_keys::secrets, next.toVariant()}});
        s->secrets = next;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("could not record the removal of secrets: ") + errorText(error));
    }
}

} // namespace tallowin
