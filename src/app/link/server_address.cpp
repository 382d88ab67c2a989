/*
 * Decides whether a typed server address may be used and completes it with a scheme. check()
 * settles the scheme first, then parses strictly, and applies the plain http rule last because
 * that needs the parsed host. Each result fills exactly one of its two strings, address or
 * problem, and isAcceptable() relies on that.
 */
#include "link/server_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// "name:" in front, where what follows the colon is not a port number ("localhost:8787" is a host
// and a port, "mailto:x" a scheme).
qsizetype schemeLength(const QString &text)
{
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"_s);
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.capturedLength() - 1 : 0;
}

} // namespace

ServerAddress::ServerAddress(QString url, QString problem)
    : _url(std::move(url)), _problem(std::move(problem))
{}

ServerAddress ServerAddress::check(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return {{}, u"Enter the server address."_s};
    const qsizetype length = schemeLength(text);
    const QString scheme = length == 0 ? u"https"_s : text.left(length).toLower();
    if (scheme != u"https"_s && scheme != u"http"_s)
        return {{}, u"Use an https:// address."_s};
    const QString address = length == 0 ? scheme + u"://"_s + text : scheme + text.mid(length);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {{}, u"That does not look like a server address."_s};
    if (scheme == u"http"_s && !isLoopbackHost(url.host())) {
        return {{},
                u"Use an https:// address. Over http:// the pairing code and this device's key "
                u"would cross the network unencrypted."_s};
    }
    return {address, {}};
}

bool ServerAddress::isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // setAddress() takes literal addresses only and looks nothing up, so localhost is the one name
    // that passes.
    return address.setAddress(host) && address.isLoopback();
}

} // namespace tallowin
