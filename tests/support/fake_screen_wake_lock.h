#pragma once

#include "platform/screen_wake_lock.h"

#include <QStringList>

namespace tallowin::test {

// Installs itself as the process's screen wake lock while it lives and records what was asked.
class FakeScreenWakeLock final : public ScreenWakeLock {
public:
    FakeScreenWakeLock() { ScreenWakeLock::setInstance(this); }
    ~FakeScreenWakeLock() override { ScreenWakeLock::setInstance(nullptr); }

    void acquire(const QString &reason) override
    {
        calls.append(QStringLiteral("acquire ") + reason);
        _held = true;
    }
    void release() override
    {
        calls.append(QStringLiteral("release"));
        _held = false;
    }
    bool isHeld() const override { return _held; }

    QStringList calls;

private:
    bool _held = false;
};

} // namespace tallowin::test
