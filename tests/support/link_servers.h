#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tallowin::test {

// A hub stand-in on 127.0.0.1 for link tests: records every handshake and message, sends frames
// on demand, can refuse handshakes (403) and answer pings.
class TestHubServer : public QObject {
    Q_OBJECT
public:
    TestHubServer();
    ~TestHubServer() override;

    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Handshakes seen, refused ones included.
    int handshakes() const { return _handshakes; }
    // The request URL of every accepted connection, in order.
    QList<QUrl> requestUrls() const { return _requestUrls; }
    // Text messages received over every connection, in order.
    QStringList received() const { return _received; }
    QStringList receivedOn(int connection) const;
    // Connections accepted so far, closed ones included.
    int connections() const { return int(_sockets.size()); }
    int openConnections() const;
    // Close code of a connection the client closed, or -1.
    int closeCodeOf(int connection) const;

    void setRefuse(bool refuse) { _refuse = refuse; }
    // Answers every ping with a pong and then an "answered" frame with id "pong-<n>", so a test
    // can tell when the pong has been read.
    void setAutoPong(bool on) { _autoPong = on; }
    // Sent on every new connection right after the handshake.
    void setGreeting(QStringList frames) { _greeting = std::move(frames); }

    // To the newest connection.
    void send(const QString &frame);
    void sendBinary(const QByteArray &frame);
    // Closes the newest connection from the hub's side.
    void closeNewest();

private:
    QWebSocketServer *_server;
    QList<QWebSocket *> _sockets;
    QList<QStringList> _perConnection;
    QList<int> _closeCodes;
    QList<QUrl> _requestUrls;
    QStringList _received;
    QStringList _greeting;
    int _handshakes = 0;
    int _pongs = 0;
    bool _refuse = false;
    bool _autoPong = false;
};

// A TCP server that reads WebSocket upgrade requests and answers each only when told to. Without
// release() it is the hub that accepts and never finishes the handshake.
class HeldHandshakeServer : public QObject {
    Q_OBJECT
public:
    HeldHandshakeServer();
    ~HeldHandshakeServer() override;

    QString baseUrl() const;
    int connections() const { return int(_sockets.size()); }
    // Connections whose full request has arrived.
    int requests() const;
    int openConnections() const;
    // Completes the handshake of connection i; false when the client has gone.
    bool release(int i);
    // From now on nothing more is read from any connection.
    void stopReading();
    // One unmasked text frame to connection i; false when the client has gone.
    bool sendText(int i, const QByteArray &text);
    // Writes raw bytes to connection i (a refusal of the upgrade, say); false when the client has
    // gone.
    bool answer(int i, const QByteArray &bytes);
    // Ends connection i without a close frame: a FIN, or a reset when `reset`.
    bool hangUp(int i, bool reset);

private:
    QTcpServer *_server;
    QList<QTcpSocket *> _sockets;
    QList<QByteArray> _requests;
};

} // namespace tallowin::test
