#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>

class QHttpServerResponder;
class QJsonObject;

namespace tallowin {

class Hub;

// One listener of the hub (plain or TLS). Every request goes to the hub's own dispatch, so a
// handler may answer later (held replies) or not at all (WebSocket upgrades).
class HubServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    HubServer(Hub *hub, bool tls);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Hub *_hub;
    bool _tls;
};

// One whole answer: status line, content type and length, extra headers, body.
void writeReply(QHttpServerResponder &responder, int status, const QByteArray &body,
                const QByteArray &contentType, const QList<QPair<QByteArray, QByteArray>> &extra);
void writeJson(QHttpServerResponder &responder, int status, const QJsonObject &object);

} // namespace tallowin
