#pragma once

#include "alarm/alarm_host.h"
#include "alarm/task_handler.h"
#include "core/listeners.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace tallowin {

class TimerHandle;

// The screens' side of the message boundary.
class AlarmRuntime {
public:
    using Listener = std::function<void(const ServiceMessage &)>;
    using ListenerId = Listeners<ServiceMessage>::Id;

    virtual ~AlarmRuntime() = default;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Hands a message to the running service at once; dropped when none runs.
    virtual void toAlarm(const QVariant &message) = 0;
    // `callback` hears every later message from the service, across stop and start, until
    // unlisten(id) or until `receiver` (a screen, say) is destroyed.
    virtual ListenerId listen(QObject *receiver, Listener callback) = 0;
    virtual void unlisten(ListenerId id) = 0;
};

// Runs the alarm service inside this process, on the screens' event loop.
class InProcessRuntime final : public AlarmRuntime {
public:
    using HandlerFactory = std::function<std::shared_ptr<TaskHandler>()>;

    InProcessRuntime(HandlerFactory factory, AlarmHost &host);
    ~InProcessRuntime() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void toAlarm(const QVariant &message) override;
    ListenerId listen(QObject *receiver, Listener callback) override;
    void unlisten(ListenerId id) override;

    bool hasHandler() const { return bool(_handler); }
    bool isRunning() const { return bool(_repeatTimer); }

    static constexpr qint64 repeatIntervalMs = 60'000;

private:
    HandlerFactory _factory;
    AlarmHost &_host;
    std::shared_ptr<TaskHandler> _handler;
    std::unique_ptr<TimerHandle> _repeatTimer;
    Listeners<ServiceMessage> _listeners;
    StreamSubscription _subscription;
};

} // namespace tallowin
