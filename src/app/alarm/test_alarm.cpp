/*
 * Builds ring events for alarms the user tries out, and records each generated id in a
 * process-wide set so that later lookups can tell them from real alerts.
 */
#include "alarm/test_alarm.h"

#include <QSet>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

QSet<QString> &issued()
{
    // A handful per session at most: the user presses a button for each.
    static QSet<QString> ids;
    return ids;
}

} // namespace

const QString TestAlarm::sourceName = u"Test alarm"_s;
const QString TestAlarm::builtinChime = u"built-in sound"_s;

RingEvent TestAlarm::event(const QString &chimeSlug, qint64 chimeVersion, qint64 nowMs)
{
    const QString id = u"test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Registered before the event is built, so isTestAlarm() already answers true when the caller
    // receives it.
    issued().insert(id);
    const QVariantMap message{
        {u"t"_s, u"ring"_s},
        {u"id"_s, id},
        {u"chime"_s, chimeSlug.isEmpty() ? builtinChime : chimeSlug},
        {u"chime_version"_s, chimeVersion},
        {u"title"_s, u"This is a test"_s},
        {u"body"_s, u"This is how an alert rings on this computer. Nothing goes to the server."_s},
        {u"at"_s, nowMs},
        {u"ttl"_s, qint64(300)},
        {u"source"_s, u"test"_s},
        {u"source_name"_s, sourceName},
        {u"seq"_s, qint64(0)},
        {u"replay"_s, false},
    };
    // The parse result is dereferenced at once, so any change to the map must still parse; the
    // factor turns milliseconds into microseconds.
    return *RingEvent::tryParse(message, nowMs * 1000);
}

bool TestAlarm::isTestAlarm(const QString &alertId)
{
    return issued().contains(alertId);
}

} // namespace tallowin
