#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpServer;
class QWebSocket;

namespace tallowin {

class HubServer;

// One HTTP request as the hub received it, headers with the case they were sent in.
struct HubRequest {
    QString method;
    QString path;
    QString rawQuery;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool tls = false;

    // The value of the first header of that name (any case), or a null array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
    // As the event log shows it: device tokens (query, authorization) and trigger tokens (path)
    // masked.
    QJsonObject toLogJson() const;
};

// A local stand-in for the hosted service: device REST API, hub WebSocket and trigger URLs on one
// port (plain and/or TLS), plus a control API on loopback. Everything runs on the thread that owns
// it, so tests drive it in-process and observe it through its signals and logs.
class Hub : public QObject {
    Q_OBJECT

public:
    struct Device {
        QString id;
        QString name;
        QString owner;
        QString token;
        QString platform;
        qint64 seq = 0;             // last sequence number handed out on this device's stream
        QList<QJsonObject> backlog; // ring frames, oldest first
    };
    struct Trigger {
        QString token;
        QString owner;
        QString name;
        QString chime;
        qint64 lastRingMs = -1;
        QList<qint64> recentMs; // ring times inside the rate window
    };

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
    void setCooldownMs(qint64 ms) { _cooldownMs = ms; }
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
    void setRefuseConnections(int httpStatus) { _refuseStatus = httpStatus; }
    void setPongs(bool enabled) { _pongs = enabled; }
    // Replaces the greeting sent on connect ({"t":"hello","cursor":<last seq>}); an empty object
    // sends none; std::nullopt restores the standard one.
    void setHelloOverride(std::optional<QJsonObject> frame) { _helloOverride = std::move(frame); }
    // How many ring frames each device's backlog keeps for replay (the oldest go first).
    void setBacklogLimit(int frames) { _backlogLimit = frames; }
    // Whether an "acknowledged" receipt sends `answered` to the owner's other devices.
    void setRelayAcknowledgements(bool enabled) { _relayAcks = enabled; }

    // REST behaviour for tests.
    // Requests to a REST path (pair, sync, /t/...) are held unanswered while set.
    void setHoldReplies(bool hold) { _hold = hold; }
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
    static constexpr int kDefaultLogLimit = 10'000;
    void setLogLimit(int entries);
    // "request" (REST, with the request), "handshake" (a WebSocket upgrade with its request),
    // "refused" and "connect" (with the raw `query`), "disconnect", "frame" (text in), "receipt"
    // (an ack frame), "sent" (a frame out).
    QList<QJsonObject> eventLog() const { return _log; }
    QList<HubRequest> requests() const { return _requests; }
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
    struct Link;
    struct Held;
    struct Scripted {
        int status;
        QByteArray body;
        QByteArray contentType;
        int times;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    bool _handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls);
    void _answer(const HubRequest &request, QHttpServerResponder &responder);
    void _pair(const HubRequest &request, QHttpServerResponder &responder);
    void _sync(const HubRequest &request, QHttpServerResponder &responder);
    void _trigger(const HubRequest &request, QHttpServerResponder &responder);
    void _control(const HubRequest &request, QHttpServerResponder &responder);
    bool _upgrade(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void _acceptSockets(HubServer *server);
    void _onText(Link *link, const QString &text);
    void _onGone(Link *link);
    void _send(Link *link, const QJsonObject &frame);
    void _logEvent(QJsonObject entry);
    QString _newId(const QString &prefix);
    Device *_device(const QString &deviceId);

    std::unique_ptr<HubServer> _plain;
    std::unique_ptr<HubServer> _tls;
    std::unique_ptr<QTcpServer> _silent;
    quint16 _port = 0;
    quint16 _tlsPort = 0;
    std::function<qint64()> _nowMs;

    QHash<QString, QString> _codes; // code -> owner
    QList<Device> _devices;
    QHash<QString, QJsonArray> _chimes; // owner -> chimes
    QHash<QString, Trigger> _triggers;
    qint64 _cooldownMs = 0;
    int _rateCount = 0;
    qint64 _rateWindowMs = 60'000;

    std::vector<std::unique_ptr<Link>> _links;
    QHash<QByteArray, QString>
        _acceptedKeys; // handshake key -> device id, until the socket arrives
    int _refuseStatus = 0;
    bool _pongs = true;
    std::optional<QJsonObject> _helloOverride;
    int _backlogLimit = 500;
    bool _relayAcks = true;
    bool _hold = false;
    std::vector<std::unique_ptr<Held>> _held;
    QHash<QString, QList<Scripted>> _scripted;

    QList<QJsonObject> _log;
    qint64 _logged = 0; // entries ever logged: the next entry's index
    int _logLimit = kDefaultLogLimit;
    QList<HubRequest> _requests;
    qint64 _counter = 0;
};

} // namespace tallowin

Q_DECLARE_METATYPE(tallowin::HubRequest)
