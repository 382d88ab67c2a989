#pragma once

#include "core/clock.h"
#include "core/event_stream.h"
#include "core/listeners.h"
#include "models/ring_event.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWebSocket;

namespace tallowin {

namespace test {
struct ObrinConnectionProbe;
}

enum class LinkState { offline, connecting, live, retrying };

// The value's own name, as the status message carries it.
QString linkStateName(LinkState state);

// Why an attempt or a connection failed, before it is turned into a text for the user.
struct LinkFailure {
    enum class Kind { socket, timeout, other };
    Kind kind = Kind::other;
    QString text;
};

// This device's live link to the hub: connects with the stored cursor, keeps itself alive with a
// heartbeat, reconnects with capped backoff and never gives up until stopped. At most one
// connection is ever live; an attempt overtaken by stop or by a newer attempt is discarded.
class ObrinConnection final : public QObject {
    Q_OBJECT
public:
    explicit ObrinConnection(Store store, QObject *parent = nullptr);
    ~ObrinConnection() override;

    void start();
    QCoro::Task<void> stop();
    QCoro::Task<void> restart();

    // Sent only while connected; otherwise the receipt is lost on purpose.
    void sendAck(const QString &id, const QString &outcome,
                 std::optional<qint64> atMs = std::nullopt,
                 std::optional<QString> reason = std::nullopt);
    QCoro::Task<void> syncChimes();

    EventStream<RingEvent> &events() { return _events; }
    EventStream<QString> &answered() { return _answered; }

    qint64 cursor() const;
    LinkState state() const { return _state; }
    std::optional<QString> error() const { return _error; }
    std::optional<int> retryDelaySeconds() const { return _retryDelaySeconds; }
    // Whether the stored settings differ from what the connection now open was made with (the
    // heartbeat period, from the check-in interval): only then does it need a restart to apply
    // them. Any later connection reads them afresh.
    bool settingsChanged() const;

    // Listeners run synchronously, in registration order, whenever the state, error, retry delay
    // or cursor may have changed, until removed or until `receiver` is destroyed. They must not
    // destroy the connection.
    Listeners<>::Id addListener(QObject *receiver, std::function<void()> listener);
    void removeListener(Listeners<>::Id id);

private:
    // The tests and the frame fuzzer call _friendly and _handleFrame on their own.
    friend struct test::ObrinConnectionProbe;

    static QString _friendly(const LinkFailure &failure);
    // One text frame of the live connection: pong, hello, answered or ring; anything else,
    // malformed frames included, is ignored.
    void _handleFrame(const QString &text);
    void _connect();
    void _onReady(QWebSocket *socket);
    void _attemptFailed(const LinkFailure &failure);
    void _abandonAttempt();
    void _discardConnection();
    void _dropped(const QString &message);
    void _scheduleReconnect();
    void _startHeartbeat();
    void _heartbeatTick(qint64 periodMs);
    void _onFrame(QWebSocket *socket, const QString &text);
    QCoro::Task<void> _flushPendingDismissals();
    void _onWake(const QString &why);
    void _set(LinkState state, std::optional<QString> error);
    void _notify();
    QString _scrubbed(QString text) const;

    Store _store;
    QWebSocket *_socket = nullptr;
    QList<QMetaObject::Connection> _subscription;
    QWebSocket *_pending = nullptr;
    std::unique_ptr<TimerHandle> _readyLimit;
    std::unique_ptr<TimerHandle> _heartbeat;
    std::unique_ptr<TimerHandle> _reconnect;
    std::optional<qint64> _lastPongUs;        // monotonic
    std::optional<qint64> _heartbeatPeriodMs; // of the heartbeat running now
    int _attempts = 0;
    // Bumped by every attempt, start and stop: whatever completes for an older value is stale.
    quint64 _generation = 0;
    quint64 _stops = 0;
    bool _stopped = true;
    LinkState _state = LinkState::offline;
    std::optional<QString> _error;
    std::optional<int> _retryDelaySeconds;
    std::optional<QString> _token; // of the attempt under way, to keep it out of error texts
    Listeners<> _listeners;
    EventStream<RingEvent> _events;
    EventStream<QString> _answered;
};

} // namespace tallowin
