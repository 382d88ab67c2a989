#include "hub_server.h"

#include "hub.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>

namespace tallowin {

void writeReply(QHttpServerResponder &responder, int status, const QByteArray &body,
                const QByteArray &contentType, const QList<QPair<QByteArray, QByteArray>> &extra)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    if (!contentType.isEmpty())
        responder.writeHeader("content-type", contentType);
    responder.writeHeader("content-length", QByteArray::number(body.size()));
    for (const auto &header : extra)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(body);
}

void writeJson(QHttpServerResponder &responder, int status, const QJsonObject &object)
{
    writeReply(responder, status, QJsonDocument(object).toJson(QJsonDocument::Compact),
               "application/json", {});
}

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
