#pragma once

#include "platform/screen_wake_lock.h"

namespace tallowin {

// org.freedesktop.ScreenSaver's Inhibit / UnInhibit on the session bus. Calls never block the UI;
// a desktop without the service is noted in one log line and otherwise ignored.
class ScreenSaverWakeLock final : public QObject, public ScreenWakeLock {
    Q_OBJECT
public:
    explicit ScreenSaverWakeLock(QObject *parent = nullptr);

    void acquire(const QString &reason) override;
    void release() override;
    bool isHeld() const override { return _wanted; }

private:
    void _noteMissing(const QString &error);
    void _onInhibited(quint32 cookie);
    void _unInhibit(quint32 cookie);

    bool _wanted = false;
    bool _pending = false;
    bool _loggedMissing = false;
    quint32 _cookie = 0;
    bool _haveCookie = false;
};

} // namespace tallowin
