#include "hub_server.h"

#include "hub.h"

#include <QHttpServerResponder>

namespace tallowin {

HubServer::HubServer(Hub *hub, bool tls) : _hub(hub), _tls(tls)
{
    // Without a receiver the server refuses every upgrade.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, hub,
            [this] { _hub->_acceptSockets(this); });
}

bool HubServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    return _hub->_handle(request, responder, _tls);
}

void HubServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // Only refused WebSocket upgrades get here, and their refusal is written already. Returning
    // false for them is what keeps the server from upgrading the connection anyway.
}

} // namespace tallowin
