#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tallowin::test {

// Watches the session bus's notification traffic through dbus-monitor: every Notify call that
// reached the notification daemon (with the daemon's answer), every CloseNotification call and
// every NotificationClosed signal, each stamped with the bus monitor's wall-clock time.
class NotificationMonitor {
public:
    struct Posted {
        qint64 callUs = 0;   // when the Notify call passed the bus
        qint64 replyUs = -1; // when the daemon answered
        QString sender;
        qint64 serial = 0;
        QString appName;
        quint32 replacesId = 0;
        QString summary;
        QString body;
        int urgency = -1;
        int expireTimeoutMs = 0;
        quint32 serverId = 0; // the daemon's id, 0 until it answered
        QStringList actions;  // keys and labels, in turn
    };
    struct Closed {
        qint64 timeUs = 0;
        quint32 serverId = 0;
        quint32 reason = 0;
    };

    NotificationMonitor();
    ~NotificationMonitor();

    bool start();
    void stop();

    // Reads what the monitor printed so far.
    void poll();
    const QList<Posted> &posted();
    QList<Posted> postedMatching(const std::function<bool(const Posted &)> &match);
    // Daemon ids that CloseNotification was called for, in order.
    const QList<quint32> &closeCalls();
    const QList<Closed> &closedSignals();

    // Waits (spinning the event loop) until a matching answered Notify was seen.
    std::optional<Posted> waitForPosted(const std::function<bool(const Posted &)> &match,
                                        int timeoutMs);

private:
    void _parse(const QString &line);
    void _finishMessage();

    QProcess _process;
    QByteArray _pending;
    QList<Posted> _posted;
    QList<quint32> _closeCalls;
    QList<Closed> _closed;

    // The message being read.
    enum class Kind { none, notify, closeCall, closedSignal, reply };
    Kind _kind = Kind::none;
    qint64 _timeUs = 0;
    QString _sender;
    QString _destination;
    qint64 _serial = 0;
    qint64 _replySerial = 0;
    QStringList _strings;
    QList<qint64> _numbers;
    int _urgency = -1;
    QStringList _actions;
    int _arrays = 0;
    bool _nextIsUrgency = false;
    int _depth = 0;
};

} // namespace tallowin::test
