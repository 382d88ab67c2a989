#pragma once

#include "platform/notification_service.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

namespace tallowin::test {

// A notification service that records what the app asks of it. Installs itself as the
// process-wide service while it lives.
class FakeNotifications final : public QObject, public NotificationService {
    Q_OBJECT

public:
    struct Shown {
        int id = 0;
        QString title;
        QString body;
        std::optional<NotificationAttributes> attributes;
        std::optional<QString> payload;
    };

    FakeNotifications();
    ~FakeNotifications() override;

    QCoro::Task<void> initialize(NotificationInitSettings settings) override;
    QCoro::Task<void> show(int id, QString title, QString body,
                           std::optional<NotificationAttributes> attributes,
                           std::optional<QString> payload) override;
    QCoro::Task<void> cancel(int id) override;

    // The user dismisses a showing notification: the initialisation's callback gets its payload.
    void dismiss(int id);
    // The user clicks a showing notification (no action) or one of the actions it offers: the
    // response callback hears it, with the activation token the server handed out. False when it
    // is not showing, does not offer that action, or is a kept one (nothing to choose).
    bool choose(int id, std::optional<QString> action = std::nullopt,
                QString activationToken = QString());

    // While held, show() waits until releaseHeld(): a slow notification service.
    void hold() { _held = true; }
    void releaseHeld();

    // Every call in order: "initialize", "show <id>", "cancel <id>".
    QStringList calls;
    QList<Shown> shown;
    QMap<int, Shown> showing;
    QList<int> cancelled;
    int initializeCount = 0;
    NotificationInitSettings settings;
    // When set, the operation throws a Failure with this text.
    std::optional<QString> failInitialize;
    std::optional<QString> failShow;
    std::optional<QString> failCancel;

Q_SIGNALS:
    void released();

private:
    bool _held = false;
};

} // namespace tallowin::test
