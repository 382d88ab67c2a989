/*
 * Asks the notification server on the given bus who it is, then what it can do, one call after the
 * other. Failures don't throw: they end up as text in the result's error field, and whatever was
 * learned before the failure stays filled in.
 */
#include "platform/notification_server_info.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// Asked while the user waits for the diagnostics: a server that does not answer is reported.
constexpr int kCallTimeoutMs = 2000;

// Takes its arguments by value: the coroutine is suspended while the call runs, and a reference
// could outlive what it points to.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QString method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, method);
    const QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    co_return co_await pending;
}

QString errorOf(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

} // namespace

QCoro::Task<NotificationServerInfo> queryNotificationServer(QDBusConnection bus)
{
    NotificationServerInfo info;
    if (!bus.isConnected()) {
        info.error = u"no session bus"_s;
        co_return info;
    }
    const QDBusMessage about = co_await call(bus, u"GetServerInformation"_s);
    // A server that stays silent ends up here too: QtDBus turns the time-out into an error reply.
    if (about.type() == QDBusMessage::ErrorMessage) {
        info.error = errorOf(about);
        co_return info;
    }
    const QVariantList fields = about.arguments();
    // QList::value() gives an invalid QVariant past the end, so a reply with too few fields leaves
    // empty strings instead of failing.
    info.name = fields.value(0).toString();
    info.vendor = fields.value(1).toString();
    info.version = fields.value(2).toString();
    info.specVersion = fields.value(3).toString();
    const QDBusMessage capabilities = co_await call(bus, u"GetCapabilities"_s);
    if (capabilities.type() == QDBusMessage::ErrorMessage)
        info.error = errorOf(capabilities);
    else
        info.capabilities = capabilities.arguments().value(0).toStringList();
    co_return info;
}

} // namespace tallowin
