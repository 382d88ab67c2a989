/*
 * Reads the parts of a stored request and prepares it for the log. formValue() looks up a
 * form-encoded query field, while maskedQuery() and toLogJson() replace credentials with a fixed
 * mark and leave the stored request unchanged. isLoopbackHost() judges a Host header by its text
 * alone, without a name lookup.
 */
#include "hub_request.h"

#include "hub_routes.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Secrets as the log shows them.
const QString kMasked = u"***"_s;

} // namespace

// The first match wins. An absent header and an empty one both give an empty result.
QByteArray HubRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QJsonObject HubRequest::toLogJson() const
{
    QJsonArray list;
    for (const auto &h : headers) {
        QByteArray value = h.second;
        // The scheme stays ("Bearer"), the credential goes.
        if (h.first.compare("authorization", Qt::CaseInsensitive) == 0)
            value = value.left(value.indexOf(' ') + 1) + kMasked.toLatin1();
        list.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(value)});
    }
    // A trigger URL is the token that rings someone.
    const QString &trigger = HubRoutes::triggerPrefix;
    const QString shownPath = path.startsWith(trigger) ? trigger + kMasked : path;
    return QJsonObject{{u"method"_s, method},
                       {u"path"_s, shownPath},
                       {u"query"_s, maskedQuery(rawQuery)},
                       {u"headers"_s, list},
                       {u"body"_s, QString::fromUtf8(body)},
                       {u"tls"_s, tls}};
}

std::optional<QString> HubRequest::formValue(const QString &rawQuery, const QString &name)
{
    // The last pair of a name wins: "a=1&a=2" gives 2. A name without "=" counts as present with
    // an empty value, unlike a missing name.
    std::optional<QString> value;
    for (const QString &pair : rawQuery.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const auto decode = [](QString text) {
            // The plus sign is replaced before percent-decoding, so "%2B" still yields a real
            // plus.
            return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toUtf8());
        };
        if (decode(pair.left(eq < 0 ? pair.size() : eq)) == name)
            value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return value;
}

QString HubRequest::maskedQuery(const QString &rawQuery)
{
    QStringList pairs = rawQuery.split(u'&');
    for (QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq >= 0 && QUrl::fromPercentEncoding(pair.left(eq).toUtf8()) == u"token"_s)
            pair = pair.left(eq + 1) + kMasked;
    }
    return pairs.join(u'&');
}

bool HubRequest::isLoopbackHost(const QByteArray &host)
{
    QByteArray name = host.trimmed();
    QByteArray port;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" splits into
    // "::1" and "8080". A bare "::1" is refused, because nothing stands before its first colon.
    if (name.startsWith('[')) {
        const qsizetype end = name.indexOf(']');
        if (end < 0)
            return false;
        port = name.mid(end + 1);
        name = name.mid(1, end - 1);
        if (!port.isEmpty() && !port.startsWith(':'))
            return false;
        port = port.mid(1);
    } else if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        port = name.mid(colon + 1);
        name = name.left(colon);
    }
    if (name.isEmpty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (name.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    // Other names do not parse as an address, so they end as null and are refused.
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

} // namespace tallowin
