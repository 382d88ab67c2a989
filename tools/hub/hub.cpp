#include "hub.h"

#include "hub_server.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

const QString kPairPath = u"/v1/device/pair"_s;
const QString kSyncPath = u"/v1/device/sync"_s;
const QString kWsPath = u"/v1/device/ws"_s;
const QString kTriggerPrefix = u"/t/"_s;

QString randomToken(int bytes)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < bytes; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    return text;
}

// The value of a form-encoded query parameter (a plus sign is a space); the last one wins.
std::optional<QString> formValue(const QString &rawQuery, const QString &name)
{
    std::optional<QString> value;
    for (const QString &pair : rawQuery.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const auto decode = [](QString text) {
            return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toUtf8());
        };
        if (decode(pair.left(eq < 0 ? pair.size() : eq)) == name)
            value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return value;
}

// Secrets as the log shows them.
const QString kMasked = u"***"_s;

// A query with the value of every `token` parameter masked.
QString maskedQuery(const QString &rawQuery)
{
    QStringList pairs = rawQuery.split(u'&');
    for (QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq >= 0 && QUrl::fromPercentEncoding(pair.left(eq).toUtf8()) == u"token"_s)
            pair = pair.left(eq + 1) + kMasked;
    }
    return pairs.join(u'&');
}

// Whether a Host header names this computer's loopback: localhost, 127.x.x.x or [::1], with or
// without a port. A page that reaches the hub by rebinding its own name to 127.0.0.1 sends that
// name instead.
bool isLoopbackHost(const QByteArray &host)
{
    QByteArray name = host.trimmed();
    QByteArray port;
    if (name.startsWith('[')) {
        const qsizetype end = name.indexOf(']');
        if (end < 0)
            return false;
        port = name.mid(end + 1);
        name = name.mid(1, end - 1);
        if (!port.isEmpty() && !port.startsWith(':'))
            return false;
        port = port.mid(1);
    } else if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        port = name.mid(colon + 1);
        name = name.left(colon);
    }
    if (name.isEmpty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (name.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

} // namespace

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

QByteArray HubRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QJsonObject HubRequest::toLogJson() const
{
    QJsonArray list;
    for (const auto &h : headers) {
        QByteArray value = h.second;
        // The scheme stays ("Bearer"), the credential goes.
        if (h.first.compare("authorization", Qt::CaseInsensitive) == 0)
            value = value.left(value.indexOf(' ') + 1) + kMasked.toLatin1();
        list.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(value)});
    }
    // A trigger URL is the token that rings someone.
    const QString shownPath = path.startsWith(kTriggerPrefix) ? kTriggerPrefix + kMasked : path;
    return QJsonObject{{u"method"_s, method},
                       {u"path"_s, shownPath},
                       {u"query"_s, maskedQuery(rawQuery)},
                       {u"headers"_s, list},
                       {u"body"_s, QString::fromUtf8(body)},
                       {u"tls"_s, tls}};
}

struct Hub::Link {
    std::unique_ptr<QWebSocket> socket;
    QString deviceId;
    QString query;
};

struct Hub::Held {
    HubRequest request;
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
};

Hub::Hub(QObject *parent)
    : QObject(parent), _nowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    qRegisterMetaType<tallowin::HubRequest>();
}

Hub::~Hub()
{
    // Sockets first: their signals call back into the state below.
    for (auto &link : _links)
        link->socket->disconnect(this);
    _links.clear();
    _held.clear();
}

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
    _tls->sslSetup(certificate, key);
    _tlsPort = _tls->listen(address, port);
    return _tlsPort != 0;
}

QString Hub::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(_port);
}

QString Hub::tlsBaseUrl() const
{
    return u"https://localhost:%1"_s.arg(_tlsPort);
}

quint16 Hub::silentPort()
{
    if (!_silent) {
        _silent = std::make_unique<QTcpServer>();
        // Accepted sockets stay open, unread and unanswered, parented to the server.
        connect(_silent.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _silent->nextPendingConnection())
                Q_UNUSED(socket);
        });
        _silent->listen(QHostAddress::LocalHost, 0);
    }
    return _silent->serverPort();
}

void Hub::setTimeSource(std::function<qint64()> nowMs)
{
    _nowMs = std::move(nowMs);
}

QString Hub::_newId(const QString &prefix)
{
    return prefix + QString::number(++_counter);
}

QString Hub::createPairingCode(const QString &owner, const QString &code)
{
    QString value = code;
    while (value.isEmpty() || (code.isEmpty() && _codes.contains(value)))
        value = QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
    _codes.insert(value, owner);
    return value;
}

Hub::Device Hub::addDevice(const QString &name, const QString &owner, const QString &token)
{
    Device device;
    device.id = _newId(u"dev_"_s);
    device.name = name;
    device.owner = owner;
    device.token = token.isEmpty() ? u"tok_"_s + randomToken(32) : token;
    device.platform = u"unknown"_s;
    _devices.append(device);
    return _devices.last();
}

void Hub::revokeDevice(const QString &deviceId)
{
    closeConnections(deviceId, QWebSocketProtocol::CloseCodePolicyViolated);
    _devices.removeIf([&](const Device &d) { return d.id == deviceId; });
}

void Hub::renameDevice(const QString &deviceId, const QString &name)
{
    if (Device *d = _device(deviceId))
        d->name = name;
}

Hub::Device *Hub::_device(const QString &deviceId)
{
    for (Device &d : _devices) {
        if (d.id == deviceId)
            return &d;
    }
    return nullptr;
}

const Hub::Device *Hub::device(const QString &deviceId) const
{
    for (const Device &d : _devices) {
        if (d.id == deviceId)
            return &d;
    }
    return nullptr;
}

const Hub::Device *Hub::deviceByToken(const QString &token) const
{
    if (token.isEmpty())
        return nullptr;
    for (const Device &d : _devices) {
        if (d.token == token)
            return &d;
    }
    return nullptr;
}

QList<Hub::Device> Hub::devices() const
{
    return _devices;
}

void Hub::defineChime(const QJsonObject &chime, const QString &owner)
{
    QJsonArray &list = _chimes[owner];
    const QJsonValue slug = chime.value(u"slug"_s);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value(u"slug"_s) == slug) {
            list.replace(i, chime);
            return;
        }
    }
    list.append(chime);
}

void Hub::setChimes(const QJsonArray &chimes, const QString &owner)
{
    _chimes.insert(owner, chimes);
}

QJsonArray Hub::chimes(const QString &owner) const
{
    return _chimes.value(owner);
}

QString Hub::createTrigger(const QString &owner, const QString &name, const QString &chime,
                           const QString &token)
{
    Trigger trigger;
    trigger.token = token.isEmpty() ? u"trg_"_s + randomToken(24) : token;
    trigger.owner = owner;
    trigger.name = name.isEmpty() ? u"Trigger"_s : name;
    trigger.chime = chime.isEmpty() ? u"default"_s : chime;
    _triggers.insert(trigger.token, trigger);
    return trigger.token;
}

QString Hub::triggerUrl(const QString &token) const
{
    return (_tls ? tlsBaseUrl() : baseUrl()) + kTriggerPrefix + token;
}

void Hub::deleteTrigger(const QString &token)
{
    _triggers.remove(token);
}

void Hub::setRateLimit(int count, qint64 windowMs)
{
    _rateCount = count;
    _rateWindowMs = windowMs;
}

// ---- the hub stream ----

QJsonObject Hub::ring(const QString &deviceId, const QJsonObject &fields)
{
    Device *device = _device(deviceId);
    if (!device)
        return {};
    QJsonObject frame{{u"t"_s, u"ring"_s},
                      {u"id"_s, _newId(u"al_"_s)},
                      {u"seq"_s, device->seq + 1},
                      {u"at"_s, _nowMs()}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        frame.insert(it.key(), it.value());
    // A frame whose seq was overridden with a number moves the stream there.
    const QJsonValue seq = frame.value(u"seq"_s);
    device->seq = seq.isDouble() ? qMax(device->seq, qint64(seq.toDouble())) : device->seq + 1;
    device->backlog.append(frame);
    while (device->backlog.size() > qMax(0, _backlogLimit))
        device->backlog.removeFirst();
    for (auto &link : _links) {
        if (link->deviceId == deviceId)
            _send(link.get(), frame);
    }
    return frame;
}

void Hub::sendAnswered(const QString &deviceId, const QString &alertId)
{
    for (auto &link : _links) {
        if (link->deviceId == deviceId)
            _send(link.get(), QJsonObject{{u"t"_s, u"answered"_s}, {u"id"_s, alertId}});
    }
}

void Hub::sendRaw(const QString &deviceId, const QString &text)
{
    for (auto &link : _links) {
        if (link->deviceId == deviceId) {
            link->socket->sendTextMessage(text);
            _logEvent({{u"kind"_s, u"sent"_s}, {u"device"_s, deviceId}, {u"text"_s, text}});
        }
    }
}

bool Hub::isConnected(const QString &deviceId) const
{
    return connectionCount(deviceId) > 0;
}

int Hub::connectionCount(const QString &deviceId) const
{
    int n = 0;
    for (const auto &link : _links) {
        if (deviceId.isEmpty() || link->deviceId == deviceId)
            ++n;
    }
    return n;
}

void Hub::closeConnections(const QString &deviceId, int closeCode)
{
    // close() can emit disconnected at once, which removes the link from _links: pick the sockets
    // first, then close them.
    std::vector<QPointer<QWebSocket>> sockets;
    for (auto &link : _links) {
        if (deviceId.isEmpty() || link->deviceId == deviceId)
            sockets.emplace_back(link->socket.get());
    }
    for (const QPointer<QWebSocket> &socket : sockets) {
        if (socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
}

void Hub::abortConnections(const QString &deviceId)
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

void Hub::_send(Link *link, const QJsonObject &frame)
{
    link->socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    _logEvent({{u"kind"_s, u"sent"_s}, {u"device"_s, link->deviceId}, {u"frame"_s, frame}});
    Q_EMIT frameSent(link->deviceId, frame);
}

bool Hub::_upgrade(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QString rawQuery = request.url().query(QUrl::FullyEncoded);
    // The token is form-encoded: a plus sign stands for a space.
    const Device *device = deviceByToken(formValue(rawQuery, u"token"_s).value_or(QString()));
    int status = _refuseStatus;
    if (status == 0 && !device)
        status = 401;
    if (status != 0) {
        _logEvent({{u"kind"_s, u"refused"_s},
                   {u"query"_s, maskedQuery(rawQuery)},
                   {u"status"_s, status}});
        Q_EMIT connectionRefused(rawQuery, status);
        writeJson(responder, status,
                  {{u"message"_s,
                    status == 401 ? u"Unknown device token."_s : u"Connection refused."_s}});
        return false; // not handled: the server then leaves the connection alone
    }
    // The socket itself arrives through newWebSocketConnection right after this returns.
    _acceptedKeys.insert(request.value("sec-websocket-key"), device->id);
    return true;
}

void Hub::_acceptSockets(HubServer *server)
{
    while (server->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = server->nextPendingWebSocketConnection();
        const QByteArray key = socket->request().rawHeader("Sec-WebSocket-Key");
        const QString deviceId = _acceptedKeys.take(key);
        const Device *device = this->device(deviceId);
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
        connect(raw->socket.get(), &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &text) { _onText(raw, text); });
        connect(raw->socket.get(), &QWebSocket::disconnected, this, [this, raw] { _onGone(raw); });
        _links.push_back(std::move(link));

        bool ok = false;
        const qint64 since = formValue(raw->query, u"since"_s).value_or(QString()).toLongLong(&ok);
        _logEvent({{u"kind"_s, u"connect"_s},
                   {u"device"_s, deviceId},
                   {u"query"_s, maskedQuery(raw->query)}});
        Q_EMIT deviceConnected(deviceId, raw->query);
        // The device may have been dropped by a slot of the signal above.
        const Device *still = this->device(deviceId);
        if (!still || !connectionCount(deviceId))
            continue;
        const QJsonObject hello =
            _helloOverride.value_or(QJsonObject{{u"t"_s, u"hello"_s}, {u"cursor"_s, still->seq}});
        if (!hello.isEmpty())
            _send(raw, hello);
        for (QJsonObject frame : still->backlog) {
            const QJsonValue seq = frame.value(u"seq"_s);
            if (ok && seq.isDouble() && qint64(seq.toDouble()) > since) {
                frame.insert(u"replay"_s, true);
                _send(raw, frame);
            }
        }
    }
}

void Hub::_onText(Link *link, const QString &text)
{
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    _logEvent({{u"kind"_s, u"frame"_s}, {u"device"_s, link->deviceId}, {u"text"_s, text}});
    Q_EMIT frameReceived(link->deviceId, frame);
    const QString t = frame.value(u"t"_s).toString();
    if (t == u"ping"_s && _pongs) {
        _send(link, {{u"t"_s, u"pong"_s}});
    } else if (t == u"ack"_s) {
        const QString deviceId = link->deviceId;
        _logEvent({{u"kind"_s, u"receipt"_s}, {u"device"_s, deviceId}, {u"frame"_s, frame}});
        Q_EMIT receiptReceived(deviceId, frame);
        const Device *from = device(deviceId);
        if (_relayAcks && from && frame.value(u"outcome"_s) == u"acknowledged"_s) {
            const QString owner = from->owner;
            const QString alertId = frame.value(u"id"_s).toString();
            for (const Device &other : devices()) {
                if (other.owner == owner && other.id != deviceId)
                    sendAnswered(other.id, alertId);
            }
        }
    }
}

void Hub::_onGone(Link *link)
{
    auto it = std::find_if(_links.begin(), _links.end(),
                           [link](const auto &l) { return l.get() == link; });
    if (it == _links.end())
        return;
    std::unique_ptr<Link> gone = std::move(*it);
    _links.erase(it);
    gone->socket->disconnect(this);
    const QString deviceId = gone->deviceId;
    // How the device closed the link (1000 for a clean stop).
    const int closeCode = int(gone->socket->closeCode());
    // The socket is inside its own signal: delete it later.
    gone->socket.release()->deleteLater();
    _logEvent({{u"kind"_s, u"disconnect"_s}, {u"device"_s, deviceId}, {u"code"_s, closeCode}});
    Q_EMIT deviceDisconnected(deviceId);
}

// ---- REST ----

bool Hub::_handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls)
{
    HubRequest r;
    r.method = QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                       int(request.method())))
                   .toUpper();
    r.path = request.url().path();
    r.rawQuery = request.url().query(QUrl::FullyEncoded);
    r.headers = request.headers();
    r.body = request.body();
    r.tls = tls;

    if (r.path == kWsPath &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        _logEvent({{u"kind"_s, u"handshake"_s}, {u"request"_s, r.toLogJson()}});
        return _upgrade(request, responder);
    }
    if (r.path == u"/"_s || r.path.startsWith(u"/control/"_s)) {
        if (!request.remoteAddress().isLoopback()) {
            writeJson(responder, 403, {{u"message"_s, u"Control is for loopback only."_s}});
        } else if (!isLoopbackHost(r.header("host"))) {
            writeJson(
                responder, 403,
                {{u"message"_s, u"Control answers only to 127.0.0.1, localhost or [::1]."_s}});
        } else if (r.path != u"/"_s && r.header(controlHeader).isEmpty()) {
            writeJson(responder, 403,
                      {{u"message"_s, u"Control calls need the header "_s +
                                          QString::fromLatin1(controlHeader) + u"."_s}});
        } else {
            _control(r, responder);
        }
        return true;
    }

    _requests.append(r);
    while (_requests.size() > _logLimit)
        _requests.removeFirst();
    _logEvent({{u"kind"_s, u"request"_s}, {u"request"_s, r.toLogJson()}});
    Q_EMIT requestReceived(r);
    if (_hold) {
        auto held = std::unique_ptr<Held>(new Held{r, std::move(responder), nullptr});
        held->socket = held->responder.socket();
        _held.push_back(std::move(held));
        Q_EMIT replyHeld(r.path);
        return true;
    }
    _answer(r, responder);
    return true;
}

int Hub::heldReplies() const
{
    return int(_held.size());
}

void Hub::releaseHeldReplies()
{
    auto held = std::move(_held);
    _held.clear();
    for (auto &h : held) {
        // A client that gave up has closed its socket, and the server may have deleted it.
        if (h->socket && h->socket->state() == QAbstractSocket::ConnectedState)
            _answer(h->request, h->responder);
    }
}

void Hub::scriptReply(const QString &path, int status, const QByteArray &body,
                      const QByteArray &contentType, int times,
                      const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    _scripted[path].append(Scripted{status, body, contentType, times, extraHeaders});
}

void Hub::_answer(const HubRequest &request, QHttpServerResponder &responder)
{
    auto scripted = _scripted.find(request.path);
    if (scripted != _scripted.end() && !scripted->isEmpty()) {
        Scripted &s = scripted->first();
        const Scripted answer = s;
        if (s.times > 0 && --s.times == 0)
            scripted->removeFirst();
        writeReply(responder, answer.status, answer.body, answer.contentType, answer.headers);
        return;
    }
    if (request.path == kPairPath && request.method == u"POST"_s)
        _pair(request, responder);
    else if (request.path == kSyncPath && request.method == u"GET"_s)
        _sync(request, responder);
    else if (request.path.startsWith(kTriggerPrefix))
        _trigger(request, responder);
    else if (request.path == kWsPath)
        writeJson(responder, 400, {{u"message"_s, u"Expected a WebSocket upgrade."_s}});
    else
        writeJson(responder, 404, {{u"message"_s, u"Not found."_s}});
}

void Hub::_pair(const HubRequest &request, QHttpServerResponder &responder)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    const QJsonObject body = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !body.value(u"code"_s).isString()) {
        writeJson(responder, 400, {{u"message"_s, u"Send a JSON object with a code."_s}});
        return;
    }
    const QString code = body.value(u"code"_s).toString().trimmed();
    if (!_codes.contains(code)) {
        writeJson(responder, 404, {{u"message"_s, u"That pairing code is unknown or used."_s}});
        return;
    }
    const QString owner = _codes.take(code);
    QString name = body.value(u"name"_s).toString().trimmed();
    if (name.isEmpty())
        name = u"Desktop"_s;
    const Device device = addDevice(name, owner);
    _device(device.id)->platform = body.value(u"platform"_s).toString();
    writeJson(responder, 200,
              {{u"device_token"_s, device.token},
               {u"device_id"_s, device.id},
               {u"device"_s, QJsonObject{{u"id"_s, device.id}, {u"name"_s, device.name}}}});
}

void Hub::_sync(const HubRequest &request, QHttpServerResponder &responder)
{
    const QByteArray authorization = request.header("authorization");
    const Device *device = authorization.startsWith("Bearer ")
                               ? deviceByToken(QString::fromUtf8(authorization.mid(7)))
                               : nullptr;
    if (!device) {
        writeJson(responder, 401, {{u"message"_s, u"Unknown device token."_s}});
        return;
    }
    writeJson(responder, 200,
              {{u"chimes"_s, _chimes.value(device->owner)},
               {u"device"_s, QJsonObject{{u"id"_s, device->id},
                                         {u"name"_s, device->name},
                                         {u"platform"_s, device->platform}}}});
}

void Hub::_trigger(const HubRequest &request, QHttpServerResponder &responder)
{
    auto it = _triggers.find(request.path.mid(kTriggerPrefix.size()));
    if (it == _triggers.end()) {
        writeJson(responder, 404, {{u"error"_s, u"No such trigger."_s}});
        return;
    }
    Trigger &trigger = *it;
    const qint64 now = _nowMs();
    if (_rateCount > 0) {
        trigger.recentMs.removeIf([&](qint64 at) { return now - at >= _rateWindowMs; });
        if (trigger.recentMs.size() >= _rateCount) {
            writeJson(responder, 429,
                      {{u"error"_s, u"at most %1 rings per %2 s"_s.arg(_rateCount)
                                        .arg(double(_rateWindowMs) / 1000.0)}});
            return;
        }
        trigger.recentMs.append(now);
    }
    if (_cooldownMs > 0 && trigger.lastRingMs >= 0 && now - trigger.lastRingMs < _cooldownMs) {
        writeJson(responder, 200, {{u"suppressed"_s, u"cooldown"_s}});
        return;
    }
    trigger.lastRingMs = now;

    QJsonObject fields{
        {u"chime"_s, trigger.chime}, {u"source"_s, u"trigger"_s}, {u"source_name"_s, trigger.name}};
    for (const char *key : {"title", "body"}) {
        const QString name = QString::fromLatin1(key);
        if (const auto value = formValue(request.rawQuery, name))
            fields.insert(name, *value);
    }
    const QString owner = trigger.owner;
    int delivered = 0;
    for (const Device &device : devices()) {
        if (device.owner != owner)
            continue;
        if (isConnected(device.id))
            ++delivered;
        ring(device.id, fields);
    }
    writeJson(responder, 200, {{u"delivered"_s, delivered}});
}

QList<QJsonObject> Hub::receipts(const QString &deviceId) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : _log) {
        if (e.value(u"kind"_s) == u"receipt"_s &&
            (deviceId.isEmpty() || e.value(u"device"_s) == deviceId))
            out.append(e.value(u"frame"_s).toObject());
    }
    return out;
}

QList<QJsonObject> Hub::framesIn(const QString &deviceId) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : _log) {
        if (e.value(u"kind"_s) == u"frame"_s &&
            (deviceId.isEmpty() || e.value(u"device"_s) == deviceId))
            out.append(QJsonDocument::fromJson(e.value(u"text"_s).toString().toUtf8()).object());
    }
    return out;
}

void Hub::clearLog()
{
    _log.clear();
    _requests.clear();
}

void Hub::setLogLimit(int entries)
{
    _logLimit = qMax(1, entries);
    while (_log.size() > _logLimit)
        _log.removeFirst();
    while (_requests.size() > _logLimit)
        _requests.removeFirst();
}

void Hub::_logEvent(QJsonObject entry)
{
    entry.insert(u"at"_s, _nowMs());
    entry.insert(u"index"_s, _logged++);
    _log.append(entry);
    while (_log.size() > _logLimit)
        _log.removeFirst();
    Q_EMIT eventLogged(entry);
}

} // namespace tallowin
