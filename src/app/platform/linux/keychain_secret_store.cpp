#include "platform/linux/keychain_secret_store.h"

#include "core/clock.h"
#include "core/wait.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QLibrary>
#include <QObject>
#include <qt6keychain/keychain.h>

#include <memory>
#include <utility>

namespace tallowin {

namespace {

const QString kService = QStringLiteral("tallowin");

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename Job>
using JobPtr = std::unique_ptr<Job, LaterDeleter>;

#if !defined(Q_OS_MACOS)
// libsecret, which QtKeychain loads for the Secret Service, keeps one connection to the service
// with an open session for the whole process. After the keyring daemon restarts, every call on it
// fails ("The session does not exist"); dropping it after a failure makes the next call connect
// to whichever daemon serves now.
void forgetSecretServiceConnection()
{
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(
        QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
}
#else
void forgetSecretServiceConnection() {}
#endif

// Runs the job and waits for it, at most the request limit. A job that overstays is left to
// delete itself whenever it ends.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    Wait settled;
    settled.endOn(job, &QKeychain::Job::finished);
    settled.limit(KeychainSecretStore::kRequestLimitMs);
    job->start();
    co_await settled;
    if (settled.timedOut()) {
        QObject::disconnect(job, nullptr, &settled, nullptr);
        job->setAutoDelete(true);
        forgetSecretServiceConnection();
        throw SecretStoreError(QStringLiteral("the secret service did not answer"));
    }
    // A failure may come from a connection to a keyring that is gone: the next job reconnects.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        forgetSecretServiceConnection();
}

template <typename Job>
JobPtr<Job> makeJob(const QString &name)
{
    JobPtr<Job> job(new Job(kService));
    job->setAutoDelete(false);
    // Never let the library keep secrets in a plain file of its own; the caller decides that.
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

SecretStoreError failureOf(const QKeychain::Job &job)
{
    return SecretStoreError(QStringLiteral("secret service error: ") + job.errorString());
}

#if !defined(Q_OS_MACOS)
SecretStoreError lockedError()
{
    return SecretStoreError(QStringLiteral("the system keyring is locked"));
}

enum class EntryState { unknown, absent, unlocked, locked };

// Whether the Secret Service holds our entry under the name, and whether it is locked. Searching
// never unlocks anything, so it never shows a prompt. Unknown when there is no Secret Service
// (KWallet's own interface) or it fails.
QCoro::Task<EntryState> entryState(QString name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return EntryState::unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain gives its entries.
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (const auto &[key, value] :
         {std::pair{QStringLiteral("user"), name}, std::pair{QStringLiteral("server"), kService}}) {
        attributes.beginMapEntry();
        attributes << key << value;
        attributes.endMapEntry();
    }
    attributes.endMap();
    call << QVariant::fromValue(attributes);
    const QDBusPendingCall pending = bus.asyncCall(call, int(KeychainSecretStore::kRequestLimitMs));
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        co_return EntryState::unknown;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    if (!unlocked.isEmpty())
        co_return EntryState::unlocked;
    co_return locked.isEmpty() ? EntryState::absent : EntryState::locked;
}
#endif

} // namespace

QCoro::Task<bool> KeychainSecretStore::isAvailable()
{
#if defined(Q_OS_MACOS)
    co_return true;
#else
    // Asking the bus who owns a name never starts a service, and the bus daemon answers at once;
    // a keyring that is merely activatable could stall on an unlock prompt nobody sees.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    for (const QString &name :
         {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
          QStringLiteral("org.kde.kwalletd5")}) {
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(name);
        if (owned.isValid() && owned.value())
            co_return true;
    }
    co_return false;
#endif
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString name)
{
#if !defined(Q_OS_MACOS)
    // A read of a locked entry asks the keyring to unlock it, which may show the user a prompt.
    // Once in a row is enough: while it stays locked, later reads only look.
    if (_unlockAsked && co_await entryState(name) == EntryState::locked)
        throw lockedError();
#endif
    auto job = makeJob<QKeychain::ReadPasswordJob>(name);
    auto *raw = job.get();
    try {
        co_await runJob(raw);
    } catch (...) {
        (void)job.release(); // deletes itself once it ends
        _unlockAsked = true;
        throw;
    }
    if (job->error() == QKeychain::EntryNotFound) {
#if !defined(Q_OS_MACOS)
        // A locked keyring that was not unlocked (no prompt, or the user declined) answers as if
        // it held nothing; a locked entry is not a missing one.
        if (co_await entryState(name) == EntryState::locked) {
            _unlockAsked = true;
            throw lockedError();
        }
#endif
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        _unlockAsked = true;
        throw failureOf(*job);
    }
    _unlockAsked = false;
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString name, QString secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(name);
    job->setTextData(secret);
    auto *raw = job.get();
    try {
        co_await runJob(raw);
    } catch (...) {
        (void)job.release();
        throw;
    }
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job);
}

QCoro::Task<void> KeychainSecretStore::remove(QString name)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(name);
    auto *raw = job.get();
    try {
        co_await runJob(raw);
    } catch (...) {
        (void)job.release();
        throw;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failureOf(*job);
}

} // namespace tallowin
