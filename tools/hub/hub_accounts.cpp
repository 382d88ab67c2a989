/*
 * Keeps pairing codes, devices, chimes and triggers in memory, tied together by the owner's name,
 * and decides whether a trigger may ring. Lookups return pointers into the containers, so use them
 * before anything is added or removed.
 */
#include "hub_accounts.h"

#include <QRandomGenerator>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Despite its name, the argument counts characters. The bound is exclusive: 62 covers 26 + 26 + 10
// characters and leaves out the terminating zero.
QString randomToken(int bytes)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < bytes; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    return text;
}

} // namespace

QString HubAccounts::newId(const QString &prefix)
{
    // One counter serves all prefixes, so numbers are not reused between them: after 6, "dev_"
    // gives "dev_7".
    return prefix + QString::number(++_counter);
}

QString HubAccounts::createPairingCode(const QString &owner, const QString &code)
{
    QString value = code;
    // A given code is taken as it is, even if already in use, and then passes to the new owner.
    // Otherwise six digits from 100000 to 999999 are drawn until they are free.
    while (value.isEmpty() || (code.isEmpty() && _codes.contains(value)))
        value = QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
    _codes.insert(value, owner);
    return value;
}

std::optional<QString> HubAccounts::redeemPairingCode(const QString &code)
{
    // Checked first because take() gives an empty owner for a missing code. Taking removes the
    // code, so it works once.
    if (!_codes.contains(code))
        return std::nullopt;
    return _codes.take(code);
}

HubDevice HubAccounts::addDevice(const QString &name, const QString &owner, const QString &token)
{
    HubDevice device;
    device.id = newId(u"dev_"_s);
    device.name = name;
    device.owner = owner;
    device.token = token.isEmpty() ? u"tok_"_s + randomToken(32) : token;
    device.platform = u"unknown"_s;
    _devices.append(device);
    return _devices.last();
}

void HubAccounts::removeDevice(const QString &deviceId)
{
    _devices.removeIf([&](const HubDevice &d) { return d.id == deviceId; });
}

HubDevice *HubAccounts::device(const QString &deviceId)
{
    for (HubDevice &d : _devices) {
        if (d.id == deviceId)
            return &d;
    }
    return nullptr;
}

const HubDevice *HubAccounts::device(const QString &deviceId) const
{
    for (const HubDevice &d : _devices) {
        if (d.id == deviceId)
            return &d;
    }
    return nullptr;
}

const HubDevice *HubAccounts::deviceByToken(const QString &token) const
{
    // Keeps a request without a token from matching a device that has an empty one.
    if (token.isEmpty())
        return nullptr;
    for (const HubDevice &d : _devices) {
        if (d.token == token)
            return &d;
    }
    return nullptr;
}

void HubAccounts::defineChime(const QJsonObject &chime, const QString &owner)
{
    QJsonArray &list = _chimes[owner];
    const QJsonValue slug = chime.value(u"slug"_s);
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Chimes without a slug compare equal, so a second one replaces the first. A replaced
        // chime keeps its place in the list.
        if (list.at(i).toObject().value(u"slug"_s) == slug) {
            list.replace(i, chime);
            return;
        }
    }
    list.append(chime);
}

void HubAccounts::setChimes(const QJsonArray &chimes, const QString &owner)
{
    _chimes.insert(owner, chimes);
}

QString HubAccounts::createTrigger(const QString &owner, const QString &name, const QString &chime,
                                   const QString &token)
{
    HubTrigger trigger;
    trigger.token = token.isEmpty() ? u"trg_"_s + randomToken(24) : token;
    trigger.owner = owner;
    trigger.name = name.isEmpty() ? u"Trigger"_s : name;
    trigger.chime = chime.isEmpty() ? u"default"_s : chime;
    // Reusing a token replaces the trigger, and its ring history with it.
    _triggers.insert(trigger.token, trigger);
    return trigger.token;
}

HubTrigger *HubAccounts::trigger(const QString &token)
{
    auto it = _triggers.find(token);
    return it == _triggers.end() ? nullptr : &*it;
}

void HubAccounts::setRateLimit(int count, qint64 windowMs)
{
    _rateCount = count;
    _rateWindowMs = windowMs;
}

// With 2 rings per 60000 ms and a cooldown of 5000, calls at 0, 1000 and 2000 give ring,
// coolingDown and rateLimited. At 60000 the first has left the window, and the trigger rings
// again.
HubAccounts::Admission HubAccounts::admitRing(HubTrigger &trigger, qint64 nowMs)
{
    if (_rateCount > 0) {
        trigger.recentMs.removeIf([&](qint64 at) { return nowMs - at >= _rateWindowMs; });
        if (trigger.recentMs.size() >= _rateCount)
            return Admission::rateLimited;
        // Counted before the cooldown check, so a call refused by the cooldown still uses up a
        // place in the window.
        trigger.recentMs.append(nowMs);
    }
    if (_cooldownMs > 0 && trigger.lastRingMs >= 0 && nowMs - trigger.lastRingMs < _cooldownMs)
        return Admission::coolingDown;
    // Only an admitted ring restarts the cooldown, so repeated refused calls do not prolong it.
    trigger.lastRingMs = nowMs;
    return Admission::ring;
}

} // namespace tallowin
