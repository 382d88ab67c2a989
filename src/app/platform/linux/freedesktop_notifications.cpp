#include "platform/linux/freedesktop_notifications.h"

#include "core/failure.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <utility>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;

// A daemon that does not answer must not hold a ring up for the bus's default 25 s.
constexpr int kCallTimeoutMs = 3000;

constexpr uint kReasonDismissedByUser = 2;

// The action the server invokes when the notification itself is clicked.
const QString kDefaultAction = u"default"_s;

// freedesktop urgency levels.
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), _bus(bus)
{}

QCoro::Task<QDBusMessage> FreedesktopNotifications::_call(QString method, QVariantList arguments)
{
    if (!_bus.isConnected())
        throw Failure(u"no session bus: "_s + _bus.lastError().message());
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    // The pending call must outlive the suspension: keep it in this frame.
    const QDBusPendingCall pending = _bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw Failure(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    }
    co_return reply;
}

QCoro::Task<void> FreedesktopNotifications::initialize(NotificationInitSettings settings)
{
    // Asking for the capabilities fails at once when no daemon owns the name and none can be
    // activated, so a desktop without notifications is found out quickly.
    const QDBusMessage reply = co_await _call(u"GetCapabilities"_s, QVariantList());
    _capabilities = reply.arguments().value(0).toStringList();
    _settings = std::move(settings);
    if (!_subscribed) {
        _subscribed = _bus.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this,
                                   SLOT(_onClosed(uint, uint)));
        if (!_subscribed)
            throw Failure(u"could not subscribe to NotificationClosed: "_s +
                          _bus.lastError().message());
    }
    if (!_subscribedToActions && _settings.onResponse) {
        _subscribedToActions = _bus.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this,
                                            SLOT(_onActionInvoked(uint, QString)));
        if (!_subscribedToActions)
            throw Failure(u"could not subscribe to ActionInvoked: "_s + _bus.lastError().message());
    }
    if (!_subscribedToTokens && _settings.onResponse) {
        // Servers of protocol 1.2 send it right before ActionInvoked: the desktop's permission for
        // our window to take the focus because the user chose the notification. Older servers
        // never send it, which is no error.
        _subscribedToTokens = _bus.connect(kService, kPath, kInterface, u"ActivationToken"_s, this,
                                           SLOT(_onActivationToken(uint, QString)));
    }
}

QStringList
FreedesktopNotifications::_actionsFor(const std::optional<NotificationAttributes> &attributes) const
{
    // Actions that nobody hears, or that the server cannot show, would be empty promises.
    QStringList actions;
    if (!_settings.onResponse || !_subscribedToActions || !_capabilities.contains(u"actions"_s))
        return actions;
    if (attributes && attributes->kept)
        return actions;
    const QString appName = _settings.appName.isEmpty() ? u"Tallowin"_s : _settings.appName;
    actions << kDefaultAction << u"Open "_s + appName;
    if (attributes) {
        for (const NotificationAction &action : attributes->actions) {
            if (!action.key.isEmpty() && action.key != kDefaultAction)
                actions << action.key << action.label;
        }
    }
    return actions;
}

QCoro::Task<void> FreedesktopNotifications::show(int id, QString title, QString body,
                                                 std::optional<NotificationAttributes> attributes,
                                                 std::optional<QString> payload)
{
    QVariantMap hints;
    if (attributes) {
        hints.insert(u"category"_s, u"device.error"_s);
        // The protocol wants the urgency as a byte; an int is ignored or rejected by daemons.
        hints.insert(u"urgency"_s,
                     QVariant::fromValue<uchar>(freedesktopUrgent(*attributes) ? kUrgencyCritical
                                                                               : kUrgencyNormal));
        // Servers take a notification away once one of its actions is chosen; the one of a card
        // on the screen stays until the alarm ends (a click on it brings the card forward, and
        // after a click elsewhere it is the way back).
        if (attributes->withCard && !attributes->kept)
            hints.insert(u"resident"_s, true);
    }
    // With body markup the daemon parses our text: alert texts come from other people.
    if (_capabilities.contains(u"body-markup"_s))
        body = body.toHtmlEscaped();

    const QString appName = _settings.appName.isEmpty() ? u"Tallowin"_s : _settings.appName;
    QVariantList arguments;
    arguments << appName << _serverIds.value(id, 0u) << _settings.iconName << title << body
              << _actionsFor(attributes) << hints << freedesktopTimeoutMs(attributes);
    const QDBusMessage reply = co_await _call(u"Notify"_s, arguments);
    const uint serverId = reply.arguments().value(0).toUInt();
    if (serverId == 0)
        throw Failure(u"the notification server answered without an id"_s);

    // The replaced notification may have gone meanwhile and the server then hands out a new id.
    const uint previous = _serverIds.value(id, 0);
    if (previous != 0 && previous != serverId)
        _posted.remove(previous);
    _serverIds.insert(id, serverId);
    Posted posted;
    posted.id = id;
    posted.payload = payload;
    posted.reportDismissal = attributes && attributes->reportDismissal;
    posted.kept = attributes && attributes->kept;
    _posted.insert(serverId, posted);
}

QCoro::Task<void> FreedesktopNotifications::cancel(int id)
{
    const auto found = _serverIds.constFind(id);
    if (found == _serverIds.constEnd())
        co_return;
    const uint serverId = *found;
    // Forget it before asking: some daemons send NotificationClosed before the call's reply, and
    // that signal must not be taken for a closing of anything else.
    _forget(serverId);
    QVariantList arguments;
    arguments << serverId;
    co_await _call(u"CloseNotification"_s, arguments);
}

std::optional<uint> FreedesktopNotifications::serverIdFor(int id) const
{
    const auto found = _serverIds.constFind(id);
    if (found == _serverIds.constEnd())
        return std::nullopt;
    return *found;
}

void FreedesktopNotifications::_forget(uint serverId)
{
    const auto posted = _posted.constFind(serverId);
    if (posted == _posted.constEnd())
        return;
    const auto mapped = _serverIds.constFind(posted->id);
    if (mapped != _serverIds.constEnd() && *mapped == serverId)
        _serverIds.remove(posted->id);
    _posted.erase(posted);
}

void FreedesktopNotifications::_onClosed(uint serverId, uint reason)
{
    const auto found = _posted.constFind(serverId);
    if (found == _posted.constEnd())
        return;
    const Posted posted = *found;
    _forget(serverId);
    if (reason == kReasonDismissedByUser && posted.reportDismissal && !posted.chosen &&
        _settings.onDismissed)
        _settings.onDismissed(NotificationResponse{posted.id, posted.payload, std::nullopt, {}});
}

void FreedesktopNotifications::_onActionInvoked(uint serverId, const QString &key)
{
    // Only our own notifications count: a server may send the signal to every client.
    const auto found = _posted.find(serverId);
    if (found == _posted.end() || !_settings.onResponse)
        return;
    const QString token = std::exchange(found->activationToken, QString());
    if (found->kept)
        return;
    found->chosen = true;
    NotificationResponse response{found->id, found->payload, std::nullopt, token};
    if (key != kDefaultAction)
        response.actionId = key;
    // The callback may cancel this very notification: nothing of ours is touched after it.
    _settings.onResponse(std::move(response));
}

void FreedesktopNotifications::_onActivationToken(uint serverId, const QString &token)
{
    const auto found = _posted.find(serverId);
    if (found != _posted.end())
        found->activationToken = token;
}

} // namespace tallowin
