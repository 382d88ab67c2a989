#include "services/alarm_host.h"

#include <QMetaObject>

namespace tallowin {

MessageSubscription &MessageSubscription::operator=(MessageSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        _alive = std::move(other._alive);
    }
    return *this;
}

void MessageSubscription::cancel()
{
    if (_alive)
        *_alive = false;
    _alive.reset();
}

InProcessHost &InProcessHost::instance()
{
    // Deliberately leaked: the host outlives every screen and service of the process.
    static InProcessHost *host = new InProcessHost;
    return *host;
}

void InProcessHost::toUi(const ServiceMessage &message)
{
    std::erase_if(_subscribers, [](const Subscriber &s) { return !*s.alive; });
    // Each current subscriber gets its own queued delivery; posted events keep the send order.
    for (const Subscriber &subscriber : _subscribers) {
        QMetaObject::invokeMethod(
            this,
            [alive = subscriber.alive, onMessage = subscriber.onMessage, message] {
                if (*alive)
                    onMessage(message);
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<bool> InProcessHost::uiIsInFront()
{
    co_return _uiIsInFront;
}

MessageSubscription InProcessHost::messages(std::function<void(const ServiceMessage &)> onMessage)
{
    auto alive = std::make_shared<bool>(true);
    _subscribers.push_back({alive, std::move(onMessage)});
    return MessageSubscription(alive);
}

AlarmHost &defaultAlarmHost()
{
    return InProcessHost::instance();
}

} // namespace tallowin
