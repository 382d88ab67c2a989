#include "store/store.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/json_numbers.h"
#include "core/log.h"
#include "core/ordered_json.h"
#include "platform/linux/json_preference_backend.h"
#include "platform/secret_store.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QHash>
#include <QObject>

#include <algorithm>
#include <memory>

namespace tallowin {

namespace {

const QString kDeviceToken = QStringLiteral("device_token");
const QString kDeviceId = QStringLiteral("device_id");
const QString kDeviceName = QStringLiteral("device_name");
const QString kBaseUrl = QStringLiteral("base_url");
const QString kCursor = QStringLiteral("cursor");
const QString kChimes = QStringLiteral("chimes");
const QString kRecentAlerts = QStringLiteral("recent_alerts");
const QString kPendingDismissals = QStringLiteral("pending_dismissals");
const QString kSettings = QStringLiteral("settings");
const QString kSenders = QStringLiteral("senders");
const QString kServiceGeneration = QStringLiteral("service_generation");
const QString kDndBypassReady = QStringLiteral("dnd_bypass_ready");

// Credentials: the device token, and the senders (each trigger URL lets its holder ring someone).
const QStringList kSecretKeys = {kDeviceToken, kSenders};
// Where the secrets live, as the file records it: {"in": "keyring" or "file", "revision": the
// count of changes to them (so another process knows to read them again), "stored": the keys the
// keyring holds, "removing": the keys whose entries the keyring still holds although they were
// removed}.
const QString kSecretsRecord = QStringLiteral("secrets");

struct SecretsRecord {
    bool known = false; // the file has a record
    bool inKeyring = false;
    qint64 revision = 0;
    QStringList stored;
    QStringList removing;

    static SecretsRecord from(const QVariant &value)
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
                if (const auto text = preferenceString(key); text && kSecretKeys.contains(*text))
                    into->append(*text);
            }
        }
        return record;
    }

    QVariant toVariant() const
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
};

// How often a keyring that does not answer is asked again.
constexpr qint64 kKeyringRetryMs = 2000;

class OpenGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

class PauseWaiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

QCoro::Task<void> pause(qint64 ms)
{
    PauseWaiter waiter;
    auto timer = Clock::instance().singleShot(ms, [&waiter] { Q_EMIT waiter.done(); });
    co_await qCoro(&waiter, &PauseWaiter::done);
}

// The one in-memory copy that every Store of the process reads and writes.
struct Shared {
    std::unique_ptr<PreferenceBackend> backend;
    QVariantMap values;
    SecretsRecord secrets;
    bool removalRunning = false;
    bool opened = false;
    bool opening = false;
    OpenGate gate;
    // Each history entry's JSON text as last written. A text depends on nothing but its entry, so
    // a ring encodes only its new entry and reuses the other 49 texts.
    QList<std::pair<AlertRecord, QByteArray>> alertTexts;
    // The history as last decoded from (or written as) the text `alertsText`, so a ring does not
    // decode the 50 entries it has just written.
    QString alertsText;
    std::optional<QList<AlertRecord>> alerts;
    // The cursor of the rings this process received, ahead of the persisted one until they are
    // recorded.
    qint64 arrivedCursor = 0;
    // The rings noted as arrived and not yet given their turn for the persisted cursor, in the
    // order they arrived, each with whether it is settled.
    QList<std::pair<qint64, bool>> unsettled;
};

std::shared_ptr<Shared> &sharedSlot()
{
    static std::shared_ptr<Shared> slot;
    return slot;
}

// Coroutines hold their own reference, so a reset (tests) never leaves them dangling.
std::shared_ptr<Shared> shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<Shared>();
    return slot;
}

bool isSecret(const QString &key)
{
    return kSecretKeys.contains(key);
}

// Entries are scoped by the preference file, so a second profile (or a test's own folder) never
// sees another's secrets.
QString secretName(const QString &location, const QString &key)
{
    return key + QLatin1Char('@') + location;
}

QString jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// In keyring mode the secrets come from the keyring only: a copy in the file (a hand edit, or a
// file of an older version) is never newer than the keyring's.
void overlaySecrets(QVariantMap &fromFile, const QVariantMap &secrets)
{
    for (const QString &key : kSecretKeys) {
        fromFile.remove(key);
        if (secrets.contains(key))
            fromFile.insert(key, secrets.value(key));
    }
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
    for (const QString &key : kSecretKeys) {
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
QCoro::Task<QVariantMap> waitForSecrets(std::shared_ptr<Shared> s, QString path, QStringList stored)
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
        co_await pause(kKeyringRetryMs);
        if (sharedSlot() != s) {
            setWaitingForKeyring(false, {});
            throw StoreError(QStringLiteral("the store was closed"));
        }
    }
}

// Writes changes to the file. In keyring mode it holds no secrets: a copy found there (a hand edit,
// a file of an older version) goes with this write instead of being written back with every one.
void writeFile(Shared &s, QVariantMap changes)
{
    if (s.secrets.inKeyring) {
        for (const QString &key : kSecretKeys)
            changes.insert(key, QVariant());
    }
    s.backend->write(changes);
}

// Removes the keyring entries of secrets that were removed while the keyring failed, and records
// the ones that are gone.
QCoro::Task<void> retryRemovals(std::shared_ptr<Shared> s)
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
    if (removed.isEmpty() || sharedSlot() != s)
        co_return;
    SecretsRecord next = s->secrets;
    for (const QString &key : std::as_const(removed))
        next.removing.removeAll(key);
    try {
        writeFile(*s, {{kSecretsRecord, next.toVariant()}});
        s->secrets = next;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("could not record the removal of secrets: ") + errorText(error));
    }
}

// Moves the secrets from the file into the keyring, when one answers. The file is the authority
// until then: an entry it does not hold is removed from the keyring (left there by an earlier
// file). The file switches in one write, which also drops its copies.
QCoro::Task<bool> moveIntoKeyring(std::shared_ptr<Shared> s, QVariantMap &values,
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
        for (const QString &key : kSecretKeys) {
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
        QVariantMap changes{{kSecretsRecord, next.toVariant()}};
        for (const QString &key : kSecretKeys)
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

QCoro::Task<void> openShared(std::shared_ptr<Shared> s)
{
    const QString path = defaultPreferencePath();
    s->backend = std::make_unique<JsonPreferenceBackend>(path);
    QVariantMap values = s->backend->load();
    SecretsRecord record = SecretsRecord::from(values.take(kSecretsRecord));

    if (record.inKeyring) {
        const QVariantMap secrets = co_await waitForSecrets(s, path, record.stored);
        overlaySecrets(values, secrets);
    } else {
        // Moved or not, the file's values are the secrets now.
        co_await moveIntoKeyring(s, values, record);
    }
    s->values = std::move(values);
    s->secrets = record;
    co_await retryRemovals(s);
}

} // namespace

QCoro::Task<Store> Store::open()
{
    std::shared_ptr<Shared> s = shared();
    while (s->opening) {
        co_await qCoro(&s->gate, &OpenGate::settled);
        s = shared();
    }
    if (s->opened)
        co_return Store();

    s->opening = true;
    std::exception_ptr failure;
    try {
        co_await openShared(s);
        s->opened = true;
    } catch (...) {
        failure = std::current_exception();
    }
    s->opening = false;
    Q_EMIT s->gate.settled();
    if (failure)
        throw StoreError(errorText(failure));
    co_return Store();
}

QCoro::Task<void> Store::reload()
{
    std::shared_ptr<Shared> s = shared();
    if (!s->opened)
        throw StoreError(QStringLiteral("the store is not open"));
    // Nobody wrote since our own last read or write: the copy is current. This keeps the
    // read-modify-write operations cheap when this process is the only writer.
    if (s->backend->unchangedSinceLastSync())
        co_return;
    QVariantMap values;
    try {
        values = s->backend->load();
    } catch (const std::exception &error) {
        throw StoreError(errorText(error));
    }
    const SecretsRecord record = SecretsRecord::from(values.take(kSecretsRecord));
    if (!record.known ||
        (record.inKeyring && s->secrets.inKeyring && record.revision == s->secrets.revision)) {
        // Nobody changed a secret (or the file no longer says): ours are current.
        if (s->secrets.inKeyring)
            overlaySecrets(values, s->values);
    } else if (record.inKeyring) {
        // Another process changed a secret (re-paired, edited the senders, moved them into the
        // keyring): read them again. A keyring that fails now leaves ours, and the next reload
        // tries again.
        try {
            const QVariantMap secrets = co_await readSecrets(s->backend->location(), record.stored);
            overlaySecrets(values, secrets);
            s->secrets = record;
        } catch (const std::exception &error) {
            logLine(QStringLiteral("could not read the secrets again from the system keyring: ") +
                    errorText(error));
            overlaySecrets(values, s->values);
        }
    } else {
        s->secrets = record; // in the file, like everything else
    }
    s->values = std::move(values);
    if (!s->secrets.removing.isEmpty())
        runDetachedQuietly(retryRemovals(s));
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
    const auto s = shared();
    return s->backend ? s->backend->location() : defaultPreferencePath();
}

bool Store::secretsInSecretStore() const
{
    return shared()->secrets.inKeyring;
}

StoreNotifier &Store::notifier()
{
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

void StoreNotifier::setWaitingForKeyring(bool waiting, const QString &error)
{
    const bool changed = _waiting != waiting;
    _waiting = waiting;
    _keyringError = waiting ? error : QString();
    if (changed)
        Q_EMIT waitingForKeyringChanged(waiting);
}

void Store::resetShared()
{
    sharedSlot().reset();
    notifier().setWaitingForKeyring(false, {});
}

QVariant Store::_value(const QString &key) const
{
    return shared()->values.value(key);
}

std::optional<QJsonDocument> Store::_json(const QString &key) const
{
    const auto text = preferenceString(_value(key));
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

QCoro::Task<void> Store::_write(QVariantMap changes)
{
    std::shared_ptr<Shared> s = shared();
    if (!s->opened)
        throw StoreError(QStringLiteral("the store is not open"));
    QVariantMap previous; // an invalid value: the key was absent
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        previous.insert(it.key(), s->values.value(it.key()));
        if (it.value().isValid())
            s->values.insert(it.key(), it.value());
        else
            s->values.remove(it.key());
    }
    try {
        writeFile(*s, changes);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Keep memory equal to what is persisted, unless a later write already replaced a value.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            const QVariant now = s->values.value(it.key());
            if (now.isValid() != it.value().isValid() || (now.isValid() && now != it.value()))
                continue;
            if (previous.value(it.key()).isValid())
                s->values.insert(it.key(), previous.value(it.key()));
            else
                s->values.remove(it.key());
        }
        throw StoreError(errorText(failure));
    }
    co_return;
}

QCoro::Task<void> Store::_write(QString key, QVariant value)
{
    std::shared_ptr<Shared> s = shared();
    if (!s->opened)
        throw StoreError(QStringLiteral("the store is not open"));
    if (!(s->secrets.inKeyring && isSecret(key))) {
        QVariantMap change;
        change.insert(key, value);
        co_await _write(std::move(change));
        co_return;
    }
    const bool had = s->values.contains(key);
    const QVariant previous = s->values.value(key);
    // Memory first, so every Store sees the change at once.
    if (value.isValid())
        s->values.insert(key, value);
    else
        s->values.remove(key);

    std::exception_ptr failure;
    try {
        if (s->secrets.inKeyring && isSecret(key))
            co_await _writeSecret(key, value);
        else
            writeFile(*s, {{key, value}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;

    // Keep memory equal to what is persisted, unless a later write already replaced our value.
    const bool stillOurs = s->values.contains(key) == value.isValid() &&
                           (!value.isValid() || s->values.value(key) == value);
    if (stillOurs) {
        if (had)
            s->values.insert(key, previous);
        else
            s->values.remove(key);
    }
    throw StoreError(errorText(failure));
}

QCoro::Task<void> Store::_writeSecret(QString key, QVariant value)
{
    std::shared_ptr<Shared> s = shared();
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
    if (sharedSlot() != s)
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
    writeFile(*s, {{kSecretsRecord, next.toVariant()}});
    s->secrets = next;
}

QCoro::Task<void> Store::_remove(QString key)
{
    return _write(std::move(key), QVariant());
}

// ---- pairing ----

bool Store::isPaired() const
{
    const auto token = deviceToken();
    return token && !token->isEmpty();
}

std::optional<QString> Store::deviceToken() const
{
    return preferenceString(_value(kDeviceToken));
}

std::optional<QString> Store::deviceId() const
{
    return preferenceString(_value(kDeviceId));
}

QString Store::deviceName() const
{
    return preferenceString(_value(kDeviceName)).value_or(QStringLiteral("device"));
}

QString Store::baseUrl() const
{
    return preferenceString(_value(kBaseUrl)).value_or(defaultBaseUrl());
}

QCoro::Task<void> Store::setBaseUrl(QString url)
{
    QString value = url.trimmed();
    qsizetype end = value.size();
    while (end > 0 && value.at(end - 1) == QLatin1Char('/'))
        --end;
    value.truncate(end);
    co_await _write(kBaseUrl, value);
}

QCoro::Task<void> Store::savePairing(QString deviceId, QString deviceName, QString token)
{
    co_await _write(kDeviceToken, token);
    co_await _write(kDeviceId, deviceId);
    co_await _write(kDeviceName, deviceName);
}

QCoro::Task<void> Store::clearPairing()
{
    // The next pairing's stream starts afresh.
    shared()->arrivedCursor = 0;
    forgetUnsettledRings();
    for (const QString &key : {kDeviceToken, kDeviceId, kDeviceName, kChimes, kCursor,
                               kRecentAlerts, kPendingDismissals})
        co_await _remove(key);
}

qint64 Store::cursor() const
{
    return std::max(shared()->arrivedCursor, preferenceInt(_value(kCursor)).value_or(0));
}

QCoro::Task<void> Store::setCursor(qint64 value)
{
    if (value > preferenceInt(_value(kCursor)).value_or(0))
        co_await _write(kCursor, QVariant::fromValue<qint64>(value));
}

void Store::noteRingArrived(qint64 seq)
{
    std::shared_ptr<Shared> s = shared();
    s->arrivedCursor = std::max(s->arrivedCursor, seq);
    s->unsettled.append({seq, false});
}

std::optional<qint64> Store::_settle(qint64 seq)
{
    std::shared_ptr<Shared> s = shared();
    auto &rings = s->unsettled;
    const auto ring = std::find_if(rings.begin(), rings.end(), [seq](const auto &entry) {
        return entry.first == seq && !entry.second;
    });
    std::optional<qint64> allowed;
    if (ring != rings.end()) {
        ring->second = true;
        // Only as far as every ring that arrived before is settled too.
        while (!rings.isEmpty() && rings.first().second) {
            allowed = std::max(allowed.value_or(rings.first().first), rings.first().first);
            rings.removeFirst();
        }
    } else if (rings.isEmpty()) {
        allowed = seq; // not noted here (no ring of ours waits ahead of it)
    }
    if (!allowed || *allowed <= preferenceInt(_value(kCursor)).value_or(0))
        return std::nullopt;
    return allowed;
}

QCoro::Task<void> Store::settleRing(qint64 seq)
{
    if (const std::optional<qint64> allowed = _settle(seq))
        co_await _write(kCursor, QVariant::fromValue<qint64>(*allowed));
}

void Store::forgetUnsettledRings()
{
    shared()->unsettled.clear();
}

QCoro::Task<void> Store::adoptDeviceName(QString name)
{
    QString value = name.trimmed();
    if (value.size() > kMaxDeviceNameLength) {
        value.truncate(kMaxDeviceNameLength);
        // Never keep half of a surrogate pair: it is not text and would not survive UTF-8.
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    if (value.isEmpty())
        co_return;
    if (preferenceString(_value(kDeviceName)) != value)
        co_await _write(kDeviceName, value);
}

// ---- chimes ----

QList<CachedChime> Store::chimes() const
{
    const auto document = _json(kChimes);
    if (!document || !document->isArray())
        return {};
    QStringList order;
    QHash<QString, CachedChime> bySlug;
    try {
        const QJsonArray array = document->array();
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            const QJsonObject object = element.toObject();
            const QJsonValue slugValue = object.value(QStringLiteral("slug"));
            QString slug;
            if (slugValue.isString())
                slug = slugValue.toString();
            else if (!slugValue.isUndefined() && !slugValue.isNull())
                return {};
            CachedChime chime = CachedChime::fromJson(object);
            if (!bySlug.contains(slug))
                order.append(slug);
            bySlug.insert(slug, std::move(chime));
        }
    } catch (const std::exception &) {
        return {};
    }
    QList<CachedChime> result;
    for (const QString &slug : std::as_const(order)) {
        if (!slug.isEmpty())
            result.append(bySlug.value(slug));
    }
    return result;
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
    co_await _write(kChimes, jsonText(chimes));
}

// ---- settings ----

DeviceSettings Store::settings() const
{
    const auto document = _json(kSettings);
    if (!document || !document->isObject())
        return DeviceSettings();
    return DeviceSettings::fromJson(document->object());
}

QCoro::Task<void> Store::saveSettings(DeviceSettings settings)
{
    co_await _write(kSettings, QString::fromUtf8(settings.toJsonText()));
}

// ---- history ----

namespace {

QList<AlertRecord> decodeAlerts(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<AlertRecord> alerts;
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        // An entry that cannot be read costs that entry, never the rest of the history.
        if (!element.isObject())
            continue;
        try {
            alerts.append(AlertRecord::fromJson(element.toObject()));
        } catch (const std::exception &) {
        }
    }
    return alerts;
}

bool inDateRange(std::optional<qint64> ms)
{
    return !ms || (*ms >= -json::kMaxDateMs && *ms <= json::kMaxDateMs);
}

// Whether decoding this entry's JSON text gives this entry back: its text is valid UTF-16 and its
// times are dates (others would be skipped when the history is read back).
bool decodesToItself(const AlertRecord &alert)
{
    for (const QString *text :
         {&alert.id(), &alert.chime(), &alert.title(), &alert.body(), &alert.outcome()}) {
        if (!text->isValidUtf16())
            return false;
    }
    return inDateRange(alert.atMs()) && inDateRange(alert.acknowledgedAtMs()) &&
           inDateRange(alert.dismissedAtMs());
}

} // namespace

QList<AlertRecord> Store::recentAlerts() const
{
    const auto text = preferenceString(_value(kRecentAlerts));
    if (!text)
        return {};
    std::shared_ptr<Shared> s = shared();
    if (!s->alerts || s->alertsText != *text) {
        s->alerts = decodeAlerts(*text);
        s->alertsText = *text;
    }
    return *s->alerts;
}

QCoro::Task<void> Store::_writeAlerts(QList<AlertRecord> alerts, QVariantMap alongside)
{
    // The records' own writer keeps their documented key order; what it wrote for an equal entry
    // before is reused.
    std::shared_ptr<Shared> s = shared();
    QList<std::pair<AlertRecord, QByteArray>> texts;
    texts.reserve(alerts.size());
    const auto &known = s->alertTexts;
    qsizetype hint = 0; // the entries mostly keep their order, shifted by one
    for (const AlertRecord &alert : std::as_const(alerts)) {
        QByteArray text;
        for (qsizetype n = 0; n < known.size(); ++n) {
            const qsizetype i = (hint + n) % known.size();
            if (known.at(i).first == alert) {
                text = known.at(i).second;
                hint = i + 1;
                break;
            }
        }
        if (text.isEmpty())
            text = alert.toJsonText();
        texts.append({alert, std::move(text)});
    }
    QList<QByteArray> elements;
    elements.reserve(texts.size());
    for (const auto &entry : std::as_const(texts))
        elements.append(entry.second);
    s->alertTexts = std::move(texts);
    const QString text = QString::fromUtf8(json::arrayText(elements));
    alongside.insert(kRecentAlerts, text);
    co_await _write(std::move(alongside));
    if (std::all_of(alerts.cbegin(), alerts.cend(), decodesToItself)) {
        s->alertsText = text;
        s->alerts = std::move(alerts);
    }
}

QCoro::Task<void> Store::addAlert(AlertRecord record, std::optional<qint64> seq)
{
    co_await reload();
    QList<AlertRecord> alerts{record};
    const QList<AlertRecord> earlier = recentAlerts();
    for (const AlertRecord &alert : earlier) {
        if (alerts.size() == kMaxAlerts)
            break;
        if (alert.id() != record.id())
            alerts.append(alert);
    }
    QVariantMap alongside;
    if (seq) {
        if (const std::optional<qint64> allowed = _settle(*seq))
            alongside.insert(kCursor, QVariant::fromValue<qint64>(*allowed));
    }
    co_await _writeAlerts(std::move(alerts), std::move(alongside));
}

QCoro::Task<bool> Store::markAlertAcknowledged(QString id, qint64 atMs)
{
    co_await reload();
    QList<AlertRecord> alerts = recentAlerts();
    for (AlertRecord &alert : alerts) {
        if (alert.id() == id) {
            alert = alert._copy(atMs, std::nullopt);
            co_await _writeAlerts(std::move(alerts));
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<void> Store::markAlertDismissed(QString id, qint64 atMs)
{
    co_await reload();
    QList<AlertRecord> alerts = recentAlerts();
    for (AlertRecord &alert : alerts) {
        if (alert.id() == id) {
            alert = alert._copy(std::nullopt, atMs);
            co_await _writeAlerts(std::move(alerts));
            co_return;
        }
    }
}

QCoro::Task<void> Store::clearAlerts()
{
    co_await _remove(kRecentAlerts);
}

// ---- dismissal receipts ----

QList<QJsonObject> Store::pendingDismissals() const
{
    if (!_value(kPendingDismissals).isValid())
        return {};
    const auto document = _json(kPendingDismissals);
    if (!document || !document->isArray())
        return {};
    QList<QJsonObject> receipts;
    const QJsonArray array = document->array();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return {};
        receipts.append(element.toObject());
    }
    return receipts;
}

QCoro::Task<void> Store::queueDismissal(QString id, qint64 atMs)
{
    co_await reload();
    QList<QJsonObject> receipts = pendingDismissals();
    const QJsonValue idValue(id);
    receipts.removeIf([&idValue](const QJsonObject &receipt) {
        return receipt.value(QStringLiteral("id")) == idValue;
    });
    receipts.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("at"), atMs}});
    if (receipts.size() > kMaxPendingDismissals)
        receipts = receipts.mid(receipts.size() - kMaxPendingDismissals);
    QJsonArray array;
    for (const QJsonObject &receipt : std::as_const(receipts))
        array.append(receipt);
    co_await _write(kPendingDismissals, jsonText(array));
}

QCoro::Task<QList<QJsonObject>> Store::takePendingDismissals()
{
    co_await reload();
    QList<QJsonObject> receipts = pendingDismissals();
    if (!receipts.isEmpty())
        co_await _remove(kPendingDismissals);
    co_return receipts;
}

// ---- senders and bookkeeping ----

QList<Sender> Store::senders() const
{
    const auto document = _json(kSenders);
    if (!document || !document->isArray())
        return {};
    QList<Sender> result;
    try {
        const QJsonArray array = document->array();
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            if (auto sender = Sender::tryParse(element.toObject()))
                result.append(std::move(*sender));
        }
    } catch (const std::exception &) {
        return {};
    }
    return result;
}

QCoro::Task<void> Store::saveSenders(QList<Sender> senders)
{
    co_await _write(kSenders, QString::fromUtf8(Sender::listToJsonText(senders)));
}

std::optional<QString> Store::serviceGeneration() const
{
    return preferenceString(_value(kServiceGeneration));
}

QCoro::Task<void> Store::setServiceGeneration()
{
    co_await _write(kServiceGeneration, serviceGenerationTag());
}

QCoro::Task<void> Store::setDndBypassReady(bool ready)
{
    co_await _write(kDndBypassReady, ready);
}

} // namespace tallowin

#include "store.moc"
