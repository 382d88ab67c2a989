#include "platform/keychain_secret_store.h"

#include "platform/clock.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tallowin {

namespace {

const QString kService = QStringLiteral("tallowin");

class JobWaiter : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool timedOut = false;
Q_SIGNALS:
    void settled();
};

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename Job>
using JobPtr = std::unique_ptr<Job, LaterDeleter>;

// Runs the job and waits for it, at most the request limit. A job that overstays is left to
// delete itself whenever it ends.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    JobWaiter waiter;
    QObject::connect(job, &QKeychain::Job::finished, &waiter, [&waiter] {
        waiter.done = true;
        Q_EMIT waiter.settled();
    });
    auto guard = Clock::instance().singleShot(KeychainSecretStore::kRequestLimitMs, [&waiter] {
        waiter.done = true;
        waiter.timedOut = true;
        Q_EMIT waiter.settled();
    });
    job->start();
    if (!waiter.done)
        co_await qCoro(&waiter, &JobWaiter::settled);
    if (waiter.timedOut) {
        QObject::disconnect(job, nullptr, &waiter, nullptr);
        job->setAutoDelete(true);
        throw SecretStoreError(QStringLiteral("the secret service did not answer"));
    }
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
    auto job = makeJob<QKeychain::ReadPasswordJob>(name);
    auto *raw = job.get();
    try {
        co_await runJob(raw);
    } catch (...) {
        (void)job.release(); // deletes itself once it ends
        throw;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job);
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

#include "keychain_secret_store.moc"
