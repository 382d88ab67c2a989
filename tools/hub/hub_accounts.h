#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

struct HubDevice {
    QString id;
    QString name;
    QString owner;
    QString token;
    QString platform;
    qint64 seq = 0;             // last sequence number handed out on this device's stream
    QList<QJsonObject> backlog; // ring frames, oldest first
};

struct HubTrigger {
    QString token;
    QString owner;
    QString name;
    QString chime;
    qint64 lastRingMs = -1;
    QList<qint64> recentMs; // ring times inside the rate window
};

// What the hub knows of its users: pairing codes, devices, chimes and triggers with their limits,
// and the one sequence every id it hands out is numbered from.
class HubAccounts {
public:
    // What a trigger's limits make of one ring.
    enum class Admission { ring, rateLimited, coolingDown };

    // "<prefix><n>", n counting up over every kind of id.
    QString newId(const QString &prefix);

    QString createPairingCode(const QString &owner, const QString &code);
    // The owner of the code, which is used up; nothing for an unknown code.
    std::optional<QString> redeemPairingCode(const QString &code);

    HubDevice addDevice(const QString &name, const QString &owner, const QString &token);
    void removeDevice(const QString &deviceId);
    // Pointers stay valid until the next device is added or removed.
    HubDevice *device(const QString &deviceId);
    const HubDevice *device(const QString &deviceId) const;
    const HubDevice *deviceByToken(const QString &token) const;
    QList<HubDevice> devices() const { return _devices; }

    void defineChime(const QJsonObject &chime, const QString &owner);
    void setChimes(const QJsonArray &chimes, const QString &owner);
    QJsonArray chimes(const QString &owner) const { return _chimes.value(owner); }

    QString createTrigger(const QString &owner, const QString &name, const QString &chime,
                          const QString &token);
    void deleteTrigger(const QString &token) { _triggers.remove(token); }
    HubTrigger *trigger(const QString &token);

    // 0 switches each off. The rate limit allows `count` rings per window.
    void setCooldownMs(qint64 ms) { _cooldownMs = ms; }
    void setRateLimit(int count, qint64 windowMs);
    int rateCount() const { return _rateCount; }
    qint64 rateWindowMs() const { return _rateWindowMs; }
    // Applies the limits to a ring of the trigger at `nowMs`: a ring the rate limit lets through
    // counts against it even when the cooldown then holds it back.
    Admission admitRing(HubTrigger &trigger, qint64 nowMs);

private:
    QHash<QString, QString> _codes; // code -> owner
    QList<HubDevice> _devices;
    QHash<QString, QJsonArray> _chimes; // owner -> chimes
    QHash<QString, HubTrigger> _triggers;
    qint64 _cooldownMs = 0;
    int _rateCount = 0;
    qint64 _rateWindowMs = 60'000;
    qint64 _counter = 0;
};

} // namespace tallowin
