/*
 * Two loopback servers that play the far side of a WebSocket link. TestHubServer lets
 * QWebSocketServer do the handshake and records what arrives; HeldHandshakeServer works on plain
 * TCP, so the test decides when and how an upgrade is answered. Both number connections in the
 * order of acceptance and keep the entries of closed ones, so an index stays valid. Their state
 * advances in signal handlers, so a test has to run the event loop before it looks.
 */
#include "link_servers.h"

#include <sys/socket.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace tallowin::test {

TestHubServer::TestHubServer()
    : _server(
          new QWebSocketServer(QStringLiteral("test-hub"), QWebSocketServer::NonSecureMode, this))
{
    // No port is given, so the system picks a free one; baseUrl() reads it back.
    _server->listen(QHostAddress::LocalHost);
    // Origin checking is the one refusal point QWebSocketServer offers: it answers 403.
    connect(_server, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                // Counted before the decision, so refusals are included. A refused client does not
                // reach newConnection and gets no index.
                ++_handshakes;
                authenticator->setAllowed(!_refuse);
            });
    connect(_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = _server->nextPendingConnection()) {
            socket->setParent(this);
            // The four lists grow together, so this position is the connection's number in all of
            // them: after two connections the next one gets 2.
            const int index = int(_sockets.size());
            _sockets.append(socket);
            _perConnection.append(QStringList());
            _closeCodes.append(-1);
            _requestUrls.append(socket->requestUrl());
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket, index](const QString &message) {
                        _received.append(message);
                        _perConnection[index].append(message);
                        // Compares the exact text; a ping with other spacing or extra fields is
                        // recorded but not answered.
                        if (_autoPong && message == QStringLiteral(R"({"t":"ping"})")) {
                            socket->sendTextMessage(QStringLiteral(R"({"t":"pong"})"));
                            // Sent second on purpose: frames of one connection arrive in order, so
                            // a client that has handled "pong-1" has already read the pong. The
                            // counter is shared by all connections.
                            socket->sendTextMessage(
                                QStringLiteral(R"({"t":"answered","id":"pong-%1"})").arg(++_pongs));
                        }
                    });
            // Gone connections are freed, so long runs (the soak benchmark) do not pile them up.
            connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
                _closeCodes[index] = int(socket->closeCode());
                // The entry is cleared, not removed; removing it would shift the indexes that the
                // other connections' handlers captured.
                _sockets[index] = nullptr;
                socket->deleteLater();
            });
            // Read at connection time, so a changed greeting affects later connections only.
            for (const QString &frame : std::as_const(_greeting))
                socket->sendTextMessage(frame);
        }
    });
}

TestHubServer::~TestHubServer() = default;

QString TestHubServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort());
}

QStringList TestHubServer::receivedOn(int connection) const
{
    return connection < _perConnection.size() ? _perConnection[connection] : QStringList();
}

int TestHubServer::openConnections() const
{
    return int(std::count_if(_sockets.begin(), _sockets.end(), [](QWebSocket *s) {
        return s && s->state() == QAbstractSocket::ConnectedState;
    }));
}

// Gives -1 for a connection that is still open as well as for one not accepted yet.
int TestHubServer::closeCodeOf(int connection) const
{
    return connection < _closeCodes.size() ? _closeCodes[connection] : -1;
}

// Looks at the newest connection only. Once that one has gone the frame is dropped, even if an
// older connection is still open.
void TestHubServer::send(const QString &frame)
{
    if (!_sockets.isEmpty() && _sockets.last())
        _sockets.last()->sendTextMessage(frame);
}

void TestHubServer::sendBinary(const QByteArray &frame)
{
    if (!_sockets.isEmpty() && _sockets.last())
        _sockets.last()->sendBinaryMessage(frame);
}

void TestHubServer::closeNewest()
{
    if (!_sockets.isEmpty() && _sockets.last())
        _sockets.last()->close(QWebSocketProtocol::CloseCodeGoingAway);
}

HeldHandshakeServer::HeldHandshakeServer() : _server(new QTcpServer(this))
{
    _server->listen(QHostAddress::LocalHost);
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server->nextPendingConnection()) {
            socket->setParent(this);
            const int index = int(_sockets.size());
            _sockets.append(socket);
            _requests.append(QByteArray());
            // A request may arrive in several pieces, so they are collected per connection until
            // requests() finds the blank line that ends the header.
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket, index] { _requests[index] += socket->readAll(); });
        }
    });
}

HeldHandshakeServer::~HeldHandshakeServer() = default;

QString HeldHandshakeServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort());
}

int HeldHandshakeServer::requests() const
{
    return int(std::count_if(_requests.begin(), _requests.end(),
                             [](const QByteArray &r) { return r.contains("\r\n\r\n"); }));
}

int HeldHandshakeServer::openConnections() const
{
    return int(std::count_if(_sockets.begin(), _sockets.end(), [](QTcpSocket *s) {
        // No null check is needed here, because these sockets stay allocated after the client has
        // gone.
        return s->state() == QAbstractSocket::ConnectedState;
    }));
}

// Call it once requests() counts the connection, since the key is taken from the bytes read so
// far.
bool HeldHandshakeServer::release(int i)
{
    if (i >= _sockets.size() || _sockets[i]->state() != QAbstractSocket::ConnectedState)
        return false;
    QByteArray key;
    for (const QByteArray &line : _requests[i].split('\n')) {
        // The header name is compared in lower case because its case is free, but the value comes
        // from the original line: the key is Base64, where case matters. Trimming also removes the
        // carriage return.
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    }
    // The client computes the same hash from its key and rejects the upgrade if the two differ.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    _sockets[i]->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                       accept + "\r\n\r\n");
    return true;
}

// Both steps are needed. Without the handler Qt would still move data into its own buffer, which
// has no limit by default, and the client would not notice that reading has stopped. It applies to
// the connections accepted so far.
void HeldHandshakeServer::stopReading()
{
    for (QTcpSocket *socket : std::as_const(_sockets)) {
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        socket->setReadBufferSize(1); // let the kernel buffers fill up
    }
}

bool HeldHandshakeServer::sendText(int i, const QByteArray &text)
{
    if (i >= _sockets.size() || _sockets[i]->state() != QAbstractSocket::ConnectedState)
        return false;
    QByteArray frame;
    // Marks a final text frame. The next byte is the length with the mask bit clear, as a server
    // sends it: "hi" becomes 81 02 68 69 in hex.
    frame.append(char(0x81));
    frame.append(char(text.size())); // test frames stay under 126 bytes
    frame.append(text);
    _sockets[i]->write(frame);
    return true;
}

bool HeldHandshakeServer::answer(int i, const QByteArray &bytes)
{
    if (i >= _sockets.size() || _sockets[i]->state() != QAbstractSocket::ConnectedState)
        return false;
    _sockets[i]->write(bytes);
    return true;
}

bool HeldHandshakeServer::hangUp(int i, bool reset)
{
    if (i >= _sockets.size() || _sockets[i]->state() != QAbstractSocket::ConnectedState)
        return false;
    QTcpSocket *socket = _sockets[i];
    if (reset) {
        // A zero linger time makes closing send a reset instead of a FIN.
        const linger hard{1, 0};
        // Has to be set before abort() closes the descriptor. If it fails, the connection is left
        // open.
        if (::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard) != 0)
            return false;
        socket->abort();
    } else {
        // Sends what is still waiting to be written before it closes, unlike abort().
        socket->disconnectFromHost();
    }
    return true;
}

} // namespace tallowin::test
