/*
 * Gives tests one object to drive and hands most calls on to the part that does the work. What it
 * keeps for itself is the listeners with their ports, the time source, and the few steps that join
 * two parts, such as revoking a device or answering held requests. Requests and sockets from
 * either listener end up in the same routes and links, so it makes no difference to the shared
 * state which one a client used. Start a listener before asking for a URL, because the port is
 * known only then.
 */
#include "hub.h"

#include "hub_event_log.h"
#include "hub_faults.h"
#include "hub_links.h"
#include "hub_routes.h"
#include "hub_server.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketProtocol>

#include <utility>

namespace tallowin {

using namespace Qt::StringLiterals;

// Members are built in the order the class declares them, not the order written here. The links
// need the accounts, faults and log, and the routes need the links as well, so that declaration
// order must be kept. The log gets the hub while the other parts do not exist yet, so its
// constructor must not reach for them.
Hub::Hub(QObject *parent)
    : QObject(parent), _nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }),
      _log(std::make_unique<HubEventLog>(*this)), _accounts(std::make_unique<HubAccounts>()),
      _faults(std::make_unique<HubFaults>()),
      _links(std::make_unique<HubLinks>(*this, *_accounts, *_faults, *_log)),
      _routes(std::make_unique<HubRoutes>(*this, *_accounts, *_links, *_faults, *_log))
{
    // Makes the type known by name at run time, for connections or spies that carry a request as a
    // stored argument.
    qRegisterMetaType<tallowin::HubRequest>();
}

// The members go in reverse order: the links and their sockets first, whose signals call back into
// the rest.
Hub::~Hub() = default;

// A second call destroys the earlier plain server before the new one binds. A port of 0 from the
// server counts as failure.
bool Hub::listen(quint16 port, const QHostAddress &address)
{
    _plain = std::make_unique<HubServer>(this, false);
    _port = _plain->listen(address, port);
    return _port != 0;
}

bool Hub::listenTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port,
                    const QHostAddress &address)
{
    _tls = std::make_unique<HubServer>(this, true);
    // The certificate and key have to be in place before listening, so that the first connection
    // can already be encrypted.
    _tls->sslSetup(certificate, key);
    _tlsPort = _tls->listen(address, port);
    return _tlsPort != 0;
}

QString Hub::baseUrl() const
{
    // Before a successful listen() the port here is 0, and the URL leads nowhere.
    return u"http://127.0.0.1:%1"_s.arg(_port);
}

QString Hub::tlsBaseUrl() const
{
    return u"https://localhost:%1"_s.arg(_tlsPort);
}

// The server is made on the first call; later calls return the same port.
quint16 Hub::silentPort()
{
    if (!_silent) {
        _silent = std::make_unique<QTcpServer>();
        // Accepted sockets stay open, unread and unanswered, parented to the server.
        connect(_silent.get(), &QTcpServer::newConnection, this, [this] {
            // Taking each socket off the queue matters: QTcpServer stops accepting once its limit
            // of pending connections is reached, and later clients would then not get connected.
            while (QTcpSocket *socket = _silent->nextPendingConnection())
                Q_UNUSED(socket);
        });
        _silent->listen(QHostAddress::LocalHost, 0);
    }
    return _silent->serverPort();
}

void Hub::setTimeSource(std::function<qint64()> nowMs)
{
    // Must not be empty, as nowMs() calls it without a check.
    _nowMs = std::move(nowMs);
}

// ---- accounts ----

QString Hub::createPairingCode(const QString &owner, const QString &code)
{
    return _accounts->createPairingCode(owner, code);
}

Hub::Device Hub::addDevice(const QString &name, const QString &owner, const QString &token)
{
    return _accounts->addDevice(name, owner, token);
}

void Hub::revokeDevice(const QString &deviceId)
{
    // Pass a real id: closeConnections() takes an empty one to mean all devices, while
    // removeDevice() would match none.
    closeConnections(deviceId, QWebSocketProtocol::CloseCodePolicyViolated);
    _accounts->removeDevice(deviceId);
}

void Hub::renameDevice(const QString &deviceId, const QString &name)
{
    // An unknown id is ignored.
    if (Device *d = _accounts->device(deviceId))
        d->name = name;
}

const Hub::Device *Hub::device(const QString &deviceId) const
{
    // A unique_ptr does not pass on constness, so without as_const this const method would pick
    // the overload that returns a modifiable device.
    return std::as_const(*_accounts).device(deviceId);
}

const Hub::Device *Hub::deviceByToken(const QString &token) const
{
    return _accounts->deviceByToken(token);
}

QList<Hub::Device> Hub::devices() const
{
    return _accounts->devices();
}

void Hub::defineChime(const QJsonObject &chime, const QString &owner)
{
    _accounts->defineChime(chime, owner);
}

void Hub::setChimes(const QJsonArray &chimes, const QString &owner)
{
    _accounts->setChimes(chimes, owner);
}

QJsonArray Hub::chimes(const QString &owner) const
{
    return _accounts->chimes(owner);
}

QString Hub::createTrigger(const QString &owner, const QString &name, const QString &chime,
                           const QString &token)
{
    return _accounts->createTrigger(owner, name, chime, token);
}

QString Hub::triggerUrl(const QString &token) const
{
    // Depends on the listeners present at the time of the call, so create them before handing out
    // the URL.
    return (_tls ? tlsBaseUrl() : baseUrl()) + HubRoutes::triggerPrefix + token;
}

void Hub::deleteTrigger(const QString &token)
{
    _accounts->deleteTrigger(token);
}

void Hub::setCooldownMs(qint64 ms)
{
    _accounts->setCooldownMs(ms);
}

void Hub::setRateLimit(int count, qint64 windowMs)
{
    _accounts->setRateLimit(count, windowMs);
}

// ---- the hub stream ----

QJsonObject Hub::ring(const QString &deviceId, const QJsonObject &fields)
{
    return _links->ring(deviceId, fields);
}

void Hub::sendAnswered(const QString &deviceId, const QString &alertId)
{
    _links->sendAnswered(deviceId, alertId);
}

void Hub::sendRaw(const QString &deviceId, const QString &text)
{
    _links->sendRaw(deviceId, text);
}

bool Hub::isConnected(const QString &deviceId) const
{
    // A device may hold several connections at once; it counts as connected until the last has
    // gone.
    return connectionCount(deviceId) > 0;
}

int Hub::connectionCount(const QString &deviceId) const
{
    return _links->connectionCount(deviceId);
}

void Hub::closeConnections(const QString &deviceId, int closeCode)
{
    _links->closeConnections(deviceId, closeCode);
}

void Hub::abortConnections(const QString &deviceId)
{
    _links->abortConnections(deviceId);
}

void Hub::setBacklogLimit(int frames)
{
    _links->setBacklogLimit(frames);
}

void Hub::setRelayAcknowledgements(bool enabled)
{
    _links->setRelayAcknowledgements(enabled);
}

void Hub::_acceptSockets(HubServer *server)
{
    _links->accept(server);
}

// ---- faults ----

void Hub::setRefuseConnections(int httpStatus)
{
    _faults->setRefuseStatus(httpStatus);
}

void Hub::setPongs(bool enabled)
{
    _faults->setPongs(enabled);
}

void Hub::setHelloOverride(std::optional<QJsonObject> frame)
{
    _faults->setHelloOverride(std::move(frame));
}

void Hub::setHoldReplies(bool hold)
{
    _faults->setHoldReplies(hold);
}

int Hub::heldReplies() const
{
    return _faults->heldCount();
}

// Each answer is worked out now from the stored request, so a change made while it was held, such
// as a new chime, can show in it. Requests whose client has left are dropped without an answer.
void Hub::releaseHeldReplies()
{
    for (auto &h : _faults->takeHeld()) {
        // A client that gave up has closed its socket, and the server may have deleted it.
        if (h->socket && h->socket->state() == QAbstractSocket::ConnectedState)
            _routes->answer(h->request, h->responder);
    }
}

void Hub::scriptReply(const QString &path, int status, const QByteArray &body,
                      const QByteArray &contentType, int times,
                      const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    // The braces fill the struct by position, so the order here must match its fields.
    _faults->script(path, HubFaults::Scripted{status, body, contentType, times, extraHeaders});
}

// ---- REST ----

bool Hub::_handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls)
{
    return _routes->handle(request, responder, tls);
}

// ---- the event log ----

QList<QJsonObject> Hub::eventLog() const
{
    // Returned by value, so a caller can keep and walk the list while the hub goes on logging.
    return _log->entries();
}

QList<HubRequest> Hub::requests() const
{
    return _log->requests();
}

QList<QJsonObject> Hub::receipts(const QString &deviceId) const
{
    return _log->receipts(deviceId);
}

QList<QJsonObject> Hub::framesIn(const QString &deviceId) const
{
    return _log->framesIn(deviceId);
}

void Hub::setLogLimit(int entries)
{
    _log->setLimit(entries);
}

qint64 Hub::eventLogFirstIndex() const
{
    // Lets a polling reader notice a gap: if this is higher than the index it expected next, the
    // entries between were dropped.
    return _log->firstIndex();
}

void Hub::clearLog()
{
    _log->clear();
}

} // namespace tallowin
