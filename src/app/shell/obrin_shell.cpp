#include "shell/obrin_shell.h"

#include "alarm/alarm_task_handler.h"
#include "alarm/ringer.h"
#include "core/async.h"
#include "core/log.h"
#include "desktop/desktop_tray.h"
#include "platform/start_at_login.h"
#include "shell/alarm_presenter.h"
#include "ui/home/home_screen.h"
#include "ui/pair/pair_screen.h"
#include "ui/widgets/message_bar.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

QString lifecycleName(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return u"resumed"_s;
    case Qt::ApplicationInactive:
        return u"inactive"_s;
    case Qt::ApplicationHidden:
        return u"hidden"_s;
    case Qt::ApplicationSuspended:
        return u"paused"_s;
    }
    return u"resumed"_s;
}

} // namespace

// One line: closing the window keeps the program running, and a second start brings it back.
const QString ObrinShell::noTrayNotice =
    u"No tray here: start Tallowin again to reopen a closed window."_s;

ObrinShell::ObrinShell(Store store, ThemeMode themeMode, ThemeModeCallback onThemeMode,
                       QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _themeMode(themeMode),
      _onThemeMode(std::move(onThemeMode)),
      _alarms(std::make_unique<AlarmPresenter>(
          this, _store, [this](const ServiceMessage &message) { _alarmRuntime().toAlarm(message); },
          [this] { _rebuild(); }))
{
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    // The way to quit from the window, as the tray's "Quit Tallowin" (the only way when the
    // session has no tray).
    auto quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, [] { DesktopTray::instance().quit(); });
}

AlarmOverlay *ObrinShell::overlay()
{
    return _alarms->overlay();
}

ObrinShell::~ObrinShell()
{
    if (_started) {
        DesktopTray::instance().setQuitCallback({});
        DesktopTray::instance().setListenCallback({});
    }
    if (_runtime && _listenerId)
        _runtime->unlisten(_listenerId);
    // The screens hold the runtime: they go before it does.
    delete _home;
    delete _pair;
    _alarms.reset();
}

void ObrinShell::setRuntime(std::unique_ptr<AlarmRuntime> runtime)
{
    _runtime = std::move(runtime);
}

AlarmRuntime &ObrinShell::_alarmRuntime()
{
    if (!_runtime)
        _runtime = createAlarmRuntime();
    return *_runtime;
}

const std::optional<ActiveAlarm> &ObrinShell::activeAlarm() const
{
    return _alarms->activeAlarm();
}

bool ObrinShell::ownsScreen() const
{
    return _alarms->ownsScreen();
}

bool ObrinShell::windowRaised() const
{
    return _alarms->windowRaised();
}

bool ObrinShell::hasAutoDismissTimer() const
{
    return _alarms->hasAutoDismissTimer();
}

QSize ObrinShell::windowSizeFor(QSizeF card)
{
    return AlarmPresenter::windowSizeFor(card);
}

QString ObrinShell::windowFitLine(QSizeF card)
{
    return AlarmPresenter::windowFitLine(card);
}

void ObrinShell::start()
{
    if (_started)
        return;
    _started = true;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ObrinShell::onLifecycle);
    _paired = _store.isPaired();
    // Tied to the shell's life: no message reaches a shell that is gone.
    _listenerId = _alarmRuntime().listen(
        this, [this](const ServiceMessage &message) { _onServiceData(message); });
    // The ringing notification is a second view of the alarm; dropped with the shell.
    _notificationResponses =
        notificationResponses().listen([this](const NotificationResponse &response) {
            _alarms->onNotificationResponse(response);
        });
    DesktopTray &tray = DesktopTray::instance();
    tray.setQuitCallback([this] { return shutdown(); });
    tray.setListenCallback([this](bool on) { return _setListening(on); });
    runDetached(tray.start(), u"tray start failed: "_s);
    // The tray's start never waits: by now it has its icon, or there is none yet.
    _noTray = !tray.isStarted();
    // A panel that starts after the program brings the tray: the notice about its absence goes.
    tray.onLateStart(this, [this] {
        _noTray = false;
        if (_noTrayBar)
            _noTrayBar->deleteLater();
    });
    _rebuild();
    if (_paired)
        runDetached(_goLive(), u"going live failed: "_s);
}

QCoro::Task<void> ObrinShell::shutdown()
{
    co_await _alarmRuntime().stop();
}

void ObrinShell::setThemeMode(ThemeMode mode)
{
    _themeMode = mode;
    _rebuild();
}

void ObrinShell::_send(const QString &kind)
{
    _alarmRuntime().toAlarm(QVariantMap{{u"t"_s, kind}});
}

void ObrinShell::_rebuild()
{
    if (_paired) {
        // The home screen comes with the window: not while it is hidden, nor behind a card
        // that brought it forward, nor while such a window goes away again after its card.
        if (!_home && isVisible() && !_alarms->activeAlarm() && !_alarms->windowRaised()) {
            _home = new HomeScreen(_store, _alarmRuntime(), this);
            _home->setOnUnpaired([this] { return _onUnpaired(); });
            _home->setOnThemeMode([this](ThemeMode mode) {
                if (_onThemeMode)
                    _onThemeMode(mode);
            });
            _stack->addWidget(_home);
        }
        if (_home) {
            _home->setStatus(_status);
            _home->setThemeMode(_themeMode);
            if (_noTray && !_noTraySaid) {
                _noTraySaid = true;
                // Stays until dismissed: it explains where the window goes.
                // With no tray there is no other Quit than this one and Ctrl+Q.
                _noTrayBar = new MessageBar(_home);
                _noTrayBar->show(
                    noTrayNotice, 0, false,
                    MessageBar::Action{u"Quit"_s, [] { DesktopTray::instance().quit(); }});
            }
            _stack->setCurrentWidget(_home);
        }
        if (_pair)
            _pair->deleteLater();
    } else {
        if (!_pair) {
            _pair = new PairScreen(
                _store, [this] { return _onPaired(); }, this);
            _stack->addWidget(_pair);
        }
        _stack->setCurrentWidget(_pair);
        if (_home)
            _home->deleteLater();
    }
    _alarms->updateCard();
}

void ObrinShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _alarms->fitCardToShell();
}

void ObrinShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started && _paired && !_home && !_alarms->activeAlarm())
        _rebuild();
}

void ObrinShell::onLifecycle(Qt::ApplicationState state)
{
    const QString previous = _lifecycle;
    _lifecycle = lifecycleName(state);
    if (_alarms->lifecycleChanged(previous, _lifecycle))
        return;
    if (_lifecycle == u"resumed"_s && previous != u"resumed"_s && _paired) {
        _send(u"status"_s);
        _send(u"resync"_s);
        _send(u"active"_s);
    }
}

QCoro::Task<void> ObrinShell::_goLive()
{
    _send(u"active"_s);
    // Permissions and the do-not-disturb channel once the screen is up, then a settings reload.
    QPointer<ObrinShell> self(this);
    QTimer::singleShot(0, this, [this] { runDetached(_afterFirstFrame(), u"setup failed: "_s); });
    co_await _startAlarm();
    if (!self)
        co_return;
    _send(u"status"_s);
}

QCoro::Task<void> ObrinShell::_afterFirstFrame()
{
    QPointer<ObrinShell> self(this);
    co_await requestAlarmPermissions();
    if (!self)
        co_return;
    co_await syncDndBypassChannel(_store);
    if (!self)
        co_return;
    _send(u"settings"_s);
}

QCoro::Task<void> ObrinShell::_startAlarm()
{
    try {
        co_await _alarmRuntime().start();
        co_await _store.setServiceGeneration();
    } catch (const std::exception &error) {
        logLine(u"alarm runtime unavailable: "_s + errorText(error));
    }
}

QCoro::Task<void> startAtLoginOnFirstPairing(Store store)
{
    if (store.startAtLoginOffered())
        co_return;
    StartAtLogin &startAtLogin = StartAtLogin::instance();
    if (!startAtLogin.isHandMade() && !co_await startAtLogin.isEnabled())
        co_await startAtLogin.setEnabled(true);
    co_await store.setStartAtLoginOffered();
}

QCoro::Task<void> ObrinShell::_onPaired()
{
    _paired = true;
    if (!_listening) {
        // Receiving was stopped from the tray before pairing: it stays stopped until the tray
        // starts it, and the home screen says so.
        _status = LinkStatus::stopped();
        _rebuild();
        co_return;
    }
    _rebuild();
    runDetached(startAtLoginOnFirstPairing(_store), u"could not switch start at login on: "_s);
    co_await _goLive();
}

QCoro::Task<void> ObrinShell::_onUnpaired()
{
    QPointer<ObrinShell> self(this);
    try {
        co_await _alarmRuntime().stop();
    } catch (const std::exception &) {
        // Unpairing goes on: the pairing is cleared whatever the service did.
    }
    if (!self)
        co_return;
    co_await _store.clearPairing();
    if (!self)
        co_return;
    _paired = false;
    _status = LinkStatus::offline();
    _rebuild();
    // The service is stopped: the tray must not go on saying "live".
    DesktopTray::instance().setStatus(_status.state());
}

QCoro::Task<void> ObrinShell::_setListening(bool on)
{
    if (on == _listening)
        co_return;
    _listening = on;
    QPointer<ObrinShell> self(this);
    if (on) {
        co_await _startAlarm();
        if (!self)
            co_return;
        _send(u"status"_s);
        _send(u"resync"_s);
        _send(u"active"_s);
    } else {
        if (_alarms->activeAlarm())
            _alarms->dismiss(true);
        co_await _alarmRuntime().stop();
        if (!self)
            co_return;
        _status = LinkStatus::stopped();
        _rebuild();
    }
    co_await DesktopTray::instance().setListening(on);
}

void ObrinShell::_onServiceData(const ServiceMessage &message)
{
    const QString kind = message.value(u"t"_s).toString();
    if (kind == u"status"_s) {
        if (!_listening)
            return;
        _status = LinkStatus::fromMap(message);
        _rebuild();
        DesktopTray::instance().setStatus(_status.state());
    } else if (kind == u"ring"_s) {
        runDetached(_alarms->showAlarm(message), u"showing the alarm failed: "_s);
    } else if (kind == u"answered"_s) {
        _alarms->answered(message.value(u"id"_s).toString());
    }
}

} // namespace tallowin
