/*
 * Builds the hub link's socket address and outgoing text frames purely from the arguments; opening
 * the socket and sending are left to the caller.
 */
#include "link/hub_protocol.h"

#include "core/form_encoding.h"
#include "core/ordered_json.h"

namespace tallowin {

QString hubSocketAddress(const QString &baseUrl, const QString &token, qint64 cursor)
{
    QString base = baseUrl;
    if (base.startsWith(QStringLiteral("http"), Qt::CaseSensitive))
        base.replace(0, 4, QStringLiteral("ws"));
    // The path brings its own slash, so a base ending in one would yield "//v1".
    return base + QStringLiteral("/v1/device/ws?token=") + formEncode(token) +
           QStringLiteral("&since=") + QString::number(cursor);
}

QUrl hubSocketUrl(const QString &baseUrl, const QString &token, qint64 cursor)
{
    // Strict parsing keeps the query exactly as encoded above.
    return QUrl(hubSocketAddress(baseUrl, token, cursor), QUrl::StrictMode);
}

QString pingFrame()
{
    return QStringLiteral(R"({"t":"ping"})");
}

QString receiptFrame(const QString &id, const QString &outcome, std::optional<qint64> atMs,
                     const std::optional<QString> &reason)
{
    QList<json::Member> members{{QStringLiteral("t"), QStringLiteral("ack")},
                                {QStringLiteral("id"), id},
                                {QStringLiteral("outcome"), outcome}};
    // An absent optional omits its key instead of writing null; a present but empty reason is
    // still written.
    if (reason)
        members.append({QStringLiteral("reason"), *reason});
    if (atMs)
        members.append({QStringLiteral("at"), *atMs});
    return QString::fromUtf8(json::orderedObjectText(members));
}

} // namespace tallowin
