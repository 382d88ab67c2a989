/*
 * Keeps the app's tray icon, menu and tooltip in step with its state and turns presses and menu
 * choices into actions. start() tries to install everything, and a tray that appears later
 * triggers another attempt until one succeeds. Listening, status and notice are stored before the
 * tray is touched, so _install() picks up whatever was set earlier. Window, listening and quit
 * actions run as detached coroutines.
 */
#include "desktop/desktop_tray.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "desktop/desktop_window.h"

#include <QCoreApplication>
#include <QProcess>

#include <unistd.h>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

DesktopTray *installed = nullptr;

const QString kAppName = u"Tallowin"_s;
// The em dash, with a space on each side.
const QString kDash = u" \u2014 "_s;
// Long enough for the service manager to end us itself after the unload.
constexpr qint64 kBootoutWaitMs = 5000;

// Drops the answer of present(): a press here does not care whether the window was visible before.
QCoro::Task<void> presentWindow()
{
    co_await DesktopWindow::present();
}

} // namespace

const QString DesktopTray::serviceLabel = u"com.mirelo.tallowin"_s;

DesktopTray &DesktopTray::instance()
{
    if (installed)
        return *installed;
    // Lives for the process: never destroyed after the application object is gone.
    static DesktopTray *own = new DesktopTray(createSystemTrayService());
    return *own;
}

void DesktopTray::setInstance(DesktopTray *tray)
{
    installed = tray;
}

DesktopTray::DesktopTray(std::unique_ptr<TrayService> service, ExitProcess exitProcess)
    : _service(std::move(service)), _exit(std::move(exitProcess))
{
    // An empty std::function would throw when _quit() calls it. QCoreApplication::exit() only asks
    // the event loop to return, so the coroutine still runs to its end.
    if (!_exit)
        _exit = [](int status) { QCoreApplication::exit(status); };
}

DesktopTray::~DesktopTray() = default;

// A second call does nothing even when the first found no tray: the hook set here, before the
// first attempt, does the retrying.
QCoro::Task<void> DesktopTray::start()
{
    if (_started || _startAsked)
        co_return;
    _startAsked = true;
    _service->setTrayAppeared([this] {
        if (_started)
            return;
        logLine(u"tray appeared; adding the icon"_s);
        _install();
        // A failed retry leaves _started false, so nobody is told and the next appearance tries
        // again.
        if (_started)
            _lateStart.tell();
    });
    _install();
    co_return;
}

void DesktopTray::_install()
{
    try {
        // A retry after, say, a failed icon must not register the listener again: two would handle
        // each press twice.
        if (!_listenerAdded) {
            _service->addListener(
                [this](TrayEvent event, const QString &menuKey) { _onEvent(event, menuKey); });
            _listenerAdded = true;
        }
        _applyIcon();
        _applyMenu();
        _tooltip(_currentTooltip());
        // Set last, so an exception from the icon or the menu leaves the tray unstarted. A tooltip
        // failure does not, since _tooltip() catches it.
        _started = true;
    } catch (const std::exception &error) {
        logLine(u"tray unavailable: "_s + errorText(error));
    }
}

bool DesktopTray::hasTray()
{
    return _started || _service->hasTray();
}

void DesktopTray::onLateStart(QObject *receiver, std::function<void()> callback)
{
    _lateStart.add(receiver, std::move(callback));
}

void DesktopTray::setListenCallback(ListenCallback callback)
{
    // The menu depends only on whether a callback exists, so replacing one callback with another
    // needs no rebuild.
    const bool had = bool(_onListen);
    _onListen = std::move(callback);
    if (had == bool(_onListen) || !_started)
        return;
    try {
        _applyMenu();
    } catch (const std::exception &error) {
        logLine(u"tray menu rebuild failed: "_s + errorText(error));
    }
}

void DesktopTray::setNotice(const QString &text)
{
    if (text == _notice)
        return;
    _notice = text;
    if (!_started)
        return;
    try {
        _applyMenu();
    } catch (const std::exception &error) {
        logLine(u"tray menu rebuild failed: "_s + errorText(error));
    }
    _tooltip(_currentTooltip());
}

QString DesktopTray::_currentTooltip() const
{
    // A notice that names the program already is the whole tooltip.
    if (!_notice.isEmpty())
        return _notice.startsWith(kAppName) ? _notice : kAppName + kDash + _notice;
    if (!_listening)
        return kAppName + kDash + u"stopped. No alarms will arrive."_s;
    return _status.isEmpty() ? kAppName : kAppName + kDash + _status;
}

void DesktopTray::setStatus(const QString &state)
{
    _status = state;
    // Without a tray there is no tooltip to set: no attempt, and no line in the log every status.
    if (_listening && _started && _notice.isEmpty())
        _tooltip(kAppName + kDash + state);
}

// Changes only what the tray shows; _toggleListening() is what calls the listen callback. Icon and
// menu have separate try blocks, so a failed icon swap still lets the menu text change.
QCoro::Task<void> DesktopTray::setListening(bool on)
{
    _listening = on;
    if (!_started)
        co_return;
    try {
        _applyIcon();
    } catch (const std::exception &error) {
        logLine(u"tray icon swap failed: "_s + errorText(error));
    }
    try {
        _applyMenu();
    } catch (const std::exception &error) {
        logLine(u"tray menu rebuild failed: "_s + errorText(error));
    }
    if (on)
        _tooltip(kAppName + kDash + (_status.isEmpty() ? u"listening"_s : _status));
    else
        _tooltip(kAppName + kDash + u"stopped. No alarms will arrive."_s);
}

void DesktopTray::_onEvent(TrayEvent event, const QString &menuKey)
{
    switch (event) {
    case TrayEvent::primaryPress:
        runDetached(presentWindow(), u"window present failed: "_s);
        return;
    case TrayEvent::secondaryPress:
        try {
            _service->popUpContextMenu();
        } catch (const std::exception &error) {
            logLine(u"tray menu failed: "_s + errorText(error));
        }
        return;
    case TrayEvent::menuItem:
        if (menuKey == u"open"_s)
            runDetached(presentWindow(), u"window present failed: "_s);
        else if (menuKey == u"listen"_s && _onListen)
            runDetached(_toggleListening(), u"tray listen toggle failed: "_s);
        else if (menuKey == u"quit"_s)
            runDetached(_quit(u"tray: quit chosen; stopping"_s), u"tray quit failed: "_s);
        return;
    case TrayEvent::primaryRelease:
    case TrayEvent::secondaryRelease:
        return;
    }
}

QString DesktopTray::_markAsset() const
{
    return u"assets/tray/"_s + (_listening ? u"mark"_s : u"mark-muted"_s) + u"-macos.png"_s;
}

void DesktopTray::_applyIcon()
{
    _service->setIcon(_markAsset());
}

// Builds the whole menu anew: five entries, or seven with a notice and its separator on top. The
// last field of an entry disables it. The keys come back in _onEvent(), so both places must agree.
void DesktopTray::_applyMenu()
{
    using Kind = TrayMenuEntry::Kind;
    QList<TrayMenuEntry> entries;
    if (!_notice.isEmpty()) {
        entries << TrayMenuEntry{u"notice"_s, _notice, Kind::normal, true}
                << TrayMenuEntry{QString(), QString(), Kind::separator, true};
    }
    entries << TrayMenuEntry{u"open"_s, u"Open Tallowin"_s, Kind::normal, false}
            << TrayMenuEntry{QString(), QString(), Kind::separator, true}
            << TrayMenuEntry{u"listen"_s,
                             _listening ? u"Stop receiving alarms"_s : u"Start receiving alarms"_s,
                             Kind::normal, !_onListen}
            << TrayMenuEntry{QString(), QString(), Kind::separator, true}
            << TrayMenuEntry{u"quit"_s, u"Quit Tallowin"_s, Kind::normal, false};
    _service->setContextMenu(entries);
}

void DesktopTray::_tooltip(const QString &text)
{
    if (!_tooltipsSupported)
        return;
    try {
        _service->setToolTip(text);
    } catch (const TrayNotImplemented &) {
        // Remembered for the life of this object, so an unsupported platform costs one log line
        // rather than one per status change.
        _tooltipsSupported = false;
        logLine(u"tray tooltips unsupported on this platform; icon only"_s);
    } catch (const std::exception &error) {
        logLine(u"tray tooltip failed: "_s + errorText(error));
    }
}

// Shows the new state first, then asks the callback to make it real. If stopping fails, for
// example, old is true and wanted false, so icon, menu and tooltip go back to listening.
QCoro::Task<void> DesktopTray::_toggleListening()
{
    const bool old = _listening;
    const bool wanted = !old;
    co_await setListening(wanted);
    // co_await is not allowed inside a catch handler, so the failure is noted there and the
    // rollback follows after it.
    bool failed = false;
    try {
        if (_onListen)
            co_await _onListen(wanted);
    } catch (const std::exception &error) {
        logLine(u"tray listen toggle failed: "_s + errorText(error));
        failed = true;
    }
    if (failed)
        co_await setListening(old);
}

bool DesktopTray::_startedByLaunchd() const
{
    return qEnvironmentVariable("XPC_SERVICE_NAME") == serviceLabel;
}

void DesktopTray::quit()
{
    runDetached(_quit(u"quit chosen in the window; stopping"_s), u"quit failed: "_s);
}

QCoro::Task<void> DesktopTray::_quit(QString line)
{
    // A second choice of "quit" while the first is still on its way changes nothing.
    if (_quitting)
        co_return;
    _quitting = true;
    logLine(line);
    try {
        // The quit callback finishes before the icon goes. If either step throws, the exit still
        // follows.
        if (_onQuit)
            co_await _onQuit();
        _service->destroy();
    } catch (const std::exception &error) {
        logLine(u"tray quit cleanup failed: "_s + errorText(error));
    }
    // Read now: only the service manager's own start sets it. Under a systemd user unit nothing
    // needs undoing: the unit restarts the program only when it fails, and we exit with 0.
    if (_startedByLaunchd()) {
        // `launchctl bootout gui/$(id -u)/<label>`, without a shell: the user id that `id -u`
        // prints is this process's own effective one.
        QProcess bootout;
        bootout.setProgram(u"launchctl"_s);
        bootout.setArguments(
            {u"bootout"_s, u"gui/"_s + QString::number(::geteuid()) + u'/' + serviceLabel});
        // Detached, so launchctl can outlive this process, which the unload may end. For user id
        // 501 the target is "gui/501/" and the label. A process still alive after the wait exits
        // by itself below.
        if (!bootout.startDetached())
            logLine(u"booting out "_s + serviceLabel + u" failed: "_s +
                    (bootout.errorString().isEmpty() ? u"could not start launchctl"_s
                                                     : bootout.errorString()));
        else
            co_await Clock::instance().sleep(kBootoutWaitMs);
    }
    _exit(0);
}

} // namespace tallowin
