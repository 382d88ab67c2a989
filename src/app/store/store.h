#pragma once

#include "core/failure.h"
#include "models/alert_record.h"
#include "models/chime_spec.h"
#include "models/device_settings.h"
#include "models/sender.h"
#include "store/store_notifier.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace tallowin {

// A load or a write of the persisted store failed. The message never holds a stored value.
class StoreError : public Failure {
public:
    using Failure::Failure;
};

// The app's persisted state. Every Store is a handle onto one process-wide in-memory copy of the
// preference file (and of the secrets kept in the system's secret store): reads are synchronous
// and never fail, writes update the copy at once and complete once persisted.
//
// Store is the facade; the parts behind it are SharedStore (the copy and its rollback),
// SecretPlacement (where the secrets live), RingCursor (when the persisted cursor moves),
// AlertHistory and StoreRecords (the typed records).
class Store {
public:
    // A handle is only worth having from open(); before the store is open, reads give the defaults
    // and writes fail.
    Store() = default;

    // Opens the process-wide store on first use; later calls share it. A failed load fails the
    // call and the next call tries again. Throws StoreError.
    static QCoro::Task<Store> open();
    // Replaces the in-memory copy with what is persisted now (picks up other processes' writes).
    QCoro::Task<void> reload();

    static QString defaultBaseUrl();
    static QString serviceGenerationTag();
    static constexpr int kMaxAlerts = 50;
    static constexpr int kMaxPendingDismissals = 100;
    static constexpr int kMaxDeviceNameLength = 60;

    bool isPaired() const;
    std::optional<QString> deviceToken() const;
    std::optional<QString> deviceId() const;
    QString deviceName() const;
    QString baseUrl() const;
    QCoro::Task<void> setBaseUrl(QString url);
    QCoro::Task<void> savePairing(QString deviceId, QString deviceName, QString token);
    QCoro::Task<void> clearPairing();

    // The highest sequence number of the rings received: those of this process as they arrive,
    // else what the history covers on disk. A reconnect asks the hub for what follows it.
    qint64 cursor() const;
    // Never moves the cursor backwards.
    QCoro::Task<void> setCursor(qint64 value);
    // A ring with this sequence number arrived: the cursor moves at once, in memory only. What is
    // persisted moves only once this ring and every ring that arrived before it are recorded
    // (addAlert with its sequence number, or settleRing), so a process killed before that asks
    // the hub for the unrecorded rings again.
    void noteRingArrived(qint64 seq);
    // A ring handled without a new history entry (one already there): its turn for the cursor.
    QCoro::Task<void> settleRing(qint64 seq);
    // Rings noted and never settled (their handling was abandoned) no longer hold the persisted
    // cursor back.
    void forgetUnsettledRings();

    // The cached chimes in the order of the stored list (a repeated slug keeps its first place).
    QList<CachedChime> chimes() const;
    std::optional<CachedChime> chime(const QString &slug) const;
    QCoro::Task<void> saveChimes(QJsonArray chimes);
    QCoro::Task<void> adoptDeviceName(QString name);

    DeviceSettings settings() const;
    QCoro::Task<void> saveSettings(DeviceSettings settings);

    // Newest first.
    QList<AlertRecord> recentAlerts() const;
    // With the ring's sequence number, the cursor it allows is persisted in the same write.
    QCoro::Task<void> addAlert(AlertRecord record, std::optional<qint64> seq = std::nullopt);
    // True when an entry with that id was found (and marked).
    QCoro::Task<bool> markAlertAcknowledged(QString id, qint64 atMs);
    QCoro::Task<void> markAlertDismissed(QString id, qint64 atMs);
    QCoro::Task<void> clearAlerts();

    // Oldest first; objects with "id" and "at".
    QList<QJsonObject> pendingDismissals() const;
    QCoro::Task<void> queueDismissal(QString id, qint64 atMs);
    QCoro::Task<QList<QJsonObject>> takePendingDismissals();

    QList<Sender> senders() const;
    QCoro::Task<void> saveSenders(QList<Sender> senders);

    std::optional<QString> serviceGeneration() const;
    QCoro::Task<void> setServiceGeneration();
    QCoro::Task<void> setDndBypassReady(bool ready);
    // Whether start at login was switched on at a pairing already: only the first one does.
    bool startAtLoginOffered() const;
    QCoro::Task<void> setStartAtLoginOffered();

    // Where the preference file lives (once opened).
    QString location() const;
    // Whether the secrets are in the system's secret store (false: in the preference file).
    bool secretsInSecretStore() const;

    // True while open() waits for the system keyring: the secrets live there and it has not
    // answered yet (not started yet, locked, or gone). open() asks again every two seconds and
    // returns once it answers; the device is paired all along. keyringError() is the last
    // failure's text. notifier() signals each change.
    static bool waitingForKeyring();
    static QString keyringError();
    static StoreNotifier &notifier();

    // Forgets the process-wide copy, so the next open() loads again. For tests and tools only:
    // handles taken before must not be used afterwards.
    static void resetShared();

private:
    QVariant _value(const QString &key) const;
    std::optional<QJsonDocument> _json(const QString &key) const;
    // The cursor as persisted (0: none).
    qint64 _persistedCursor() const;
    // Sets (valid value) or removes (invalid value) one key and waits until it is persisted; on
    // failure the in-memory copy is rolled back and StoreError is thrown.
    QCoro::Task<void> _write(QString key, QVariant value);
    // Several keys that are not secrets, in one write of the file.
    QCoro::Task<void> _write(QVariantMap changes);
    QCoro::Task<void> _remove(QString key);
    QCoro::Task<void> _writeAlerts(QList<AlertRecord> alerts, QVariantMap alongside = {});
};

} // namespace tallowin
