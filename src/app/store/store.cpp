/*
 * Turns typed calls on a Store handle into reads and writes of string keys in the process's
 * SharedStore. Getters go through _value or _json and fall back to a default when a key is absent
 * or unreadable; setters end in _write, which hands the change to SharedStore to persist or roll
 * back. Methods that change a stored list first await reload(), then build on what they find. A
 * ring's cursor is persisted only when the shared rings object allows it. Coroutines that use the
 * copy after an await hold their own reference to it.
 */
#include "store/store.h"

#include "platform/preference_backend.h"
#include "store/shared_store.h"
#include "store/store_keys.h"
#include "store/store_records.h"

#include <algorithm>
#include <memory>

namespace tallowin {

namespace keys = store_keys;

QCoro::Task<Store> Store::open()
{
    std::shared_ptr<SharedStore> s = SharedStore::current();
    // A loop, not a single wait: by the time this coroutine resumes, the copy may have been reset
    // or another waiter may have begun its own load. Hence current() is asked again each round.
    while (const std::shared_ptr<Wait> opening = s->opening) {
        co_await *opening;
        s = SharedStore::current();
    }
    // Reached by a waiter whose predecessor succeeded. After a failed load opened is still false,
    // so the first waiter to get here loads again itself.
    if (s->opened)
        co_return Store();

    const auto opening = std::make_shared<Wait>();
    s->opening = opening;
    // The failure is kept rather than thrown at once, so that the clean-up below runs on both
    // paths and nobody is left waiting.
    std::exception_ptr failure;
    try {
        co_await s->load();
        s->opened = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before end(): a waiter resumed by end() must find no opening in progress, or it
    // would go round on a wait that is already over.
    s->opening.reset();
    opening->end();
    if (failure)
        throw StoreError(errorText(failure));
    co_return Store();
}

QCoro::Task<void> Store::reload()
{
    std::shared_ptr<SharedStore> s = SharedStore::current();
    co_await s->reload();
}

QString Store::defaultBaseUrl()
{
    return QStringLiteral("https://api.tallowin.app");
}

QString Store::serviceGenerationTag()
{
    return QStringLiteral("dev-unversioned");
}

QString Store::location() const
{
    // There is no backend until one has been set up, so the default path stands in for it.
    const auto s = SharedStore::current();
    return s->backend ? s->backend->location() : defaultPreferencePath();
}

bool Store::secretsInSecretStore() const
{
    return SharedStore::current()->secrets.inKeyring;
}

StoreNotifier &Store::notifier()
{
    // Created on first use and kept for the life of the process, so connections made to it survive
    // resetShared().
    static StoreNotifier instance;
    return instance;
}

bool Store::waitingForKeyring()
{
    return notifier().waitingForKeyring();
}

QString Store::keyringError()
{
    return notifier().keyringError();
}

void Store::resetShared()
{
    SharedStore::reset();
    notifier().setWaitingForKeyring(false, {});
}

QVariant Store::_value(const QString &key) const
{
    // A key that is not there gives an invalid QVariant, from which the getters derive their
    // defaults.
    return SharedStore::current()->values.value(key);
}

std::optional<QJsonDocument> Store::_json(const QString &key) const
{
    const auto text = preferenceString(_value(key));
    if (!text)
        return std::nullopt;
    // An absent value and text that does not parse both come out as nullopt, so the StoreRecords
    // readers have one case to handle.
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

QCoro::Task<void> Store::_write(QVariantMap changes)
{
    std::shared_ptr<SharedStore> s = SharedStore::current();
    co_await s->write(std::move(changes));
}

QCoro::Task<void> Store::_write(QString key, QVariant value)
{
    std::shared_ptr<SharedStore> s = SharedStore::current();
    co_await s->write(std::move(key), std::move(value));
}

QCoro::Task<void> Store::_remove(QString key)
{
    // The invalid QVariant is what marks a removal. Storing an empty string instead would leave
    // the key present.
    return _write(std::move(key), QVariant());
}

qint64 Store::_persistedCursor() const
{
    return preferenceInt(_value(keys::cursor)).value_or(0);
}

// ---- pairing ----

bool Store::isPaired() const
{
    const auto token = deviceToken();
    return token && !token->isEmpty();
}

std::optional<QString> Store::deviceToken() const
{
    return preferenceString(_value(keys::deviceToken));
}

std::optional<QString> Store::deviceId() const
{
    return preferenceString(_value(keys::deviceId));
}

QString Store::deviceName() const
{
    return preferenceString(_value(keys::deviceName)).value_or(QStringLiteral("device"));
}

QString Store::baseUrl() const
{
    return preferenceString(_value(keys::baseUrl)).value_or(defaultBaseUrl());
}

QCoro::Task<void> Store::setBaseUrl(QString url)
{
    QString value = url.trimmed();
    qsizetype end = value.size();
    // Drops every trailing slash, so "host//" is stored as "host". The end > 0 test stops the loop
    // on text made of slashes alone.
    while (end > 0 && value.at(end - 1) == QLatin1Char('/'))
        --end;
    value.truncate(end);
    co_await _write(keys::baseUrl, value);
}

QCoro::Task<void> Store::savePairing(QString deviceId, QString deviceName, QString token)
{
    // Each write is awaited before the next starts; a StoreError from one leaves the keys after it
    // unwritten.
    co_await _write(keys::deviceToken, token);
    co_await _write(keys::deviceId, deviceId);
    co_await _write(keys::deviceName, deviceName);
}

QCoro::Task<void> Store::clearPairing()
{
    // The next pairing's stream starts afresh.
    SharedStore::current()->rings.clear();
    // The token goes first, so isPaired() is false from the first removal on. The base URL,
    // settings, senders and the start at login mark are not in the list and outlive the pairing.
    for (const QString &key : {keys::deviceToken, keys::deviceId, keys::deviceName, keys::chimes,
                               keys::cursor, keys::recentAlerts, keys::pendingDismissals})
        co_await _remove(key);
}

QCoro::Task<void> Store::adoptDeviceName(QString name)
{
    QString value = name.trimmed();
    // The limit counts UTF-16 units. With a surrogate pair at positions 59 and 60, the cut to 60
    // leaves its first half at the end, and dropping that gives 59.
    if (value.size() > kMaxDeviceNameLength) {
        value.truncate(kMaxDeviceNameLength);
        // Never keep half of a surrogate pair: it is not text and would not survive UTF-8.
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    if (value.isEmpty())
        co_return;
    // An unchanged name costs no write; a missing one compares unequal and is written.
    if (preferenceString(_value(keys::deviceName)) != value)
        co_await _write(keys::deviceName, value);
}

// ---- the cursor ----

qint64 Store::cursor() const
{
    return SharedStore::current()->rings.cursor(_persistedCursor());
}

QCoro::Task<void> Store::setCursor(qint64 value)
{
    // With 7 persisted, 7 or 5 writes nothing and 8 is written.
    if (value > _persistedCursor())
        co_await _write(keys::cursor, QVariant::fromValue<qint64>(value));
}

void Store::noteRingArrived(qint64 seq)
{
    SharedStore::current()->rings.noteArrived(seq);
}

QCoro::Task<void> Store::settleRing(qint64 seq)
{
    // With 4 persisted and rings 5 and 6 noted, settling 6 first writes nothing, because 5 is
    // still open.
    const qint64 persisted = _persistedCursor();
    if (const auto allowed = SharedStore::current()->rings.settle(seq, persisted))
        co_await _write(keys::cursor, QVariant::fromValue<qint64>(*allowed));
}

void Store::forgetUnsettledRings()
{
    SharedStore::current()->rings.forgetUnsettled();
}

// ---- chimes and settings ----

QList<CachedChime> Store::chimes() const
{
    return StoreRecords::chimes(_json(keys::chimes));
}

std::optional<CachedChime> Store::chime(const QString &slug) const
{
    const QList<CachedChime> all = chimes();
    for (const CachedChime &chime : all) {
        if (chime.slug() == slug)
            return chime;
    }
    return std::nullopt;
}

QCoro::Task<void> Store::saveChimes(QJsonArray chimes)
{
    co_await _write(keys::chimes, StoreRecords::jsonText(chimes));
}

DeviceSettings Store::settings() const
{
    return StoreRecords::settings(_json(keys::settings));
}

QCoro::Task<void> Store::saveSettings(DeviceSettings settings)
{
    co_await _write(keys::settings, QString::fromUtf8(settings.toJsonText()));
}

// ---- history ----

QList<AlertRecord> Store::recentAlerts() const
{
    const auto text = preferenceString(_value(keys::recentAlerts));
    if (!text)
        return {};
    return SharedStore::current()->history.read(*text);
}

QCoro::Task<void> Store::_writeAlerts(QList<AlertRecord> alerts, QVariantMap alongside)
{
    std::shared_ptr<SharedStore> s = SharedStore::current();
    const QString text = s->history.encode(alerts);
    // The history and whatever came alongside, such as the cursor, go into one write, so they are
    // persisted or rolled back together.
    alongside.insert(keys::recentAlerts, text);
    co_await _write(std::move(alongside));
    // Only after the write succeeded: a failed one throws above, and the history object must not
    // remember a list that was rolled back.
    s->history.remember(text, std::move(alerts));
}

QCoro::Task<void> Store::addAlert(AlertRecord record, std::optional<qint64> seq)
{
    co_await reload();
    // Nothing is awaited between reading the list here and starting the write, so no other
    // coroutine on this thread can slip a change in between and have it overwritten. Keep it so
    // when adding steps.
    QList<AlertRecord> alerts = AlertHistory::withNewest(record, recentAlerts(), kMaxAlerts);
    QVariantMap alongside;
    if (seq) {
        const qint64 persisted = _persistedCursor();
        if (const auto allowed = SharedStore::current()->rings.settle(*seq, persisted))
            alongside.insert(keys::cursor, QVariant::fromValue<qint64>(*allowed));
    }
    co_await _writeAlerts(std::move(alerts), std::move(alongside));
}

QCoro::Task<bool> Store::markAlertAcknowledged(QString id, qint64 atMs)
{
    co_await reload();
    QList<AlertRecord> alerts = recentAlerts();
    for (AlertRecord &alert : alerts) {
        if (alert.id() == id) {
            alert = alert.copyWith(atMs, std::nullopt);
            // Moving the list out while looping over it works only because the coroutine returns
            // right after; the loop must not continue past this point.
            co_await _writeAlerts(std::move(alerts));
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<void> Store::markAlertDismissed(QString id, qint64 atMs)
{
    // Same course as markAlertAcknowledged, with the time passed as the second argument. An
    // unknown id writes nothing and is not reported.
    co_await reload();
    QList<AlertRecord> alerts = recentAlerts();
    for (AlertRecord &alert : alerts) {
        if (alert.id() == id) {
            alert = alert.copyWith(std::nullopt, atMs);
            co_await _writeAlerts(std::move(alerts));
            co_return;
        }
    }
}

QCoro::Task<void> Store::clearAlerts()
{
    co_await _remove(keys::recentAlerts);
}

// ---- dismissal receipts ----

QList<QJsonObject> Store::pendingDismissals() const
{
    if (!_value(keys::pendingDismissals).isValid())
        return {};
    return StoreRecords::pendingDismissals(_json(keys::pendingDismissals));
}

QCoro::Task<void> Store::queueDismissal(QString id, qint64 atMs)
{
    co_await reload();
    // A second dismissal of the same id replaces the first, and a 101st receipt pushes out the
    // oldest.
    const QList<QJsonObject> receipts =
        StoreRecords::withDismissal(pendingDismissals(), id, atMs, kMaxPendingDismissals);
    co_await _write(keys::pendingDismissals, StoreRecords::jsonText(receipts));
}

QCoro::Task<QList<QJsonObject>> Store::takePendingDismissals()
{
    co_await reload();
    QList<QJsonObject> receipts = pendingDismissals();
    // The removal is persisted before the receipts are handed over. If it fails, StoreError is
    // thrown and the rollback leaves them queued; once it succeeds, the returned list is the only
    // copy, and a caller that cannot deliver a receipt has to queue it again.
    if (!receipts.isEmpty())
        co_await _remove(keys::pendingDismissals);
    co_return receipts;
}

// ---- senders and bookkeeping ----

QList<Sender> Store::senders() const
{
    return StoreRecords::senders(_json(keys::senders));
}

QCoro::Task<void> Store::saveSenders(QList<Sender> senders)
{
    co_await _write(keys::senders, QString::fromUtf8(Sender::listToJsonText(senders)));
}

std::optional<QString> Store::serviceGeneration() const
{
    return preferenceString(_value(keys::serviceGeneration));
}

QCoro::Task<void> Store::setServiceGeneration()
{
    co_await _write(keys::serviceGeneration, serviceGenerationTag());
}

QCoro::Task<void> Store::setDndBypassReady(bool ready)
{
    co_await _write(keys::dndBypassReady, ready);
}

bool Store::startAtLoginOffered() const
{
    // An absent key reads as false.
    return _value(keys::startAtLoginOffered).toBool();
}

QCoro::Task<void> Store::setStartAtLoginOffered()
{
    co_await _write(keys::startAtLoginOffered, true);
}

} // namespace tallowin
