/*
 * Keeps secrets in a hash and logs reads, writes and removals before checking whether they should
 * fail, so refused requests are recorded too.
 */
#include "fake_secret_store.h"

namespace tallowin::test {

FakeSecretStore::FakeSecretStore()
{
    SecretStore::setInstance(this);
}

FakeSecretStore::~FakeSecretStore()
{
    SecretStore::setInstance(nullptr);
}

QCoro::Task<bool> FakeSecretStore::isAvailable()
{
    // Ignores `failing` and is not logged, so a test can have a service that is present yet
    // refuses its requests.
    co_return available;
}

QCoro::Task<std::optional<QString>> FakeSecretStore::read(QString name)
{
    requests.append(QStringLiteral("read ") + name);
    if (failing || !available)
        throw SecretStoreError(failure);
    // A missing entry is an empty optional, not an error, and so differs from a stored empty
    // string.
    if (!entries.contains(name))
        co_return std::nullopt;
    co_return entries.value(name);
}

QCoro::Task<void> FakeSecretStore::write(QString name, QString secret)
{
    requests.append(QStringLiteral("write ") + name);
    if (failing || !available)
        throw SecretStoreError(failure);
    entries.insert(name, secret);
    co_return;
}

QCoro::Task<void> FakeSecretStore::remove(QString name)
{
    requests.append(QStringLiteral("remove ") + name);
    if (failing || !available)
        throw SecretStoreError(failure);
    entries.remove(name);
    co_return;
}

QString FakeSecretStore::nameFor(const QString &key, const QString &location)
{
    // Key "token" at "/tmp/a.conf" gives "token@/tmp/a.conf".
    return key + QLatin1Char('@') + location;
}

} // namespace tallowin::test
