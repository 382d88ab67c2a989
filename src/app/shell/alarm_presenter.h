#pragma once

#include "alarm/alarm_host.h"
#include "alarm/background/owned_screen.h"
#include "models/active_alarm.h"
#include "platform/notification_service.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tallowin {

class AlarmOverlay;
class AlarmWindowFit;
class TimerHandle;

// The alarm as the screens present it: the card over the shell, the window raised for it and fitted
// to it, and put away again; the end of the alarm by the card, the notification, the auto-dismiss
// timer or an answer from elsewhere.
class AlarmPresenter : public QObject {
    Q_OBJECT
public:
    // The card covers `shell`'s whole window; `toAlarm` sends a message to the alarm service;
    // `changed` runs whenever the alarm shown changes (the shell then rebuilds its screens and
    // calls updateCard()).
    AlarmPresenter(QWidget *shell, Store store, std::function<void(const ServiceMessage &)> toAlarm,
                   std::function<void()> changed);
    ~AlarmPresenter() override;

    const std::optional<ActiveAlarm> &activeAlarm() const { return _activeAlarm; }
    bool ownsScreen() const { return _owned.owns(); }
    bool windowRaised() const { return _windowRaised; }
    bool hasAutoDismissTimer() const;
    // Built on first use: the card of the first alarm.
    AlarmOverlay *overlay();

    // Shows the card of the active alarm over the shell, or takes the card away.
    void updateCard();
    // The shell changed size: the card follows.
    void fitCardToShell();

    // A "ring" message of the service: the card for it, once the store says its chime.
    QCoro::Task<void> showAlarm(ServiceMessage message);
    // The service's "answered" for an alert: its card goes.
    void answered(const QString &alertId);
    // A click on the ringing notification or on its "Acknowledge".
    void onNotificationResponse(const NotificationResponse &response);
    // Ends the card's alarm: byUser true from "Acknowledge", false from a timer.
    void dismiss(bool byUser = false);
    // The app's lifecycle moved (names as the shell logs them). True when that finished the
    // alarm.
    bool lifecycleChanged(const QString &previous, const QString &now);

    // The window that holds a card of this size: 48 more each way, rounded up.
    static QSize windowSizeFor(QSizeF card);
    // The log line of fitting the window to a card of this size.
    static QString windowFitLine(QSizeF card);

private:
    AlarmWindowFit &_windowFit();
    void _restoreScreen();
    void _fitWindowToAlarmCard(QSizeF card);
    void _closeAppScreen();
    // Cancels the window's open dialogs: nothing modal stands between the user and a card.
    void _closeDialogs();

    QWidget *_shell;
    Store _store;
    std::function<void(const ServiceMessage &)> _toAlarm;
    std::function<void()> _changed;

    std::optional<ActiveAlarm> _activeAlarm;
    std::unique_ptr<TimerHandle> _autoDismiss;
    bool _windowRaised = false;
    std::unique_ptr<AlarmWindowFit> _fit;
    AlarmOverlay *_overlay = nullptr;
    // A card that owns the screen: nothing on the desktop has one (see OwnedScreen).
    OwnedScreen _owned;
};

} // namespace tallowin
