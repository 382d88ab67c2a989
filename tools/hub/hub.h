#pragma once

#include "hub_accounts.h"
#include "hub_request.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpServer;

namespace tallowin {

class HubEventLog;
class HubFaults;
class HubLinks;
class HubRoutes;
class HubServer;

// A local stand-in for the hosted service: device REST API, hub WebSocket and trigger URLs on one
// port (plain and/or TLS), plus a control API on loopback. Everything runs on the thread that owns
// it, so tests drive it in-process and observe it through its signals and logs.
//
// The hub is a facade over its parts: accounts (HubAccounts), live links and replay (HubLinks),
// REST routes and the control API (HubRoutes, HubControl), fault injection (HubFaults) and the
// event log (HubEventLog).
class Hub : public QObject {
    Q_OBJECT

public:
    using Device = HubDevice;
    using Trigger = HubTrigger;

    explicit Hub(QObject *parent = nullptr);
    ~Hub() override;

    // Listening. Port 0 picks a free port. Both listeners share all state.
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port = 0,
                   const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return _port; }
    quint16 tlsPort() const { return _tlsPort; }
    // "http://127.0.0.1:<port>" and "https://localhost:<tlsPort>" (the name the test certificates
    // carry); no trailing slash.
    QString baseUrl() const;
    QString tlsBaseUrl() const;
    // A port that accepts TCP connections and never answers: for client time-outs on the
    // connection itself (the WebSocket handshake included).
    quint16 silentPort();

    // Time source for `at`, cooldowns and rate limits (ms since the epoch); tests may hand in
    // their fake clock.
    void setTimeSource(std::function<qint64()> nowMs);
    qint64 nowMs() const { return _nowMs(); }

    // Accounts, devices, chimes.
    static inline const QString defaultOwner = QStringLiteral("demo");
    // A one-time code for the owner; the code is generated unless given.
    QString createPairingCode(const QString &owner = defaultOwner, const QString &code = {});
    // A paired device as if it had paired; the token is generated unless given.
    Device addDevice(const QString &name = QStringLiteral("Test device"),
                     const QString &owner = defaultOwner, const QString &token = {});
    // Forgets the device (its token then gets 401) and closes its live connections.
    void revokeDevice(const QString &deviceId);
    void renameDevice(const QString &deviceId, const QString &name);
    // Pointers stay valid until the next device is added or removed.
    const Device *device(const QString &deviceId) const;
    const Device *deviceByToken(const QString &token) const;
    QList<Device> devices() const;
    // Adds or replaces (by slug) a chime of the owner; its JSON goes out in sync as it is.
    void defineChime(const QJsonObject &chime, const QString &owner = defaultOwner);
    void setChimes(const QJsonArray &chimes, const QString &owner = defaultOwner);
    QJsonArray chimes(const QString &owner = defaultOwner) const;

    // Triggers. The URL is built on the TLS listener when there is one.
    QString createTrigger(const QString &owner = defaultOwner, const QString &name = {},
                          const QString &chime = {}, const QString &token = {});
    QString triggerUrl(const QString &token) const;
    void deleteTrigger(const QString &token);
    // 0 switches each off. The rate limit allows `count` rings per window.
    void setCooldownMs(qint64 ms);
    void setRateLimit(int count, qint64 windowMs = 60'000);

    // The hub stream. `fields` are merged over the defaults {t, id, seq, at}, so any member may be
    // overridden with any JSON value. Delivered at once when connected, replayed on reconnect.
    // Returns the frame as built.
    QJsonObject ring(const QString &deviceId, const QJsonObject &fields = {});
    // Sends {"t":"answered","id":...} to every live connection of the device.
    void sendAnswered(const QString &deviceId, const QString &alertId);
    // Sends any text as one frame.
    void sendRaw(const QString &deviceId, const QString &text);
    bool isConnected(const QString &deviceId) const;
    int connectionCount(const QString &deviceId = {}) const;
    // Ends live connections (all devices when empty): a close handshake with the code, or an
    // abrupt abort of the TCP connection.
    void closeConnections(const QString &deviceId = {}, int closeCode = 1000);
    void abortConnections(const QString &deviceId = {});
    // Refuses WebSocket handshakes with the status (0 accepts again).
    void setRefuseConnections(int httpStatus);
    void setPongs(bool enabled);
    // Replaces the greeting sent on connect ({"t":"hello","cursor":<last seq>}); an empty object
    // sends none; std::nullopt restores the standard one.
    void setHelloOverride(std::optional<QJsonObject> frame);
    // How many ring frames each device's backlog keeps for replay (the oldest go first).
    void setBacklogLimit(int frames);
    // Whether an "acknowledged" receipt sends `answered` to the owner's other devices.
    void setRelayAcknowledgements(bool enabled);

    // REST behaviour for tests.
    // Requests to a REST path (pair, sync, /t/...) are held unanswered while set.
    void setHoldReplies(bool hold);
    int heldReplies() const;
    // Answers every held request as it would have been answered.
    void releaseHeldReplies();
    // The next `times` requests to the path get exactly this answer.
    void scriptReply(const QString &path, int status, const QByteArray &body,
                     const QByteArray &contentType = "application/json", int times = 1,
                     const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});

    // The header every control call (/control/...) carries, so that a web page cannot post a form
    // to the control API; the page at / sends it with its own calls.
    static inline const QByteArray controlHeader = QByteArrayLiteral("X-Tallowin-Control");

    // What happened. Each log entry is a JSON object with `kind` and `at` (and `index`, counting
    // every entry ever logged); tokens in it are masked. It keeps the newest `logLimit` entries
    // (and as many requests), so a long run does not grow without end.
    // "request" (REST, with the request), "handshake" (a WebSocket upgrade with its request),
    // "refused" and "connect" (with the `query`), "disconnect", "frame" (text in), "receipt"
    // (an ack frame), "sent" (a frame out).
    static constexpr int kDefaultLogLimit = 10'000;
    void setLogLimit(int entries);
    QList<QJsonObject> eventLog() const;
    // The `index` of the oldest entry still in the log.
    qint64 eventLogFirstIndex() const;
    QList<HubRequest> requests() const;
    QList<QJsonObject> receipts(const QString &deviceId = {}) const;
    QList<QJsonObject> framesIn(const QString &deviceId = {}) const;
    void clearLog();

Q_SIGNALS:
    void requestReceived(const tallowin::HubRequest &request);
    void replyHeld(const QString &path);
    void deviceConnected(const QString &deviceId, const QString &rawQuery);
    void connectionRefused(const QString &rawQuery, int status);
    void deviceDisconnected(const QString &deviceId);
    void frameReceived(const QString &deviceId, const QJsonObject &frame);
    void receiptReceived(const QString &deviceId, const QJsonObject &receipt);
    void frameSent(const QString &deviceId, const QJsonObject &frame);
    void eventLogged(const QJsonObject &entry);

private:
    friend class HubServer;

    bool _handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls);
    void _acceptSockets(HubServer *server);

    std::unique_ptr<HubServer> _plain;
    std::unique_ptr<HubServer> _tls;
    std::unique_ptr<QTcpServer> _silent;
    quint16 _port = 0;
    quint16 _tlsPort = 0;
    std::function<qint64()> _nowMs;

    // Destroyed in reverse: the links (and their sockets) first, then held replies, then the rest.
    std::unique_ptr<HubEventLog> _log;
    std::unique_ptr<HubAccounts> _accounts;
    std::unique_ptr<HubFaults> _faults;
    std::unique_ptr<HubLinks> _links;
    std::unique_ptr<HubRoutes> _routes;
};

} // namespace tallowin
