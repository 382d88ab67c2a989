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

} // namespace tallowin
