#pragma once

#include <QObject>

class QSocketNotifier;
struct xcb_connection_t;

namespace tallowin {

// Whether the session has a tray host, and the news when one appears: a panel's
// StatusNotifierWatcher with a host registered on the session bus, or, on X11, an owner of the
// system tray selection of the screen. At login the program often starts before the panel.
class TrayHostWatcher final : public QObject {
    Q_OBJECT
public:
    // Watches X11 only when `x11` (the program draws through X; a Wayland client cannot use an
    // X tray even where Xwayland runs).
    explicit TrayHostWatcher(bool x11, QObject *parent = nullptr);
    ~TrayHostWatcher() override;

    bool isPresent() const { return _notifierHost || _xembedTray; }

Q_SIGNALS:
    // A host appeared where there was none.
    void appeared();

private Q_SLOTS:
    void _onNotifierHostRegistered();

private:
    void _askNotifierHost(bool blocking);
    void _setNotifierHost(bool present);
    void _watchX11();
    void _readX11();
    bool _xembedOwned() const;
    void _setXembedTray(bool present);

    bool _notifierHost = false;
    bool _xembedTray = false;
    xcb_connection_t *_x = nullptr;
    quint32 _selection = 0;
    quint32 _managerAtom = 0;
    QSocketNotifier *_xEvents = nullptr;
};

} // namespace tallowin
