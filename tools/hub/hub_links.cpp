/*
 * Carries a device's link through its whole life. upgrade() checks the token and files the
 * handshake key under the device id; accept() finds the device by that key, then greets it and
 * replays its backlog. From then on the socket's signals drive _onText() and _onGone(). ring()
 * stores a frame before sending it, so a device that was offline can ask for it later with
 * `since`. Sends and signals can run slots that change links or devices, which is why ids are
 * copied and devices looked up again.
 */
#include "hub_links.h"

#include "hub.h"
#include "hub_accounts.h"
#include "hub_event_log.h"
#include "hub_faults.h"
#include "hub_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

namespace tallowin {

using namespace Qt::StringLiterals;

// Each link lives on the heap behind a unique_ptr, so the raw pointer held by the signal handlers
// stays valid while _links grows or loses other links.
struct HubLinks::Link {
    std::unique_ptr<QWebSocket> socket;
    QString deviceId;
    QString query;
};

HubLinks::HubLinks(Hub &hub, HubAccounts &accounts, const HubFaults &faults, HubEventLog &log)
    : _hub(hub), _accounts(accounts), _faults(faults), _log(log)
{}

HubLinks::~HubLinks()
{
    // The sockets' signals call back into the hub's state: cut them before the sockets go.
    for (auto &link : _links)
        link->socket->disconnect(&_hub);
    _links.clear();
}

QJsonObject HubLinks::ring(const QString &deviceId, const QJsonObject &fields)
{
    HubDevice *device = _accounts.device(deviceId);
    if (!device)
        return {};
    QJsonObject frame{{u"t"_s, u"ring"_s},
                      {u"id"_s, _accounts.newId(u"al_"_s)},
                      {u"seq"_s, device->seq + 1},
                      {u"at"_s, _hub.nowMs()}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        frame.insert(it.key(), it.value());
    // A frame whose seq was overridden with a number moves the stream there.
    const QJsonValue seq = frame.value(u"seq"_s);
    // The maximum keeps the stream from running backwards. At 7, a plain ring gives 8, an override
    // of 20 gives 20, and an override of 3 leaves 7 although the frame itself says 3. An override
    // that is not a number still advances the stream to 8.
    device->seq = seq.isDouble() ? qMax(device->seq, qint64(seq.toDouble())) : device->seq + 1;
    device->backlog.append(frame);
    // With a limit of 0 or less even the new frame is dropped from the backlog, yet it still goes
    // to the live links below.
    while (device->backlog.size() > qMax(0, _backlogLimit))
        device->backlog.removeFirst();
    for (auto &link : _links) {
        if (link->deviceId == deviceId)
            _send(link.get(), frame);
    }
    return frame;
}

void HubLinks::sendAnswered(const QString &deviceId, const QString &alertId)
{
    for (auto &link : _links) {
        if (link->deviceId == deviceId)
            _send(link.get(), QJsonObject{{u"t"_s, u"answered"_s}, {u"id"_s, alertId}});
    }
}

// The text goes out unparsed, so malformed frames can be sent too. It is logged once per link, but
// it does not enter the backlog or raise frameSent.
void HubLinks::sendRaw(const QString &deviceId, const QString &text)
{
    for (auto &link : _links) {
        if (link->deviceId == deviceId) {
            link->socket->sendTextMessage(text);
            _log.add({{u"kind"_s, u"sent"_s}, {u"device"_s, deviceId}, {u"text"_s, text}});
        }
    }
}

// Counts links, not devices: a device connected twice adds 2.
int HubLinks::connectionCount(const QString &deviceId) const
{
    int n = 0;
    for (const auto &link : _links) {
        if (deviceId.isEmpty() || link->deviceId == deviceId)
            ++n;
    }
    return n;
}

void HubLinks::closeConnections(const QString &deviceId, int closeCode)
{
    // close() can emit disconnected at once, which removes the link from _links: pick the sockets
    // first, then close them.
    std::vector<QPointer<QWebSocket>> sockets;
    for (auto &link : _links) {
        if (deviceId.isEmpty() || link->deviceId == deviceId)
            sockets.emplace_back(link->socket.get());
    }
    // A QPointer turns null if its socket is deleted while the others are being closed.
    for (const QPointer<QWebSocket> &socket : sockets) {
        if (socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
}

void HubLinks::abortConnections(const QString &deviceId)
{
    std::vector<QWebSocket *> sockets;
    for (auto &link : _links) {
        if (deviceId.isEmpty() || link->deviceId == deviceId)
            sockets.push_back(link->socket.get());
    }
    // abort() emits disconnected synchronously, which removes the link.
    for (QWebSocket *socket : sockets)
        socket->abort();
}

// The frame is logged and announced after it was handed to the socket, once for each link it goes
// to.
void HubLinks::_send(Link *link, const QJsonObject &frame)
{
    link->socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    _log.add({{u"kind"_s, u"sent"_s}, {u"device"_s, link->deviceId}, {u"frame"_s, frame}});
    Q_EMIT _hub.frameSent(link->deviceId, frame);
}

bool HubLinks::upgrade(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    // The query stays encoded so that an escaped "&" inside a value is not taken for a separator
    // when formValue() splits it.
    const QString rawQuery = request.url().query(QUrl::FullyEncoded);
    // The token is form-encoded: a plus sign stands for a space.
    const HubDevice *device =
        _accounts.deviceByToken(HubRequest::formValue(rawQuery, u"token"_s).value_or(QString()));
    // A refusal status set for a test wins over the token check: with 503 set, a known device gets
    // 503 as well. With 0 set, only an unknown token is refused, with 401.
    int status = _faults.refuseStatus();
    if (status == 0 && !device)
        status = 401;
    if (status != 0) {
        _log.add({{u"kind"_s, u"refused"_s},
                  {u"query"_s, HubRequest::maskedQuery(rawQuery)},
                  {u"status"_s, status}});
        Q_EMIT _hub.connectionRefused(rawQuery, status);
        writeJson(responder, status,
                  {{u"message"_s,
                    status == 401 ? u"Unknown device token."_s : u"Connection refused."_s}});
        return false; // not handled: the server then leaves the connection alone
    }
    // The socket itself arrives through newWebSocketConnection right after this returns.
    _acceptedKeys.insert(request.value("sec-websocket-key"), device->id);
    return true;
}

void HubLinks::accept(HubServer *server)
{
    while (server->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = server->nextPendingWebSocketConnection();
        const QByteArray key = socket->request().rawHeader("Sec-WebSocket-Key");
        // take() removes the key, so one handshake entry serves one socket.
        const QString deviceId = _acceptedKeys.take(key);
        const HubDevice *device = _accounts.device(deviceId);
        if (!device) {
            // Revoked between the handshake and now.
            socket->abort();
            continue;
        }
        auto link = std::make_unique<Link>();
        link->deviceId = deviceId;
        link->query = socket->requestUrl().query(QUrl::FullyEncoded);
        link->socket = std::move(socket);
        Link *raw = link.get();
        // The hub is the context object of both connections, which lets the destructor and
        // _onGone() cut them with disconnect(&_hub).
        QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived, &_hub,
                         [this, raw](const QString &text) { _onText(raw, text); });
        QObject::connect(raw->socket.get(), &QWebSocket::disconnected, &_hub,
                         [this, raw] { _onGone(raw); });
        // Stored before the connect signal goes out, so that connectionCount() and _onGone() can
        // find the link if a slot asks for it or drops it.
        _links.push_back(std::move(link));

        bool ok = false;
        // A missing or malformed number leaves ok false, and then nothing is replayed.
        const qint64 since =
            HubRequest::formValue(raw->query, u"since"_s).value_or(QString()).toLongLong(&ok);
        _log.add({{u"kind"_s, u"connect"_s},
                  {u"device"_s, deviceId},
                  {u"query"_s, HubRequest::maskedQuery(raw->query)}});
        Q_EMIT _hub.deviceConnected(deviceId, raw->query);
        // The device may have been dropped by a slot of the signal above.
        const HubDevice *still = _accounts.device(deviceId);
        if (!still || !connectionCount(deviceId))
            continue;
        // The cursor is the last sequence number handed out, which tells the device how far the
        // stream has come before any replay arrives.
        const QJsonObject hello = _faults.helloOverride().value_or(
            QJsonObject{{u"t"_s, u"hello"_s}, {u"cursor"_s, still->seq}});
        if (!hello.isEmpty())
            _send(raw, hello);
        // Each frame is a copy, so the replay mark does not get into the backlog. With frames 5, 6
        // and 7 kept and since=5, the device gets 6 and 7. A frame whose seq is not a number is
        // not replayed.
        for (QJsonObject frame : still->backlog) {
            const QJsonValue seq = frame.value(u"seq"_s);
            if (ok && seq.isDouble() && qint64(seq.toDouble()) > since) {
                frame.insert(u"replay"_s, true);
                _send(raw, frame);
            }
        }
    }
}

void HubLinks::_onText(Link *link, const QString &text)
{
    // Text that is not a JSON object gives an empty frame: it is still logged and announced, but
    // matches neither branch below.
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    _log.add({{u"kind"_s, u"frame"_s}, {u"device"_s, link->deviceId}, {u"text"_s, text}});
    Q_EMIT _hub.frameReceived(link->deviceId, frame);
    const QString t = frame.value(u"t"_s).toString();
    if (t == u"ping"_s && _faults.pongs()) {
        _send(link, {{u"t"_s, u"pong"_s}});
    } else if (t == u"ack"_s) {
        // Copied because a slot of receiptReceived may drop the link; from here on only the id is
        // used, and the device is looked up after the signal.
        const QString deviceId = link->deviceId;
        _log.add({{u"kind"_s, u"receipt"_s}, {u"device"_s, deviceId}, {u"frame"_s, frame}});
        Q_EMIT _hub.receiptReceived(deviceId, frame);
        const HubDevice *from = _accounts.device(deviceId);
        if (_relayAcks && from && frame.value(u"outcome"_s) == u"acknowledged"_s) {
            const QString owner = from->owner;
            const QString alertId = frame.value(u"id"_s).toString();
            // devices() returns a copy of the list, so slots run by the sends cannot disturb this
            // loop. If one of an owner's three devices acknowledges, the other two are told.
            for (const HubDevice &other : _accounts.devices()) {
                if (other.owner == owner && other.id != deviceId)
                    sendAnswered(other.id, alertId);
            }
        }
    }
}

void HubLinks::_onGone(Link *link)
{
    auto it = std::find_if(_links.begin(), _links.end(),
                           [link](const auto &l) { return l.get() == link; });
    if (it == _links.end())
        return;
    // Ownership moves out first, so the link survives the erase and can still be read below.
    std::unique_ptr<Link> gone = std::move(*it);
    _links.erase(it);
    gone->socket->disconnect(&_hub);
    const QString deviceId = gone->deviceId;
    // How the device closed the link (1000 for a clean stop).
    const int closeCode = int(gone->socket->closeCode());
    // The socket is inside its own signal: delete it later.
    gone->socket.release()->deleteLater();
    _log.add({{u"kind"_s, u"disconnect"_s}, {u"device"_s, deviceId}, {u"code"_s, closeCode}});
    // Announced last, when the link no longer counts in connectionCount().
    Q_EMIT _hub.deviceDisconnected(deviceId);
}

} // namespace tallowin
