#include "alarm/alarm_host.h"

namespace tallowin {

InProcessHost &InProcessHost::instance()
{
    // Deliberately leaked: the host outlives every screen and service of the process.
    static InProcessHost *host = new InProcessHost;
    return *host;
}

void InProcessHost::toUi(const ServiceMessage &message)
{
    _messages.add(message);
}

QCoro::Task<bool> InProcessHost::uiIsInFront()
{
    co_return _uiIsInFront;
}

AlarmHost &defaultAlarmHost()
{
    return InProcessHost::instance();
}

} // namespace tallowin
