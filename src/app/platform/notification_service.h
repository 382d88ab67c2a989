#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tallowin {

// What the user did to a notification, handed to the dismissal and response callbacks.
struct NotificationResponse {
    int id = 0;
    std::optional<QString> payload;
    // The key of the action the user chose; none when they chose the notification itself.
    std::optional<QString> actionId;
    // What the notification server handed out with the choice to let the app's window take the
    // focus (a Wayland activation token, an X11 startup id); empty when it gave none.
    QString activationToken;
};

// How the app wants its notifications set up: names for the system, where a user's dismissal goes,
// and where their choice of a notification or one of its actions goes.
struct NotificationInitSettings {
    QString appName;
    QString iconName;
    std::function<void(NotificationResponse)> onDismissed;
    // Set: every notification can be chosen (clicked), and actions are offered.
    std::function<void(NotificationResponse)> onResponse;
};

// A button on a notification: its key comes back in NotificationResponse::actionId.
struct NotificationAction {
    QString key;
    QString label;

    bool operator==(const NotificationAction &) const = default;
};

// Presentation wishes of an alert's notification. They are platform neutral; each adapter maps what
// its system supports and ignores the rest.
struct NotificationAttributes {
    QString channelId;
    QString channelName;
    // Highest importance and priority when true, high otherwise.
    bool critical = false;
    // Seconds after which the notification removes itself; 0 or less means no expiry.
    qint64 autoExpireSec = 0;
    bool persistent = false;
    bool requireAck = false;
    bool fullScreen = false;
    // Report the user's dismissal to the callback given at initialisation.
    bool reportDismissal = true;
    // Offered where the system shows actions.
    QList<NotificationAction> actions;
    // The alarm shows its card: the notification stays as long as the card does (the ringer
    // takes it away when the alarm ends), never expiring on the server's own timer first.
    bool withCard = false;
    // What is left of an alarm that has ended, kept to show it rang: nothing waits on it any more,
    // so it offers no actions and nothing happens when it is chosen.
    bool kept = false;
};

// The freedesktop expire_timeout for the attributes: the expiry when one is asked for, "never" for
// a notification that must stay until acknowledged or that stands for a card on the screen, else
// the server's default.
int freedesktopTimeoutMs(const std::optional<NotificationAttributes> &attributes);
// Whether the freedesktop urgency is critical: for a critical chime, and for an alarm that waits
// for acknowledgement (do-not-disturb must not hide what someone waits on).
bool freedesktopUrgent(const NotificationAttributes &attributes);

// The system's notification service. Every operation may throw a Failure.
class NotificationService {
public:
    virtual ~NotificationService() = default;

    // Connects to the system's service; throws when none is there. May be called again (a platform
    // that needs it asks for permission here).
    virtual QCoro::Task<void> initialize(NotificationInitSettings settings) = 0;
    // Shows a notification under the app's id; showing the same id again replaces it.
    virtual QCoro::Task<void> show(int id, QString title, QString body,
                                   std::optional<NotificationAttributes> attributes,
                                   std::optional<QString> payload) = 0;
    // Removes the notification with the app's id; an unknown id is not an error.
    virtual QCoro::Task<void> cancel(int id) = 0;

    // The process-wide service: the platform's adapter unless a test installed another one.
    static NotificationService &instance();
    // nullptr restores the platform's adapter. The caller keeps ownership.
    static void setInstance(NotificationService *service);
};

} // namespace tallowin
