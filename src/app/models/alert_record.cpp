/*
 * Converts alert history entries between handled rings, records in memory and stored JSON. Both
 * JSON writers take their content from toJsonMembers(), so they cannot differ in keys or values.
 * Reading fills in missing members but throws when a text or time has the wrong type, which lets a
 * caller tell a sparse entry from a broken one. Records are not changed in place: copyWith()
 * returns a new one, and state() is derived from the stored times on each call.
 */
#include "models/alert_record.h"

#include "core/json_numbers.h"
#include "core/shown_text.h"
#include "models/ring_event.h"

#include <cmath>

namespace tallowin {

namespace {

// A missing key reads as undefined, while optionalTime() writes an unset time as null; both have
// to count as absent for a record to survive being written and read back.
bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QString stringMember(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return fallback;
    // Nothing is converted: an id stored as the number 5 throws instead of becoming "5".
    if (!value.isString())
        throw AlertRecordFormatError(QStringLiteral("alert member %1 is not a string").arg(key));
    return value.toString();
}

bool flagMember(const QJsonObject &object, const QString &key)
{
    return object.value(key) == QJsonValue(true);
}

// Milliseconds since the epoch, truncated; beyond the range of dates (or NaN) the entry is broken.
std::optional<qint64> timeMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        throw AlertRecordFormatError(QStringLiteral("alert member %1 is not a number").arg(key));
    // Written as a negated <= because comparisons with NaN are false, so NaN is refused as well.
    // The test comes before truncated(), which therefore sees only values within the range of
    // dates.
    if (!(std::fabs(value.toDouble()) <= static_cast<double>(json::kMaxDateMs)))
        throw AlertRecordFormatError(QStringLiteral("alert member %1 is out of range").arg(key));
    return json::truncated(value);
}

QJsonValue optionalTime(const std::optional<qint64> &ms)
{
    return ms ? QJsonValue(*ms) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Takes its arguments as they are: fromJson() does the checking of types and ranges, from() the
// shortening of texts.
AlertRecord::AlertRecord(QString id, QString chime, QString title, QString body, qint64 atMs,
                         QString outcome, bool replay, bool requiresAck,
                         std::optional<qint64> acknowledgedAtMs,
                         std::optional<qint64> dismissedAtMs)
    : _id(std::move(id)), _chime(std::move(chime)), _title(std::move(title)),
      _body(std::move(body)), _atMs(atMs), _outcome(std::move(outcome)), _replay(replay),
      _requiresAck(requiresAck), _acknowledgedAtMs(acknowledgedAtMs), _dismissedAtMs(dismissedAtMs)
{}

// Both times start unset, so a ring that requires an acknowledgement begins as waiting and any
// other as none.
AlertRecord AlertRecord::from(const RingEvent &event, const QString &outcome, bool requiresAck)
{
    // The history is rewritten whole on every ring: it keeps what a person can read of each text.
    return AlertRecord(event.id(), event.chime(),
                       shownText(event.title().value_or(QString()), kKeptTextChars),
                       shownText(event.body().value_or(QString()), kKeptTextChars), event.atMs(),
                       outcome, event.replay(), requiresAck);
}

AlertRecord AlertRecord::fromJson(const QJsonObject &object)
{
    const QString empty;
    // An empty object decodes without an error, with time 0 and the outcome "rang". When several
    // members are broken, which one the exception names is open, since C++ does not fix the order
    // in which arguments are evaluated.
    return AlertRecord(stringMember(object, QStringLiteral("id"), empty),
                       stringMember(object, QStringLiteral("chime"), empty),
                       stringMember(object, QStringLiteral("title"), empty),
                       stringMember(object, QStringLiteral("body"), empty),
                       timeMember(object, QStringLiteral("at")).value_or(0),
                       stringMember(object, QStringLiteral("outcome"), QStringLiteral("rang")),
                       flagMember(object, QStringLiteral("replay")),
                       flagMember(object, QStringLiteral("requiresAck")),
                       timeMember(object, QStringLiteral("acknowledgedAt")),
                       timeMember(object, QStringLiteral("dismissedAt")));
}

QList<json::Member> AlertRecord::toJsonMembers() const
{
    return {
        {QStringLiteral("id"), _id},
        {QStringLiteral("chime"), _chime},
        {QStringLiteral("title"), _title},
        {QStringLiteral("body"), _body},
        {QStringLiteral("at"), QJsonValue(_atMs)},
        {QStringLiteral("outcome"), _outcome},
        {QStringLiteral("replay"), _replay},
        {QStringLiteral("requiresAck"), _requiresAck},
        {QStringLiteral("acknowledgedAt"), optionalTime(_acknowledgedAtMs)},
        {QStringLiteral("dismissedAt"), optionalTime(_dismissedAtMs)},
    };
}

QJsonObject AlertRecord::toJson() const
{
    // QJsonObject sorts its keys, so the order of the list is lost here; toJsonText() keeps it.
    QJsonObject object;
    for (const auto &[key, value] : toJsonMembers())
        object.insert(key, value);
    return object;
}

QByteArray AlertRecord::toJsonText() const
{
    return json::orderedObjectText(toJsonMembers());
}

// An absent argument means "leave as it is", so a time once set can be replaced through this call
// but not cleared.
AlertRecord AlertRecord::copyWith(std::optional<qint64> acknowledgedMs,
                                  std::optional<qint64> dismissedMs) const
{
    AlertRecord copy = *this;
    if (acknowledgedMs)
        copy._acknowledgedAtMs = acknowledgedMs;
    if (dismissedMs)
        copy._dismissedAtMs = dismissedMs;
    return copy;
}

AlertState AlertRecord::state() const
{
    // Comes first so that a dismissal does not end the wait: with requiresAck set, dismissedAt
    // 5000 and no acknowledgement, the state is still waiting.
    if (_requiresAck && !_acknowledgedAtMs)
        return AlertState::waiting;
    // Holds for alerts that did not require an acknowledgement too, and outranks a dismissal when
    // both times are set.
    if (_acknowledgedAtMs)
        return AlertState::acknowledged;
    if (_dismissedAtMs)
        return AlertState::dismissed;
    return AlertState::none;
}

} // namespace tallowin
