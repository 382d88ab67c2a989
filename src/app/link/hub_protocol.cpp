#include "link/hub_protocol.h"

#include "core/ordered_json.h"

namespace tallowin {

namespace {

bool keptAsIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

QString formEncode(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (keptAsIs(c)) {
            out.append(QLatin1Char(c));
        } else if (c == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[byte >> 4]));
            out.append(QLatin1Char(hex[byte & 0xF]));
        }
    }
    return out;
}

QString hubSocketAddress(const QString &baseUrl, const QString &token, qint64 cursor)
{
    QString base = baseUrl;
    if (base.startsWith(QStringLiteral("http"), Qt::CaseSensitive))
        base.replace(0, 4, QStringLiteral("ws"));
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
    if (reason)
        members.append({QStringLiteral("reason"), *reason});
    if (atMs)
        members.append({QStringLiteral("at"), *atMs});
    return QString::fromUtf8(json::orderedObjectText(members));
}

} // namespace tallowin
