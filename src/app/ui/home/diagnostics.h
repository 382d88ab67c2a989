#pragma once

#include "models/link_status.h"
#include "platform/notification_server_info.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace tallowin {

// What "Copy diagnostics" reports: enough to tell why this computer may not ring, nothing that
// would let anyone act as this device or its senders.
struct Diagnostics {
    QString appVersion;
    QString qtVersion;      // the Qt the program runs with
    QString qtBuildVersion; // the Qt it was built against
    QString desktop;        // XDG_CURRENT_DESKTOP
    QString sessionType;    // XDG_SESSION_TYPE
    QString platformName;   // Qt's platform plug-in
    LinkStatus link = LinkStatus::offline();
    QString server;
    bool secretsInKeyring = false;
    // One line per thing that stands in the way of a ring, most serious first.
    QStringList readiness;
    NotificationServerInfo notifications;
    QString preferenceFile;
    QString log;
};

// The report as plain text. Every text in `secrets` that still turns up (inside an error text,
// say) is replaced by "[hidden]".
QString diagnosticsText(const Diagnostics &diagnostics, const QStringList &secrets);

// The texts of the store that must never leave it: the device token and the senders' trigger URLs.
QStringList storedSecrets(const Store &store);

// The server address without what a URL may carry besides it (user, password, query, fragment).
QString shownServer(const QString &baseUrl);

// Where this process's log lines go.
QString logLocation();

// This program's version.
QString appVersion();

// Gathers the report: the environment, the store, and the session's notification server.
QCoro::Task<Diagnostics> collectDiagnostics(Store store, LinkStatus link, QStringList readiness);

} // namespace tallowin
