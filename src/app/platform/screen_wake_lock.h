#pragma once

#include <QObject>
#include <QString>

namespace tallowin {

// Keeps the screen on (no blanking, no screen saver) while something important shows.
class ScreenWakeLock {
public:
    virtual ~ScreenWakeLock() = default;

    // Both may be called repeatedly; only the change between held and released counts.
    virtual void acquire(const QString &reason) = 0;
    // Never fails: a lock that could not be released dies with the process anyway.
    virtual void release() = 0;
    virtual bool isHeld() const = 0;

    // The process-wide lock: the platform's adapter unless a test installed another one.
    static ScreenWakeLock &instance();
    // nullptr restores the platform's adapter. The caller keeps ownership.
    static void setInstance(ScreenWakeLock *lock);
};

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
