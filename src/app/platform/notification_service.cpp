#include "platform/notification_service.h"

#include "core/failure.h"

#include <QtGlobal>

#include <limits>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include "platform/linux/freedesktop_notifications.h"
#endif

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

NotificationService *installedService = nullptr;

#if !(defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD))
// Where we have no adapter yet: initialising fails, so the ringer works without notifications.
class UnsupportedNotifications final : public NotificationService {
public:
    QCoro::Task<void> initialize(NotificationInitSettings) override
    {
        throw Failure(u"notifications are not supported on this platform"_s);
        co_return;
    }
    QCoro::Task<void> show(int, QString, QString, std::optional<NotificationAttributes>,
                           std::optional<QString>) override
    {
        throw Failure(u"notifications are not supported on this platform"_s);
        co_return;
    }
    QCoro::Task<void> cancel(int) override { co_return; }
};
#endif

NotificationService &platformService()
{
    // Lives for the process; never destroyed, so no exit-time teardown touches the bus.
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    static auto *service = new FreedesktopNotifications;
#else
    static auto *service = new UnsupportedNotifications;
#endif
    return *service;
}

} // namespace

int freedesktopTimeoutMs(const std::optional<NotificationAttributes> &attributes)
{
    if (!attributes)
        return -1;
    if (attributes->autoExpireSec >= 1) {
        // The protocol carries an int32 of milliseconds; a longer expiry is as good as never.
        constexpr qint64 limit = std::numeric_limits<int>::max() / 1000;
        return int(qMin(attributes->autoExpireSec, limit) * 1000);
    }
    if (attributes->persistent && attributes->requireAck)
        return 0;
    if (attributes->withCard && !attributes->kept)
        return 0;
    return -1;
}

bool freedesktopUrgent(const NotificationAttributes &attributes)
{
    return attributes.critical || (attributes.requireAck && !attributes.kept);
}

NotificationService &NotificationService::instance()
{
    return installedService ? *installedService : platformService();
}

void NotificationService::setInstance(NotificationService *service)
{
    installedService = service;
}

} // namespace tallowin
