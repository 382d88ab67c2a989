/*
 * Turns stored sender entries into Sender values and back, and judges whether typed text can serve
 * as a trigger URL. tryParse checks the JSON and hands the parts to the constructor, which does
 * the trimming, so parsed and directly built senders are normalised alike. Each JSON output draws
 * on toJsonMembers, which settles the member order and which optional members appear. problemWith
 * stands apart: neither the constructor nor tryParse calls it, so a Sender can hold a URL that it
 * would reject.
 */
#include "models/sender.h"

#include "core/json_numbers.h"

#include <QUrl>

#include <cmath>

namespace tallowin {

namespace {

// QJsonObject::value gives Undefined for a missing key, so a missing member and an explicit null
// count as the same thing.
bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        throw SenderFormatError(QStringLiteral("sender member %1 is not a string").arg(key));
    return value.toString();
}

// Blank text becomes none and the rest loses its outer blanks: "  " gives none, " Hi " gives "Hi".
std::optional<QString> nonEmptyTrimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

Sender::Sender(QString id, QString name, QString url, std::optional<QString> title,
               std::optional<QString> body, std::optional<qint64> lastSentAtMs)
    : _id(std::move(id)), _name(std::move(name)), _url(url.trimmed()),
      _title(nonEmptyTrimmed(title)), _body(nonEmptyTrimmed(body)), _lastSentAtMs(lastSentAtMs)
{}

std::optional<Sender> Sender::tryParse(const QJsonObject &object)
{
    // Every member's type is checked before deciding to skip the entry, so that a damaged list
    // is refused as a whole rather than partly read.
    const auto id = stringMember(object, QStringLiteral("id"));
    const auto name = stringMember(object, QStringLiteral("name"));
    const auto url = stringMember(object, QStringLiteral("url"));
    const auto title = stringMember(object, QStringLiteral("title"));
    const auto body = stringMember(object, QStringLiteral("body"));
    std::optional<qint64> lastSentAt;
    const QJsonValue sent = object.value(u"last_sent_at");
    if (!absent(sent)) {
        if (!sent.isDouble())
            throw SenderFormatError(QStringLiteral("sender member last_sent_at is not a number"));
        // Written as a negated <= so that NaN fails too. It has to come before the truncation,
        // which then only sees numbers within the date range, negative ones included.
        if (!(std::fabs(sent.toDouble()) <= static_cast<double>(json::kMaxDateMs)))
            throw SenderFormatError(QStringLiteral("sender member last_sent_at is out of range"));
        lastSentAt = json::truncated(sent);
    }
    // Only the id must be non-empty; an empty name or URL still makes a Sender.
    if (!id || id->isEmpty() || !name || !url)
        return std::nullopt;
    return Sender(*id, *name, *url, title, body, lastSentAt);
}

std::optional<QString> Sender::problemWith(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Paste the trigger URL you were given.");
    const QUrl parsed(text);
    // Text such as example.com/x parses as a valid relative URL, so the scheme and host have to be
    // checked as well.
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QStringLiteral("That does not look like a web address.");
    // QUrl lower-cases the scheme, so HTTP:// and http:// compare alike.
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"http")
        return QStringLiteral(
            "Use https. This URL is the whole credential, and http sends it in the clear.");
    if (scheme == u"https")
        return std::nullopt;
    // Reached by other schemes that do have a host, such as ftp.
    return QStringLiteral("That is not a web address.");
}

QList<json::Member> Sender::toJsonMembers() const
{
    QList<json::Member> members{
        {QStringLiteral("id"), _id},
        {QStringLiteral("name"), _name},
        {QStringLiteral("url"), _url},
    };
    if (_title)
        members.append({QStringLiteral("title"), *_title});
    if (_body)
        members.append({QStringLiteral("body"), *_body});
    if (_lastSentAtMs)
        members.append({QStringLiteral("last_sent_at"), QJsonValue(*_lastSentAtMs)});
    return members;
}

QJsonObject Sender::toJson() const
{
    QJsonObject object;
    // QJsonObject sorts its keys, so the order of the members is lost here; toJsonText keeps it.
    for (const auto &[key, value] : toJsonMembers())
        object.insert(key, value);
    return object;
}

QByteArray Sender::toJsonText() const
{
    return json::orderedObjectText(toJsonMembers());
}

QByteArray Sender::listToJsonText(const QList<Sender> &senders)
{
    QList<QByteArray> texts;
    texts.reserve(senders.size());
    for (const Sender &sender : senders)
        texts.append(sender.toJsonText());
    return json::arrayText(texts);
}

} // namespace tallowin
