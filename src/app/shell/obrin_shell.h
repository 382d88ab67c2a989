#pragma once

#include "alarm/alarm_runtime.h"
#include "core/event_stream.h"
#include "models/active_alarm.h"
#include "models/device_settings.h"
#include "models/link_status.h"
#include "store/store.h"
#include "ui/home/home_screen.h"
#include "ui/pair/pair_screen.h"

#include "platform/notification_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace tallowin {

namespace test {
struct ObrinShellProbe;
}

class AlarmOverlay;
class AlarmPresenter;
class MessageBar;

// The first pairing of this computer switches start at login on: a receiver that does not come
// back after a restart misses every alarm until someone opens it. Later pairings leave the user's
// choice as it is, and so does an entry the user made by hand.
QCoro::Task<void> startAtLoginOnFirstPairing(Store store);

// The single top-level screen: the pair screen until this computer is paired, the home screen
// afterwards, and the alarm card over either while an alarm shows (AlarmPresenter raises and fits
// the window for the card and ends the alarm). It starts and stops the alarm service, listens to
// its messages, switches the screens, and wires the tray.
class ObrinShell : public QWidget {
    Q_OBJECT
public:
    using ThemeModeCallback = std::function<void(ThemeMode)>;

    ObrinShell(Store store, ThemeMode themeMode, ThemeModeCallback onThemeMode,
               QWidget *parent = nullptr);
    ~ObrinShell() override;

    // Before start(): the service to drive instead of the in-process one (tests).
    void setRuntime(std::unique_ptr<AlarmRuntime> runtime);
    // Registers with the service and the tray and, when paired, goes live.
    void start();
    void setThemeMode(ThemeMode mode);
    // Stops the alarm service (the program is about to end).
    QCoro::Task<void> shutdown();

    bool isPaired() const { return _paired; }
    const LinkStatus &status() const { return _status; }
    bool isListening() const { return _listening; }
    const std::optional<ActiveAlarm> &activeAlarm() const;
    bool ownsScreen() const;
    bool windowRaised() const;
    bool hasAutoDismissTimer() const;
    // Built on first use: the card of the first alarm.
    AlarmOverlay *overlay();
    HomeScreen *homeScreen() const { return _home; }
    PairScreen *pairScreen() const { return _pair; }

    // The window that holds a card of this size: 48 more each way, rounded up.
    static QSize windowSizeFor(QSizeF card);
    static const QString noTrayNotice;
    // The log line of fitting the window to a card of this size.
    static QString windowFitLine(QSizeF card);

    // The toolkit's app-lifecycle news (connected in start()).
    void onLifecycle(Qt::ApplicationState state);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The tests unpair through _onUnpaired directly.
    friend struct test::ObrinShellProbe;

    // What the pair screen calls after a successful pairing, and the home screen after the user
    // unpaired this computer.
    QCoro::Task<void> _onPaired();
    QCoro::Task<void> _onUnpaired();
    AlarmRuntime &_alarmRuntime();
    void _rebuild();
    void _send(const QString &kind);
    void _onServiceData(const ServiceMessage &message);
    QCoro::Task<void> _goLive();
    QCoro::Task<void> _afterFirstFrame();
    QCoro::Task<void> _startAlarm();
    QCoro::Task<void> _setListening(bool on);

    Store _store;
    ThemeMode _themeMode;
    ThemeModeCallback _onThemeMode;

    bool _paired = false;
    LinkStatus _status = LinkStatus::offline();
    bool _listening = true;
    QString _lifecycle = QStringLiteral("resumed");
    std::unique_ptr<AlarmRuntime> _runtime;
    // The card, the window raised and fitted for it, the end of the alarm.
    std::unique_ptr<AlarmPresenter> _alarms;

    AlarmRuntime::ListenerId _listenerId = 0;
    StreamSubscription _notificationResponses;
    // The session has no tray: said once on the home screen.
    bool _noTray = false;
    bool _noTraySaid = false;
    QPointer<MessageBar> _noTrayBar;
    bool _started = false;

    QStackedLayout *_stack = nullptr;
    QPointer<HomeScreen> _home;
    QPointer<PairScreen> _pair;
};

} // namespace tallowin
