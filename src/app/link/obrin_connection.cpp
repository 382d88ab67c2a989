#include "link/obrin_connection.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/form_encoding.h"
#include "core/json_numbers.h"
#include "core/log.h"
#include "core/random_source.h"
#include "core/wait.h"
#include "link/api_client.h"
#include "link/hub_protocol.h"
#include "platform/wake_monitor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kReadyLimitMs = 20'000;
constexpr qint64 kCloseWaitMs = 3'000;
constexpr qsizetype kFriendlyLength = 120;
// No hub frame comes near this; a larger one is refused before it is held in memory (a 16 MiB
// frame cost hundreds of MiB as text, UTF-8 and JSON at once).
constexpr quint64 kMaxFrameBytes = 1 << 20;

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Failures of the network below the WebSocket handshake. A handshake the hub refused arrives as
// ConnectionRefusedError too, but its text names the handshake and carries the HTTP status.
bool isSocketLevel(QAbstractSocket::SocketError code, const QString &text)
{
    if (text.contains(u"handshake"_s, Qt::CaseInsensitive))
        return false;
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::TemporaryError:
        return true;
    default:
        return false;
    }
}

// Qt's own texts name the class and function that failed ("QWebSocketPrivate::processHandshake:
// Unhandled http status code: 503 ..."); the user is shown only what failed.
QString withoutInternalPrefix(const QString &text)
{
    static const QRegularExpression prefix(u"^\\w+(::\\w+)+:\\s*"_s);
    return QString(text).remove(prefix);
}

std::optional<RingEvent> parseRing(const QJsonObject &frame, QByteArrayView text)
{
    try {
        return RingEvent::tryParse(frame, text, Clock::instance().nowUs());
    } catch (const std::exception &error) {
        logLine(u"ignored ring frame: "_s + errorText(error));
        return std::nullopt;
    }
}

void closeQuietly(QWebSocket *socket, QObject *receiver)
{
    socket->disconnect(receiver);
    socket->abort();
    socket->deleteLater();
}

// The heartbeat's period: the check-in interval, kept within bounds.
qint64 heartbeatPeriodMs(const DeviceSettings &settings)
{
    return qint64(std::clamp(settings.checkInSeconds(), 15, 3600)) * 1000;
}

// Closes with code 1000 and waits for the hub's answer, at most limitMs of clock time.
QCoro::Task<void> closeWithin(QWebSocket *socket, qint64 limitMs)
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    Wait closed;
    closed.endOn(socket, &QWebSocket::disconnected);
    closed.limit(limitMs);
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    if (socket->state() != QAbstractSocket::UnconnectedState)
        co_await closed;
}

} // namespace

QString linkStateName(LinkState state)
{
    switch (state) {
    case LinkState::offline:
        return u"offline"_s;
    case LinkState::connecting:
        return u"connecting"_s;
    case LinkState::live:
        return u"live"_s;
    case LinkState::retrying:
        return u"retrying"_s;
    }
    return u"offline"_s;
}

ObrinConnection::ObrinConnection(Store store, QObject *parent)
    : QObject(parent), _store(std::move(store))
{
    WakeMonitor &wake = WakeMonitor::instance();
    connect(&wake, &WakeMonitor::resumed, this, [this] { _onWake(u"system resumed"_s); });
    connect(&wake, &WakeMonitor::networkOnline, this, [this] { _onWake(u"network online"_s); });
}

ObrinConnection::~ObrinConnection()
{
    _stopped = true;
    ++_generation;
    _reconnect.reset();
    _heartbeat.reset();
    _readyLimit.reset();
    for (const auto &connection : std::as_const(_subscription))
        disconnect(connection);
    // Both sockets are children and go with this object; nothing of theirs may call back now.
    if (_pending)
        _pending->disconnect(this);
    if (_socket)
        _socket->disconnect(this);
}

void ObrinConnection::start()
{
    _stopped = false;
    ++_generation;
    _connect();
}

QCoro::Task<void> ObrinConnection::stop()
{
    ++_stops;
    _stopped = true;
    const quint64 generation = ++_generation;
    _reconnect.reset();
    _heartbeat.reset();
    _abandonAttempt();
    // No frame is taken from a link that is going away: a ring would move the cursor past an
    // alert that nobody rings.
    for (const auto &connection : std::as_const(_subscription))
        disconnect(connection);
    _subscription.clear();
    if (QWebSocket *socket = std::exchange(_socket, nullptr)) {
        socket->disconnect(this);
        socket->setParent(nullptr);
        const std::unique_ptr<QWebSocket, LaterDeleter> closing(socket);
        QPointer<ObrinConnection> self(this);
        co_await closeWithin(closing.get(), kCloseWaitMs);
        if (!self)
            co_return;
    }
    // A start while the close was under way owns the state now.
    if (generation == _generation)
        _set(LinkState::offline, std::nullopt);
}

QCoro::Task<void> ObrinConnection::restart()
{
    QPointer<ObrinConnection> self(this);
    const quint64 stops = _stops + 1; // the count once this restart's own stop has begun
    co_await stop();
    // A stop that came while this one was closing has the last word: the link stays down.
    if (!self || _stops != stops)
        co_return;
    _attempts = 0;
    start();
}

void ObrinConnection::sendAck(const QString &id, const QString &outcome, std::optional<qint64> atMs,
                              std::optional<QString> reason)
{
    if (!_socket)
        return;
    const QString frame = receiptFrame(id, outcome, atMs, reason);
    const qint64 sent = _socket->sendTextMessage(frame);
    // Onto the wire now: left to the socket's next turn, it would wait behind whatever else this
    // step queued (a ring's card is built and painted right after its receipt).
    _socket->flush();
    if (sent != frame.toUtf8().size()) {
        const QString error = _socket->errorString().isEmpty() ? u"the connection is not open"_s
                                                               : _socket->errorString();
        logLine(u"could not send receipt for "_s + id + u": "_s + _scrubbed(error));
    }
}

QCoro::Task<void> ObrinConnection::syncChimes()
{
    const std::optional<QString> token = _store.deviceToken();
    if (!token)
        co_return;
    QPointer<ObrinConnection> self(this);
    Store store = _store;
    ApiClient client(store.baseUrl(), token);
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await client.sync();
        const QJsonValue chimes = reply.value(u"chimes"_s);
        if (chimes.isArray())
            co_await store.saveChimes(chimes.toArray());
        const QJsonValue device = reply.value(u"device"_s);
        if (device.isObject()) {
            const QJsonValue name = device.toObject().value(u"name"_s);
            if (name.isString())
                co_await store.adoptDeviceName(name.toString());
        }
        if (self)
            self->_notify();
    } catch (...) {
        failure = std::current_exception();
    }
    client.close();
    if (failure)
        std::rethrow_exception(failure);
}

qint64 ObrinConnection::cursor() const
{
    return _store.cursor();
}

Listeners<>::Id ObrinConnection::addListener(QObject *receiver, std::function<void()> listener)
{
    return _listeners.add(receiver, std::move(listener));
}

void ObrinConnection::removeListener(Listeners<>::Id id)
{
    _listeners.remove(id);
}

QString ObrinConnection::_friendly(const LinkFailure &failure)
{
    const QString &text = failure.text;
    if (failure.kind == LinkFailure::Kind::socket || text.contains(u"Failed host lookup"_s))
        return u"Cannot reach the server. Check the address and your network."_s;
    if (text.contains(u"401"_s) || text.contains(u"403"_s))
        return u"This device has been revoked. Pair it again."_s;
    if (failure.kind == LinkFailure::Kind::timeout)
        return u"Connection timed out."_s;
    if (text.size() <= kFriendlyLength)
        return text;
    return text.left(kFriendlyLength) + QChar(0x2026);
}

void ObrinConnection::_connect()
{
    if (_stopped)
        return;
    _reconnect.reset();
    // A new attempt replaces whatever attempt or connection came before: never two at once.
    _abandonAttempt();
    _discardConnection();
    const std::optional<QString> token = _store.deviceToken();
    if (!token || token->isEmpty()) {
        _set(LinkState::offline, u"Not paired yet."_s);
        return;
    }
    const quint64 attempt = ++_generation;
    _token = token;
    _set(LinkState::connecting, std::nullopt);
    if (attempt != _generation)
        return; // a listener stopped or restarted the link
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _pending = socket;
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    const auto current = [this, socket, attempt] {
        return attempt == _generation && socket == _pending;
    };
    connect(socket, &QWebSocket::connected, this, [this, socket, current] {
        if (current())
            _onReady(socket);
    });
    // A failed handshake reports its status with the error signal (the socket's own error stays
    // unknown); a refused connection reports disconnected before the error.
    const auto failed = [this, socket, current](QAbstractSocket::SocketError code) {
        if (!current())
            return;
        if (code == QAbstractSocket::UnknownSocketError) {
            _attemptFailed({LinkFailure::Kind::other, u"Hub closed the connection."_s});
            return;
        }
        // Classified on the whole text: a refused handshake is told apart by its prefix.
        const QString text = socket->errorString();
        _attemptFailed(
            {isSocketLevel(code, text) ? LinkFailure::Kind::socket : LinkFailure::Kind::other,
             withoutInternalPrefix(text)});
    };
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, failed);
    connect(socket, &QWebSocket::disconnected, this, [socket, failed] { failed(socket->error()); });
    _readyLimit = Clock::instance().singleShot(kReadyLimitMs, [this, current] {
        if (current())
            _attemptFailed({LinkFailure::Kind::timeout, u"Connection timed out."_s});
    });
    socket->open(hubSocketUrl(_store.baseUrl(), *token, _store.cursor()));
}

void ObrinConnection::_onReady(QWebSocket *socket)
{
    _readyLimit.reset();
    _pending = nullptr;
    socket->disconnect(this);
    _socket = socket;
    _attempts = 0;
    _retryDelaySeconds.reset();
    _lastPongUs = Clock::instance().monotonicUs();
    const quint64 generation = _generation;
    _set(LinkState::live, std::nullopt);
    if (generation != _generation || _socket != socket)
        return; // a listener stopped or restarted the link
    // Subscribed inside the readiness signal, before the socket reads on: frames that came in the
    // same packet as the handshake (replays) are not missed.
    _subscription = {
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { _onFrame(socket, text); }),
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, socket](QAbstractSocket::SocketError code) {
                    if (socket != _socket)
                        return;
                    // The hub ending the TCP connection without a close frame (a FIN or a reset)
                    // is the stream's end, not a failure with a text of its own.
                    _dropped(code == QAbstractSocket::RemoteHostClosedError
                                 ? u"Hub closed the connection."_s
                                 : withoutInternalPrefix(_scrubbed(socket->errorString())));
                }),
        connect(socket, &QWebSocket::disconnected, this,
                [this, socket] {
                    if (socket != _socket)
                        return;
                    // The socket may report a broken connection as disconnected first.
                    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
                        logLine(u"closed the link: the hub sent a frame over "_s +
                                QString::number(kMaxFrameBytes) + u" bytes"_s);
                    const QAbstractSocket::SocketError code = socket->error();
                    const bool broken = code != QAbstractSocket::UnknownSocketError &&
                                        code != QAbstractSocket::RemoteHostClosedError;
                    _dropped(broken ? withoutInternalPrefix(_scrubbed(socket->errorString()))
                                    : u"Hub closed the connection."_s);
                }),
    };
    _startHeartbeat();
    runDetached(_flushPendingDismissals(), u"could not flush dismissal receipts: "_s);
}

void ObrinConnection::_attemptFailed(const LinkFailure &failure)
{
    const LinkFailure scrubbed{failure.kind, _scrubbed(failure.text)};
    _abandonAttempt();
    _dropped(_friendly(scrubbed));
}

void ObrinConnection::_abandonAttempt()
{
    _readyLimit.reset();
    if (QWebSocket *socket = std::exchange(_pending, nullptr))
        closeQuietly(socket, this);
}

void ObrinConnection::_discardConnection()
{
    _heartbeat.reset();
    for (const auto &connection : std::as_const(_subscription))
        disconnect(connection);
    _subscription.clear();
    // A dropped link is likely dead: no close handshake to wait for, the socket is just let go.
    if (QWebSocket *socket = std::exchange(_socket, nullptr))
        closeQuietly(socket, this);
}

void ObrinConnection::_dropped(const QString &message)
{
    _discardConnection();
    if (_stopped)
        return;
    _set(LinkState::retrying, message);
    if (_stopped || _state != LinkState::retrying)
        return; // a listener stopped or restarted the link
    _scheduleReconnect();
}

void ObrinConnection::_scheduleReconnect()
{
    _reconnect.reset();
    ++_attempts;
    const int n = std::min(_attempts, 6);
    const int delaySeconds = std::min(1 << n, 60);
    // Spreads the reconnects of many devices after a hub restart.
    const int jitterMs = RandomSource::uniform(0, 999);
    _retryDelaySeconds = delaySeconds;
    _reconnect = Clock::instance().singleShot(qint64(delaySeconds) * 1000 + jitterMs,
                                              [this] { _connect(); });
    _notify();
}

bool ObrinConnection::settingsChanged() const
{
    return _heartbeat && _heartbeatPeriodMs &&
           *_heartbeatPeriodMs != heartbeatPeriodMs(_store.settings());
}

void ObrinConnection::_startHeartbeat()
{
    _heartbeat.reset();
    const qint64 periodMs = heartbeatPeriodMs(_store.settings());
    _heartbeatPeriodMs = periodMs;
    _heartbeat =
        Clock::instance().periodic(periodMs, [this, periodMs] { _heartbeatTick(periodMs); });
}

void ObrinConnection::_heartbeatTick(qint64 periodMs)
{
    if (!_socket)
        return;
    const qint64 nowUs = Clock::instance().monotonicUs();
    const qint64 silenceUs = nowUs - _lastPongUs.value_or(nowUs);
    // Strictly more than 2.5 periods, kept in whole numbers.
    if (silenceUs * 2 > periodMs * 1000 * 5) {
        _dropped(u"Heartbeat timed out."_s);
        return;
    }
    const QString ping = pingFrame();
    if (_socket->sendTextMessage(ping) != ping.toUtf8().size()) {
        const QString error = _socket->errorString().isEmpty() ? u"could not send the ping"_s
                                                               : _socket->errorString();
        _dropped(_friendly({LinkFailure::Kind::socket, _scrubbed(error)}));
    }
}

void ObrinConnection::_onFrame(QWebSocket *socket, const QString &text)
{
    if (socket == _socket)
        _handleFrame(text);
}

void ObrinConnection::_handleFrame(const QString &text)
{
    QJsonParseError parseError;
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject frame = document.object();
    const QJsonValue kind = frame.value(u"t"_s);
    if (!kind.isString())
        return;
    const QString t = kind.toString();
    if (t == u"pong"_s) {
        _lastPongUs = Clock::instance().monotonicUs();
    } else if (t == u"hello"_s) {
        const QJsonValue cursor = frame.value(u"cursor"_s);
        if (!cursor.isUndefined() && !cursor.isNull() && !cursor.isDouble()) {
            logLine(u"ignored hello frame: cursor is not a number"_s);
            return;
        }
        // The greeting carries the hub's latest sequence number, but the rings replayed behind it
        // have not arrived yet: moving the cursor there would make a link cut before them ask
        // past them next time, and they would never come. Only rings move the cursor.
        _notify();
    } else if (t == u"answered"_s) {
        const QJsonValue id = frame.value(u"id"_s);
        if (id.isString() && !id.toString().isEmpty())
            _answered.add(id.toString());
    } else if (t == u"ring"_s) {
        const std::optional<RingEvent> event = parseRing(frame, utf8);
        if (!event)
            return;
        // The cursor moves now, in memory: a reconnect asks for what follows. It is persisted
        // once the ring is recorded, so a process killed before asks for it again. The event
        // reaches its listeners after this step of the event loop.
        _store.noteRingArrived(event->seq());
        _events.add(*event);
        // After the event: the screens hear of the new cursor once the ring is on its way.
        _notify();
    }
}

QCoro::Task<void> ObrinConnection::_flushPendingDismissals()
{
    QPointer<ObrinConnection> self(this);
    Store store = _store;
    const QList<QJsonObject> receipts = co_await store.takePendingDismissals();
    if (!self)
        co_return;
    for (const QJsonObject &receipt : receipts) {
        const QJsonValue id = receipt.value(u"id"_s);
        if (!id.isString() || id.toString().isEmpty())
            continue;
        self->sendAck(id.toString(), u"dismissed"_s, json::wholeNumber(receipt.value(u"at"_s)));
    }
}

void ObrinConnection::_onWake(const QString &why)
{
    if (_stopped)
        return;
    logLine(u"restarting link: "_s + why);
    runDetached(restart(), u"could not restart link: "_s);
}

void ObrinConnection::_set(LinkState state, std::optional<QString> error)
{
    if (state == _state && error == _error)
        return;
    _state = state;
    _error = std::move(error);
    // One line per change, so the log tells why no alarm arrived (the texts carry no token).
    logLine(u"link "_s + linkStateName(_state) + (_error ? u": "_s + *_error : QString()));
    _notify();
}

void ObrinConnection::_notify()
{
    _listeners.tell();
}

QString ObrinConnection::_scrubbed(QString text) const
{
    // Error texts are shown and logged; the token must never travel with them.
    if (_token && !_token->isEmpty()) {
        text.replace(*_token, u"…"_s);
        text.replace(formEncode(*_token), u"…"_s);
    }
    return text;
}

} // namespace tallowin
