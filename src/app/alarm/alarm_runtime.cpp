#include "alarm/alarm_runtime.h"

#include "core/clock.h"

namespace tallowin {

namespace {

QDateTime localNow()
{
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}

} // namespace

InProcessRuntime::InProcessRuntime(HandlerFactory factory, AlarmHost &host)
    : _factory(std::move(factory)), _host(host)
{}

InProcessRuntime::~InProcessRuntime() = default;

QCoro::Task<void> InProcessRuntime::start()
{
    // Also while an earlier start is still waiting for the service to come up.
    if (_handler)
        co_return;
    // Stored first, so that messages reach the service from here on.
    _handler = _factory();
    std::shared_ptr<TaskHandler> handler = _handler;
    _subscription = _host.messages().listen(
        [this](const ServiceMessage &message) { _listeners.tell(message); });
    co_await handler->onStart(localNow());
    // A stop (and maybe a new start) while the service was coming up owns the state now.
    if (_handler != handler)
        co_return;
    _repeatTimer = Clock::instance().periodic(repeatIntervalMs, [this] {
        if (_handler)
            _handler->onRepeatEvent(localNow());
    });
}

QCoro::Task<void> InProcessRuntime::stop()
{
    _repeatTimer.reset();
    _subscription.cancel();
    if (std::shared_ptr<TaskHandler> handler = _handler)
        co_await handler->onDestroy(localNow(), false);
    _handler.reset();
}

void InProcessRuntime::toAlarm(const QVariant &message)
{
    if (_handler)
        _handler->onReceiveData(message);
}

AlarmRuntime::ListenerId InProcessRuntime::listen(QObject *receiver, Listener callback)
{
    return _listeners.add(receiver, std::move(callback));
}

void InProcessRuntime::unlisten(ListenerId id)
{
    _listeners.remove(id);
}

} // namespace tallowin
