#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QWebSocket;

namespace tallowin {

class Hub;
class HubAccounts;
class HubEventLog;
class HubFaults;
class HubServer;

// The devices' live WebSocket links: the handshake, the greeting and the replay of what a device
// missed, ring frames with each device's backlog, pings and receipts.
class HubLinks {
public:
    HubLinks(Hub &hub, HubAccounts &accounts, const HubFaults &faults, HubEventLog &log);
    ~HubLinks();

    // A ring frame: `fields` merged over the defaults {t, id, seq, at}; kept in the device's
    // backlog and sent to its live links.
    QJsonObject ring(const QString &deviceId, const QJsonObject &fields);
    void sendAnswered(const QString &deviceId, const QString &alertId);
    void sendRaw(const QString &deviceId, const QString &text);
    int connectionCount(const QString &deviceId) const;
    void closeConnections(const QString &deviceId, int closeCode);
    void abortConnections(const QString &deviceId);
    void setBacklogLimit(int frames) { _backlogLimit = frames; }
    void setRelayAcknowledgements(bool enabled) { _relayAcks = enabled; }

    // Accepts (true) or refuses the WebSocket handshake of the request.
    bool upgrade(const QHttpServerRequest &request, QHttpServerResponder &responder);
    // Takes the server's upgraded sockets on as links.
    void accept(HubServer *server);

private:
    struct Link;

    void _onText(Link *link, const QString &text);
    void _onGone(Link *link);
    void _send(Link *link, const QJsonObject &frame);

    Hub &_hub;
    HubAccounts &_accounts;
    const HubFaults &_faults;
    HubEventLog &_log;
    std::vector<std::unique_ptr<Link>> _links;
    QHash<QByteArray, QString>
        _acceptedKeys; // handshake key -> device id, until the socket arrives
    int _backlogLimit = 500;
    bool _relayAcks = true;
};

} // namespace tallowin
