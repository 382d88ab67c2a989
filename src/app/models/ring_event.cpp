/*
 * Decodes ring alerts from hub frames or service messages, then fills text templates and judges
 * expiry from the decoded event. Both kinds of input end in the same object parser, which returns
 * nothing for a message that is not a ring and throws for a ring with unusable members. Variables
 * are handled apart from the other members because their order matters: it is recovered from the
 * frame's text or from a list of pairs. Time is held in microseconds, while the ttl stays in
 * seconds until expiry is checked.
 */
#include "models/ring_event.h"

#include "core/json_numbers.h"
#include "core/ordered_json.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace tallowin {

namespace {

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

[[noreturn]] void wrongType(const QString &key, const char *wanted)
{
    throw RingFormatError(
        QStringLiteral("ring member %1 is not %2").arg(key, QString::fromLatin1(wanted)));
}

// Missing and null both give nullopt, but an empty string counts as present, so it is kept rather
// than replaced by a default.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        wrongType(key, "a string");
    return value.toString();
}

std::optional<double> optionalNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, "a number");
    return value.toDouble();
}

// Truncated toward zero; huge values saturate instead of overflowing. A NaN (possible only from an
// in-process message, never from JSON text) is not a usable number.
qint64 truncatedNumber(const QJsonObject &object, const QString &key, qint64 fallback)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return fallback;
    if (!value.isDouble())
        wrongType(key, "a number");
    const auto number = json::truncated(value);
    // As wrongType never returns, the optional is known to hold a value when it is dereferenced
    // below.
    if (!number)
        wrongType(key, "a finite number");
    return *number;
}

QString varText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isNull() || value.isUndefined())
        return QString();
    // Numbers and booleans as their JSON text; nested objects and lists as compact JSON too.
    return QString::fromUtf8(json::jsonText(value));
}

// The names of the `vars` members in the order the frame's text has them; empty when the text
// cannot tell.
QStringList writtenVarNames(QByteArrayView text)
{
    const auto members = json::objectMembers(text);
    if (!members)
        return {};
    // Of a name written twice the last one counts, as in the parsed object.
    for (auto member = members->crbegin(); member != members->crend(); ++member) {
        if (member->first != u"vars")
            continue;
        QStringList names;
        // When the last vars yields no members, the list stays empty and an earlier vars is not
        // tried, since the parsed object does not hold that one's members.
        if (const auto vars = json::objectMembers(member->second)) {
            for (const json::RawMember &var : *vars)
                names.append(var.first);
        }
        return names;
    }
    return {};
}

// The text decides only the order; which variables exist and what they contain comes from the
// parsed object. With members a and b and a text that writes b first, the result is b, a.
RingVars varsInOrder(const QJsonObject &members, QByteArrayView text)
{
    RingVars vars;
    vars.reserve(members.size());
    QSet<QString> placed;
    const QStringList written = text.isEmpty() ? QStringList() : writtenVarNames(text);
    for (const QString &name : written) {
        const auto found = members.constFind(name);
        // Skips a name the parsed object lacks, and the second mention of a name written twice, so
        // each name is placed once.
        if (found != members.constEnd() && !placed.contains(name)) {
            placed.insert(name);
            vars.append({name, varText(found.value())});
        }
    }
    // Whatever the text did not account for keeps the object's (sorted) order.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if (!placed.contains(it.key()))
            vars.append({it.key(), varText(it.value())});
    }
    return vars;
}

} // namespace

std::optional<RingEvent> RingEvent::tryParse(const QJsonObject &object, qint64 nowUs)
{
    return tryParse(object, QByteArrayView(), nowUs);
}

std::optional<RingEvent> RingEvent::tryParse(const QJsonObject &object, QByteArrayView text,
                                             qint64 nowUs)
{
    // These two checks come before any that can throw, so a frame of another kind, or one with a
    // missing or numeric id, gives nullopt instead of an error.
    if (object.value(u"t") != QJsonValue(QStringLiteral("ring")))
        return std::nullopt;
    const QJsonValue id = object.value(u"id");
    if (!id.isString())
        return std::nullopt;

    RingEvent event;
    event._id = id.toString();
    event._chime =
        optionalString(object, QStringLiteral("chime")).value_or(QStringLiteral("default"));
    event._title = optionalString(object, QStringLiteral("title"));
    event._body = optionalString(object, QStringLiteral("body"));
    event._source =
        optionalString(object, QStringLiteral("source")).value_or(QStringLiteral("unknown"));
    // A name of only blanks is left unset, the same as no name at all.
    if (const auto name = optionalString(object, QStringLiteral("source_name"))) {
        const QString trimmed = name->trimmed();
        if (!trimmed.isEmpty())
            event._sourceName = trimmed;
    }
    event._chimeVersion = truncatedNumber(object, QStringLiteral("chime_version"), 0);
    event._ttl = truncatedNumber(object, QStringLiteral("ttl"), 300);
    event._seq = truncatedNumber(object, QStringLiteral("seq"), 0);

    if (const auto at = optionalNumber(object, QStringLiteral("at"))) {
        // Checked on the double, before any integer conversion; NaN fails the comparison too.
        if (!(std::fabs(*at) <= static_cast<double>(json::kMaxDateMs)))
            throw RingFormatError(QStringLiteral("ring member at is out of range"));
        // The range check has already ruled out NaN and infinity. The fraction of a millisecond is
        // dropped before scaling, so 1500.9 becomes 1500000 microseconds.
        event._atUs = *json::truncated(object.value(u"at")) * 1000;
    } else {
        event._atUs = nowUs;
    }

    // Unlike the members above, a vars of another type is ignored rather than refused.
    const QJsonValue vars = object.value(u"vars");
    if (vars.isObject())
        event._vars = varsInOrder(vars.toObject(), text);
    // Only the literal true counts; 1 or "true" leaves the event marked as not replayed.
    event._replay = object.value(u"replay") == QJsonValue(true);
    return event;
}

std::optional<RingEvent> RingEvent::tryParse(const QVariantMap &message, qint64 nowUs)
{
    const QVariant vars = message.value(QStringLiteral("vars"));
    if (vars.typeId() != QMetaType::QVariantList)
        return tryParse(QJsonObject::fromVariantMap(message), nowUs);
    // The list is taken out and read directly below, because converting it to an object would lose
    // the order of the pairs.
    QVariantMap rest = message;
    rest.remove(QStringLiteral("vars"));
    std::optional<RingEvent> event = tryParse(QJsonObject::fromVariantMap(rest), nowUs);
    if (!event)
        return event;
    QSet<QString> placed;
    const QVariantList pairs = vars.toList();
    for (const QVariant &pair : pairs) {
        const QVariantList entry = pair.toList();
        // A malformed pair is skipped without failing the event, and the first of a repeated name
        // wins: [["a","1"],["a","2"],["b"]] gives only a with "1".
        if (entry.size() != 2 || entry[0].typeId() != QMetaType::QString ||
            entry[1].typeId() != QMetaType::QString)
            continue;
        const QString name = entry[0].toString();
        if (placed.contains(name))
            continue;
        placed.insert(name);
        event->_vars.append({name, entry[1].toString()});
    }
    return event;
}

QString RingEvent::var(const QString &name) const
{
    for (const auto &[key, value] : _vars) {
        if (key == name)
            return value;
    }
    return QString();
}

QVariantList RingEvent::varsMessageValue() const
{
    QVariantList pairs;
    pairs.reserve(_vars.size());
    // The inner list is wrapped in a QVariant explicitly; appending a bare QVariantList would
    // splice its two elements into the outer list instead of nesting the pair.
    for (const auto &[name, value] : _vars)
        pairs.append(QVariant(QVariantList{name, value}));
    return pairs;
}

// For -1 microsecond the negative branch computes -((1 + 999) / 1000) = -1, where plain division
// would give 0; -1000 also gives -1.
qint64 RingEvent::atMs() const
{
    // Floor, not truncation, so that instants before the epoch stay on the right millisecond.
    return _atUs >= 0 ? _atUs / 1000 : -((-_atUs + 999) / 1000);
}

// Works in a single pass over the template, so inserted text is not scanned again: a title that
// itself contains {{body}} appears literally. An absent title, body or variable is replaced by
// nothing.
QString RingEvent::render(const QString &text) const
{
    static const QRegularExpression placeholder(
        QStringLiteral(R"(\{\{\s*([a-zA-Z0-9_.]+)\s*\}\})"));
    static const QString varsPrefix = QStringLiteral("vars.");

    QString out;
    qsizetype copied = 0;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the literal text between the previous placeholder and this one; `copied` marks
        // how far the template has been consumed.
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();
        const QString key = match.captured(1);
        if (key == u"title")
            out += _title.value_or(QString());
        else if (key == u"body")
            out += _body.value_or(QString());
        else if (key.startsWith(varsPrefix))
            out += var(key.mid(varsPrefix.size()));
        else
            out += match.capturedView(0);
    }
    // Adds what follows the last placeholder, or the whole template when there was none.
    out += QStringView(text).mid(copied);
    return out.trimmed();
}

bool RingEvent::isExpired(qint64 nowUs) const
{
    qint64 elapsedUs = 0;
    // The difference overflows only when the instants are extremely far apart; their order alone
    // then decides and the ttl is not consulted.
    if (__builtin_sub_overflow(nowUs, _atUs, &elapsedUs))
        return nowUs > _atUs;
    qint64 ttlUs = 0;
    if (__builtin_mul_overflow(_ttl, qint64(1'000'000), &ttlUs))
        return _ttl < 0; // a ttl beyond the range of time never runs out; a hugely negative one has
    // The comparison is strict: with a ttl of 300 the event is still valid at exactly 300000000
    // microseconds and expired one later. An `at` in the future gives a negative elapsed time,
    // which does not exceed a ttl of 0 or more.
    return elapsedUs > ttlUs;
}

} // namespace tallowin
