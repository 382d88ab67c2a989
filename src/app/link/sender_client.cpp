/*
 * Makes a GET of the sender's trigger URL and turns the answer into a text for the user. ring()
 * refuses a bad URL before any traffic, has requestUrl() build the address, waits through
 * awaitReply() and hands status and body to _resultFor(), which uses neither the network nor a
 * member. requestUrl() takes the query apart into decoded parameters, edits that list and encodes
 * it again, so a title or body replaces one that the URL already has. Overlapping rings share
 * nothing here but the borrowed HTTP client.
 */
#include "link/sender_client.h"

#include "core/form_encoding.h"
#include "core/json_numbers.h"
#include "link/reply_deadline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// A count of devices is a whole number from 0 to this; anything else says nothing about the
// delivery.
constexpr qint64 kMaxDelivered = 9'000'000'000'000'000;

// One query parameter in decoded form. hasValue keeps `flag` apart from `flag=`, so that each is
// written back the way it came.
struct Param {
    QString name;
    QString value;
    bool hasValue;
};

// Replaces the first parameter of that name and drops any later ones; appends it when absent.
void setParam(QList<Param> &params, const QString &name, const QString &value)
{
    // Setting title to z in a=1&title=x&b=2&title=y gives a=1&title=z&b=2: the first match keeps
    // its place, the second goes.
    bool placed = false;
    for (qsizetype i = 0; i < params.size();) {
        if (params[i].name != name) {
            ++i;
        } else if (!placed) {
            params[i] = Param{name, value, true};
            placed = true;
            ++i;
        } else {
            // i stays where it is, because the next parameter has just moved into this position.
            params.removeAt(i);
        }
    }
    if (!placed)
        params.append(Param{name, value, true});
}

} // namespace

SenderClient::SenderClient(QNetworkAccessManager *http) : _http(http) {}

QUrl SenderClient::requestUrl(const Sender &sender)
{
    QUrl url(sender.url().trimmed());
    QList<Param> params;
    // Split while still encoded: a decoded %26 inside a value would be taken for a separator.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &part : query.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first '=' separates, so k=a=b has the value a=b.
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            params.append(Param{formDecode(part), QString(), false});
        else
            params.append(Param{formDecode(part.left(eq)), formDecode(part.mid(eq + 1)), true});
    }
    // Absent and blank texts count the same: a title or body already in the trigger URL then keeps
    // its value.
    const auto nonEmpty = [](const std::optional<QString> &text) -> std::optional<QString> {
        if (!text || text->trimmed().isEmpty())
            return std::nullopt;
        return text->trimmed();
    };
    if (const auto title = nonEmpty(sender.title()))
        setParam(params, u"title"_s, *title);
    if (const auto body = nonEmpty(sender.body()))
        setParam(params, u"body"_s, *body);

    QStringList parts;
    for (const Param &p : params)
        parts.append(p.hasValue ? formEncode(p.name) + u'=' + formEncode(p.value)
                                : formEncode(p.name));
    // A null string removes the query together with its '?'.
    if (parts.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(parts.join(u'&'), QUrl::StrictMode);
    return url;
}

// The sender is a copy held in the coroutine frame, so the caller's object may go away during the
// wait. Nothing after the wait reads a member of this client.
QCoro::Task<SendResult> SenderClient::ring(Sender sender)
{
    if (const auto problem = Sender::problemWith(sender.url()))
        co_return SendResult(SendOutcome::refused, *problem);

    const QUrl url = requestUrl(sender);
    // The text names only the host, because the trigger URL carries the credential.
    const SendResult unreachable(SendOutcome::unreachable,
                                 u"Could not reach "_s + url.host() + u". Nothing was sent."_s);
    QNetworkRequest request(url);
    // A redirect is the service's answer, not somewhere else to take the credential.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = _http->get(request);
    const ReplyEnd end = co_await awaitReply(reply, kTimeoutMs);
    // The reply no longer exists in this case, so this test must come before any use of it,
    // deleteLater() included.
    if (end == ReplyEnd::gone) // the HTTP client went away under the ring
        co_return unreachable;
    // The deletion waits for the event loop, and nothing below suspends again, so the reads that
    // follow still find the reply.
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The ring went out and the service answered: only its explanation is not read.
    if (end == ReplyEnd::tooLarge && status.isValid())
        co_return _resultFor(status.toInt(), QByteArray());
    // A connection closed halfway (RemoteHostClosedError, 2) ends as unreachable even with a
    // status, while a 404 (ContentNotFoundError, 203) goes on to _resultFor().
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below the content range mean that no complete answer arrived.
    if (end == ReplyEnd::timedOut || !status.isValid() ||
        (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        co_return unreachable;
    co_return _resultFor(status.toInt(), reply->readAll());
}

SendResult SenderClient::_resultFor(int status, const QByteArray &body)
{
    // A body that is not a JSON object, such as the empty one passed for an oversized answer,
    // gives an empty object, and the status alone then decides.
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue error = answer.value(u"error"_s);
    // A blank text explains nothing: the fixed texts say more.
    const bool hasError = error.isString() && !error.toString().trimmed().isEmpty();

    if (status == 200 || status == 201 || status == 202) {
        // A held ring comes with a success status too, so it must be recognised before the count,
        // or it would be reported as sent.
        if (answer.value(u"suppressed"_s) == u"cooldown"_s)
            return {SendOutcome::heldByCooldown,
                    u"Their chime is in its cooldown, so this did not ring. Try again shortly."_s};
        const std::optional<qint64> delivered =
            json::wholeNumber(answer.value(u"delivered"_s), 0, kMaxDelivered);
        if (!delivered)
            return {SendOutcome::rang, u"Sent."_s};
        if (*delivered == 0)
            return {SendOutcome::rang,
                    u"Sent, but none of their devices were listening. They will get it when one "
                    "reconnects."_s,
                    0};
        if (*delivered == 1)
            return {SendOutcome::rang, u"Rang on one of their devices."_s, 1};
        return {SendOutcome::rang, u"Rang on %1 of their devices."_s.arg(*delivered), *delivered};
    }
    if (status == 404)
        return {SendOutcome::revoked,
                u"This trigger no longer exists. Whoever gave it to you has deleted it."_s};
    if (status == 429)
        return {SendOutcome::rateLimited,
                hasError ? u"Too often: "_s + error.toString()
                         : u"Too often. Their trigger sets the limit, not this app."_s};
    // Every other status ends here, redirects included, as they are not followed: a 302 without an
    // error text reads "They refused it (302)."
    return {SendOutcome::refused,
            hasError ? error.toString() : u"They refused it (%1)."_s.arg(status)};
}

} // namespace tallowin
