#pragma once

#include "platform/notification_service.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace tallowin {

// Notifications through the freedesktop Notifications service on the session bus. The server picks
// its own ids; we map the app's ids onto them so that showing an id again replaces its notification
// and cancelling closes the right one.
class FreedesktopNotifications final : public QObject, public NotificationService {
    Q_OBJECT

public:
    explicit FreedesktopNotifications(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                      QObject *parent = nullptr);

    QCoro::Task<void> initialize(NotificationInitSettings settings) override;
    QCoro::Task<void> show(int id, QString title, QString body,
                           std::optional<NotificationAttributes> attributes,
                           std::optional<QString> payload) override;
    QCoro::Task<void> cancel(int id) override;

    // The server's id of a notification that is showing, as far as we know.
    std::optional<uint> serverIdFor(int id) const;
    QStringList capabilities() const { return _capabilities; }

private Q_SLOTS:
    void _onClosed(uint serverId, uint reason);
    void _onActionInvoked(uint serverId, const QString &key);
    void _onActivationToken(uint serverId, const QString &token);

private:
    struct Posted {
        int id = 0;
        std::optional<QString> payload;
        bool reportDismissal = false;
        // The user chose it or one of its actions: the closing that some daemons send next is
        // part of that choice, not a dismissal.
        bool chosen = false;
        // Nothing waits on it any more: a choice of it goes nowhere.
        bool kept = false;
        // Handed out by the server just before it reports the choice the token belongs to.
        QString activationToken;
    };

    QCoro::Task<QDBusMessage> _call(QString method, QVariantList arguments);
    QStringList _actionsFor(const std::optional<NotificationAttributes> &attributes) const;
    void _forget(uint serverId);

    QDBusConnection _bus;
    bool _subscribed = false;
    bool _subscribedToActions = false;
    bool _subscribedToTokens = false;
    QStringList _capabilities;
    NotificationInitSettings _settings;
    QHash<int, uint> _serverIds;
    QHash<uint, Posted> _posted;
};

} // namespace tallowin
