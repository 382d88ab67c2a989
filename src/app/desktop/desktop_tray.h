#pragma once

#include "core/listeners.h"
#include "platform/tray_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tallowin {

// The app's place in the system tray: its mark, a tooltip that follows the live link, and a
// small menu (open the window, stop or start receiving alarms, quit).
class DesktopTray {
public:
    using ListenCallback = std::function<QCoro::Task<void>(bool on)>;
    using QuitCallback = std::function<QCoro::Task<void>()>;
    using ExitProcess = std::function<void(int status)>;

    // The label of the program's job with the macOS service manager.
    static const QString serviceLabel;

    // The process's tray on first use (the session's system tray), unless a test installed one.
    static DesktopTray &instance();
    // nullptr restores the process's own. The caller keeps ownership.
    static void setInstance(DesktopTray *tray);

    explicit DesktopTray(std::unique_ptr<TrayService> service, ExitProcess exitProcess = {});
    ~DesktopTray();

    // Without a listen callback (no alarm service to switch yet) the menu's entry is disabled.
    void setListenCallback(ListenCallback callback);
    void setQuitCallback(QuitCallback callback) { _onQuit = std::move(callback); }

    // Installs the icon, the menu and the tooltip. Without a tray it logs, stays unstarted and
    // installs them the moment the session's tray appears.
    QCoro::Task<void> start();
    // Whether the session has a tray for the icon now (started or not).
    bool hasTray();
    // Told once the icon went in after start() found no tray; tied to the receiver's lifetime.
    void onLateStart(QObject *receiver, std::function<void()> callback);
    // What keeps the program from running yet (the keyring it waits for, a store that failed),
    // shown in the tooltip and at the top of the menu; an empty text clears it.
    void setNotice(const QString &text);
    // The live link's state name, for the tooltip while listening.
    void setStatus(const QString &state);
    QCoro::Task<void> setListening(bool on);

    // What "Quit Tallowin" does, for the ways to quit that are not in the tray's menu (a window
    // shortcut, or a session without a tray): the quit callback, then the program ends.
    void quit();

    bool isStarted() const { return _started; }
    bool isListening() const { return _listening; }
    const QString &status() const { return _status; }
    const QString &notice() const { return _notice; }

private:
    void _install();
    QString _currentTooltip() const;
    void _onEvent(TrayEvent event, const QString &menuKey);
    QString _markAsset() const;
    void _applyIcon();
    void _applyMenu();
    void _tooltip(const QString &text);
    QCoro::Task<void> _toggleListening();
    QCoro::Task<void> _quit(QString line);
    bool _startedByLaunchd() const;

    bool _started = false;
    bool _startAsked = false;
    bool _listenerAdded = false;
    bool _listening = true;
    QString _status;
    QString _notice;
    Listeners<> _lateStart;
    ListenCallback _onListen;
    QuitCallback _onQuit;
    bool _tooltipsSupported = true;
    bool _quitting = false;
    std::unique_ptr<TrayService> _service;
    ExitProcess _exit;
};

} // namespace tallowin
