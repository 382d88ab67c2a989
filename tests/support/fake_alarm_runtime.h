#pragma once

#include "alarm/alarm_runtime.h"
#include "core/failure.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace tallowin::test {

// The screens' side of the alarm service, scripted: records what it is sent (and what it dropped
// while stopped), can refuse to start or stop, and delivers service messages on demand.
class FakeAlarmRuntime final : public AlarmRuntime {
public:
    QCoro::Task<void> start() override
    {
        ++starts;
        if (failStart)
            throw Failure(QStringLiteral("service would not start"));
        running = true;
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        if (failStop)
            throw Failure(QStringLiteral("service would not stop"));
        running = false;
        co_return;
    }
    void toAlarm(const QVariant &message) override
    {
        (running ? sent : dropped).append(message.toMap());
    }
    ListenerId listen(QObject *receiver, Listener callback) override
    {
        ++_count;
        return _listeners.add(receiver, std::move(callback));
    }
    void unlisten(ListenerId id) override
    {
        --_count;
        _listeners.remove(id);
    }

    // A message from the service to the screens.
    void deliver(const QVariantMap &message) { _listeners.tell(message); }
    // The kinds sent, in order.
    QStringList kinds() const
    {
        QStringList out;
        for (const QVariantMap &m : sent)
            out << m.value(QStringLiteral("t")).toString();
        return out;
    }
    QList<QVariantMap> ofKind(const QString &kind) const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &m : sent)
            if (m.value(QStringLiteral("t")).toString() == kind)
                out << m;
        return out;
    }
    int listeners() const { return _count; }

    bool failStart = false;
    bool failStop = false;
    bool running = false;
    int starts = 0;
    int stops = 0;
    QList<QVariantMap> sent;
    QList<QVariantMap> dropped;

private:
    Listeners<ServiceMessage> _listeners;
    int _count = 0;
};

} // namespace tallowin::test
