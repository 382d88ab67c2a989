#pragma once

#include "hub_control.h"

#include <QString>

class QHttpServerRequest;
class QHttpServerResponder;

namespace tallowin {

class Hub;
class HubAccounts;
class HubEventLog;
class HubFaults;
class HubLinks;
struct HubRequest;

// The REST side of the hub: every request of a listener comes here and goes on to the WebSocket
// handshake, the control API, or the device API and trigger URLs (held or scripted when a test
// asks for it).
class HubRoutes {
public:
    // Where trigger URLs live: "<base>/t/<token>".
    static inline const QString triggerPrefix = QStringLiteral("/t/");

    HubRoutes(Hub &hub, HubAccounts &accounts, HubLinks &links, HubFaults &faults,
              HubEventLog &log);

    // False only for a refused WebSocket upgrade.
    bool handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls);
    // Answers a device API or trigger request.
    void answer(const HubRequest &request, QHttpServerResponder &responder);

private:
    void _pair(const HubRequest &request, QHttpServerResponder &responder);
    void _sync(const HubRequest &request, QHttpServerResponder &responder);
    void _trigger(const HubRequest &request, QHttpServerResponder &responder);

    Hub &_hub;
    HubAccounts &_accounts;
    HubLinks &_links;
    HubFaults &_faults;
    HubEventLog &_log;
    HubControl _control;
};

} // namespace tallowin
