/*
 * Builds the plain-text report behind "Copy diagnostics". collectDiagnostics() fills a Diagnostics
 * from the environment and the store and, last, asks the session bus about the notification
 * server; diagnosticsText() then turns that into lines and blanks out the secrets it is given.
 * storedSecrets() reads such a list from the store, separately, so the caller has to pass it on.
 * The functions share no state.
 */
#include "ui/home/diagnostics.h"

#include "models/sender.h"

#include <QGuiApplication>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

QString orUnset(const QString &value)
{
    return value.isEmpty() ? u"(not set)"_s : value;
}

} // namespace

QString appVersion()
{
    return QStringLiteral(TALLOWIN_VERSION);
}

QString shownServer(const QString &baseUrl)
{
    // The host test also rejects text that parses but names no server: "example.org" without a
    // scheme is read as a path, so its host is empty.
    const QUrl url(baseUrl);
    if (!url.isValid() || url.host().isEmpty())
        return u"(not a valid address)"_s;
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                              QUrl::StripTrailingSlash);
    if (shown.path() == u"/")
        shown.setPath({});
    return shown.toString();
}

QString logLocation()
{
    // A service manager hands its journal to the program as standard error.
    if (!qEnvironmentVariableIsEmpty("JOURNAL_STREAM"))
        return u"the user journal (journalctl --user -u tallowin)"_s;
    return u"standard error (the terminal or session log that started the program)"_s;
}

QString diagnosticsText(const Diagnostics &d, const QStringList &secrets)
{
    QStringList lines;
    lines << u"Tallowin "_s + d.appVersion;
    lines << u"Qt: "_s + d.qtVersion + u" (built with "_s + d.qtBuildVersion + u')';
    lines << u"Desktop: "_s + orUnset(d.desktop);
    lines << u"Session type: "_s + orUnset(d.sessionType);
    lines << u"Qt platform: "_s + orUnset(d.platformName);
    // The delay appears only when a retry is pending: a value of 5 adds ", retrying in 5s" after
    // the state.
    lines << u"Link: "_s + d.link.state() +
                 (d.link.retryIn()
                      ? u", retrying in "_s + QString::number(*d.link.retryIn()) + u"s"_s
                      : QString());
    lines << u"Last error: "_s + d.link.error().value_or(u"none"_s);
    lines << u"Events seen: "_s + QString::number(d.link.cursor());
    lines << u"Server: "_s + d.server;
    lines << u"Secrets kept in: "_s +
                 (d.secretsInKeyring ? u"the system keyring"_s : u"the preference file"_s);
    if (d.readiness.isEmpty()) {
        lines << u"Readiness: nothing reported"_s;
    } else {
        lines << u"Readiness:"_s;
        for (const QString &row : d.readiness)
            lines << u"  - "_s + row;
    }
    const NotificationServerInfo &n = d.notifications;
    // "none" needs both an empty name and an error. A server that gave its name and also an error
    // keeps its details, and the error gets a line of its own below.
    if (n.name.isEmpty() && !n.error.isEmpty()) {
        lines << u"Notification server: none ("_s + n.error + u')';
    } else {
        lines << u"Notification server: "_s + n.name + u' ' + n.version + u" ("_s + n.vendor +
                     u", protocol "_s + n.specVersion + u')';
        lines << u"Capabilities: "_s +
                     (n.capabilities.isEmpty() ? u"none"_s : n.capabilities.join(u", "_s));
        if (!n.error.isEmpty())
            lines << u"Notification server error: "_s + n.error;
    }
    lines << u"Preference file: "_s + d.preferenceFile;
    lines << u"Log: "_s + d.log;
    QString text = lines.join(u'\n') + u'\n';
    // Runs on the finished text, so a secret is caught whichever field carried it, including error
    // texts and readiness rows.
    for (const QString &secret : secrets) {
        // Replacing an empty string would insert "[hidden]" between all the characters.
        if (!secret.isEmpty())
            text.replace(secret, u"[hidden]"_s);
    }
    return text;
}

QStringList storedSecrets(const Store &store)
{
    QStringList secrets;
    if (const std::optional<QString> token = store.deviceToken())
        secrets << *token;
    for (const Sender &sender : store.senders())
        secrets << sender.url();
    return secrets;
}

// The parameters are taken by value because the coroutine suspends: its frame keeps them alive
// even if the caller's objects are gone by then.
QCoro::Task<Diagnostics> collectDiagnostics(Store store, LinkStatus link, QStringList readiness)
{
    Diagnostics d;
    d.appVersion = appVersion();
    d.qtVersion = QString::fromLatin1(qVersion());
    d.qtBuildVersion = QStringLiteral(QT_VERSION_STR);
    d.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    d.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    d.platformName = QGuiApplication::platformName();
    d.link = std::move(link);
    d.server = shownServer(store.baseUrl());
    d.secretsInKeyring = store.secretsInSecretStore();
    d.readiness = std::move(readiness);
    d.preferenceFile = store.location();
    d.log = logLocation();
    // The only suspension point. Everything above is read in one go before it, so the link and
    // store values belong to the moment of the call, not to that of the bus reply.
    d.notifications = co_await queryNotificationServer(QDBusConnection::sessionBus());
    co_return d;
}

} // namespace tallowin
