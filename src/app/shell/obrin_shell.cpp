#include "shell/obrin_shell.h"

#include "alarm/alarm_task_handler.h"
#include "alarm/ringer.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "desktop/desktop_tray.h"
#include "desktop/desktop_window.h"
#include "models/ring_event.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/home/home_screen.h"
#include "ui/pair/pair_screen.h"
#include "ui/widgets/message_bar.h"

#include <QGuiApplication>
#include <QStackedLayout>
#include <QTimer>

#include <cmath>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// After an alarm that asked the platform to close the app's screen, how long the card may stay.
constexpr qint64 kFinishCheckMs = 3000;
// The card stays a little past the visual so that its last flash is seen whole.
constexpr qint64 kAutoDismissGraceMs = 400;
constexpr qreal kWindowMargin = 48;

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

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// A message value as the log shows it: true, false, null, or its text.
QString shown(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return u"null"_s;
    if (value.typeId() == QMetaType::Bool)
        return flag(value.toBool());
    return value.toString();
}

// A real number the way the log writes sizes: always with a decimal point.
QString real(qreal value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += u".0"_s;
    return text;
}

QCoro::Task<void> presentWindow()
{
    co_await DesktopWindow::present();
}

QCoro::Task<void> hideWindow()
{
    co_await DesktopWindow::hide();
}

QCoro::Task<void> fitWindow(int width, int height)
{
    co_await DesktopWindow::fitTo(width, height);
}

} // namespace

// One line: closing the window keeps the program running, and a second start brings it back.
const QString ObrinShell::noTrayNotice =
    u"No tray here: start Tallowin again to reopen a closed window."_s;

ObrinShell::ObrinShell(Store store, ThemeMode themeMode, ThemeModeCallback onThemeMode,
                       QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _themeMode(themeMode),
      _onThemeMode(std::move(onThemeMode))
{
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
}

AlarmOverlay *ObrinShell::overlay()
{
    // Widgets cost memory and styling work even while hidden; a program that waits in the tray
    // builds none until it shows something.
    if (!_overlay) {
        _overlay = new AlarmOverlay(this);
        _overlay->hide();
        _overlay->setOnDismiss([this](bool byUser) { _dismissAlarm(byUser); });
        _overlay->setOnCardSize([this](QSizeF card) { _windowFit().measured(card); });
    }
    return _overlay;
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
    delete _overlay;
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

AlarmWindowFit &ObrinShell::_windowFit()
{
    if (!_fit)
        _fit =
            std::make_unique<AlarmWindowFit>([this](QSizeF card) { _fitWindowToAlarmCard(card); });
    return *_fit;
}

bool ObrinShell::hasAutoDismissTimer() const
{
    return _autoDismiss && _autoDismiss->isActive();
}

QSize ObrinShell::windowSizeFor(QSizeF card)
{
    return QSize(int(std::ceil(card.width() + kWindowMargin)),
                 int(std::ceil(card.height() + kWindowMargin)));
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
    _notificationResponses = notificationResponses().listen(
        [this](const NotificationResponse &response) { _onNotificationResponse(response); });
    DesktopTray &tray = DesktopTray::instance();
    tray.setQuitCallback([this] { return shutdown(); });
    tray.setListenCallback([this](bool on) { return _setListening(on); });
    runDetached(tray.start(), u"tray start failed: "_s);
    // The tray's start never waits: by now it has its icon, or there is none.
    _noTray = !tray.isStarted();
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
        if (!_home && isVisible() && !_activeAlarm && !_windowRaised) {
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
                (new MessageBar(_home))->show(noTrayNotice, 0, false);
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
    if (_activeAlarm) {
        AlarmOverlay *card = overlay();
        card->setShowVisual(_store.settings().visualEnabled());
        card->setGeometry(rect());
        card->setAlarm(*_activeAlarm);
        card->show();
        card->raise();
    } else if (_overlay && _overlay->alarm()) {
        _overlay->clearAlarm();
    }
}

void ObrinShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_overlay)
        _overlay->setGeometry(rect());
}

void ObrinShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started && _paired && !_home && !_activeAlarm)
        _rebuild();
}

void ObrinShell::onLifecycle(Qt::ApplicationState state)
{
    const QString previous = _lifecycle;
    _lifecycle = lifecycleName(state);
    if (previous == u"resumed"_s && (_lifecycle == u"paused"_s || _lifecycle == u"hidden"_s) &&
        _activeAlarm && _ownsScreen && !_finishing && !_activeAlarm->spec().notify().requireAck()) {
        logLine(u"backgrounded during a self-dismissing alarm; finishing"_s);
        _dismissAlarm(false);
        return;
    }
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

QCoro::Task<void> ObrinShell::_onPaired()
{
    _paired = true;
    _rebuild();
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
        if (_activeAlarm)
            _dismissAlarm(true);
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
        runDetached(_showAlarm(message), u"showing the alarm failed: "_s);
    } else if (kind == u"answered"_s) {
        if (!_activeAlarm || _activeAlarm->event().id() != message.value(u"id"_s).toString())
            return;
        _autoDismiss.reset();
        _activeAlarm.reset();
        _rebuild();
        _restoreScreen();
        if (_ownsScreen) {
            _ownsScreen = false;
            _closeAppScreen();
        }
    }
}

void ObrinShell::_onNotificationResponse(const NotificationResponse &response)
{
    if (!response.actionId) {
        // A click on the notification itself brings the window forward.
        runDetached(presentWindow(), u"window present failed: "_s);
        return;
    }
    if (*response.actionId != kAcknowledgeAction || !response.payload ||
        response.payload->isEmpty())
        return;
    const QString id = *response.payload;
    if (_activeAlarm && _activeAlarm->event().id() == id && !_finishing) {
        // Exactly what the card's button does.
        _dismissAlarm(true);
        return;
    }
    // No card of it here (a newer one replaced it, or its chime has none): the service
    // acknowledges that alert, once; a later alarm keeps ringing.
    _alarmRuntime().toAlarm(QVariantMap{{u"t"_s, u"stop"_s}, {u"byUser"_s, true}, {u"id"_s, id}});
}

QCoro::Task<void> ObrinShell::_showAlarm(ServiceMessage message)
{
    std::optional<RingEvent> event;
    try {
        event = RingEvent::tryParse(message, Clock::instance().nowUs());
    } catch (const std::exception &) {
        co_return;
    }
    if (!event || event->isExpired(Clock::instance().nowUs()))
        co_return;
    QPointer<ObrinShell> self(this);
    try {
        co_await _store.reload();
    } catch (const std::exception &error) {
        // What is in memory is the best there is.
        logLine(u"store reload failed: "_s + errorText(error));
    }
    if (!self)
        co_return;
    const std::optional<CachedChime> cached = _store.chime(event->chime());
    const ChimeSpec spec = cached ? cached->spec() : ChimeSpec::defaultChime();
    const QVariant appWasOpen = message.value(u"app_was_open"_s);
    _ownsScreen = !(appWasOpen.typeId() == QMetaType::Bool && appWasOpen.toBool());
    _finishing = false;
    logLine(u"show "_s + event->id() + u": app_was_open="_s + shown(appWasOpen) +
            u" ownsScreen="_s + flag(_ownsScreen) + u" requireAck="_s +
            flag(spec.notify().requireAck()));
    if (!spec.visual().isVisible()) {
        logLine(u"show "_s + event->id() + u": no visual, leaving the screen alone"_s);
        co_return;
    }
    _windowFit().newCardComing();
    const ActiveAlarm alarm(*event, spec, Clock::instance().nowMs());
    _activeAlarm = alarm;
    _rebuild();
    _autoDismiss.reset();
    if (!spec.notify().requireAck())
        _autoDismiss = Clock::instance().singleShot(
            spec.visual().durationMs() + kAutoDismissGraceMs, [this] { _dismissAlarm(false); });
    const bool wasVisible = co_await DesktopWindow::present();
    if (!self)
        co_return;
    if (wasVisible)
        co_return;
    if (_activeAlarm != alarm) {
        // The card went while the window came forward: put the window away again, unless a
        // newer card keeps it.
        if (!_activeAlarm)
            runDetached(hideWindow(), u"window hide failed: "_s);
        else if (!_windowRaised) {
            _windowRaised = true;
            _windowFit().raisedForAlarm();
        }
        co_return;
    }
    _windowRaised = true;
    _windowFit().raisedForAlarm();
}

void ObrinShell::_dismissAlarm(bool byUser)
{
    if (_finishing)
        return;
    _autoDismiss.reset();
    QVariantMap stop{{u"t"_s, u"stop"_s}, {u"byUser"_s, byUser}};
    // Names the card's alert, so that a stop never ends a newer alarm than the one seen.
    if (_activeAlarm)
        stop.insert(u"id"_s, _activeAlarm->event().id());
    _alarmRuntime().toAlarm(stop);
    if (!_ownsScreen) {
        _activeAlarm.reset();
        _rebuild();
    }
    _restoreScreen();
    logLine(u"dismiss: ownsScreen="_s + flag(_ownsScreen));
    if (_ownsScreen) {
        _ownsScreen = false;
        _finishing = true;
        _closeAppScreen();
        _finishTimer = Clock::instance().singleShot(kFinishCheckMs, [this] { _finishCheck(); });
    }
}

void ObrinShell::_finishCheck()
{
    if (!_activeAlarm || _lifecycle != u"resumed"_s)
        return;
    logLine(u"dismiss: still resumed after 3s; clearing the overlay"_s);
    _finishing = false;
    _activeAlarm.reset();
    _rebuild();
}

void ObrinShell::_restoreScreen()
{
    _windowFit().reset();
    if (_windowRaised) {
        _windowRaised = false;
        runDetached(hideWindow(), u"window hide failed: "_s);
    }
}

QString ObrinShell::windowFitLine(QSizeF card)
{
    const QSize window = windowSizeFor(card);
    return u"window fit: card "_s + real(card.width()) + u'x' + real(card.height()) +
           u" -> window "_s + QString::number(window.width()) + u'x' +
           QString::number(window.height());
}

void ObrinShell::_fitWindowToAlarmCard(QSizeF card)
{
    const QSize window = windowSizeFor(card);
    logLine(windowFitLine(card));
    runDetached(fitWindow(window.width(), window.height()), u"window fit failed: "_s);
}

void ObrinShell::_closeAppScreen()
{
    // The desktop's way of closing the app's screen: the window goes back to the tray.
    runDetached(hideWindow(), u"window hide failed: "_s);
}

} // namespace tallowin
