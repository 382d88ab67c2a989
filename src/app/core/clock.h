#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace tallowin {

// A scheduled callback. Destroying the handle cancels it; cancelling from inside the callback is
// allowed.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Every clock read and every timer of the app goes through here, so tests can run minutes of
// virtual time in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time since the Unix epoch.
    virtual qint64 nowUs() const = 0;
    qint64 nowMs() const;
    // Time that only moves forward, from an arbitrary start: for lengths of time, which a changed
    // system time (a manual change, a time sync, a suspend) must not stretch or shrink.
    virtual qint64 monotonicUs() const = 0;

    // Callbacks run on the event loop of the thread that scheduled them, never inside the call that
    // schedules them.
    virtual std::unique_ptr<TimerHandle> singleShot(qint64 ms, std::function<void()> callback) = 0;
    virtual std::unique_ptr<TimerHandle> periodic(qint64 ms, std::function<void()> callback) = 0;

    // Resumes the awaiting coroutine after the delay.
    QCoro::Task<void> sleep(qint64 ms);

    // The process-wide clock: the system clock unless a test installed another one.
    static Clock &instance();
    // nullptr restores the system clock. The caller keeps ownership.
    static void setInstance(Clock *clock);
};

class SystemClock final : public Clock {
public:
    qint64 nowUs() const override;
    qint64 monotonicUs() const override;
    std::unique_ptr<TimerHandle> singleShot(qint64 ms, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> periodic(qint64 ms, std::function<void()> callback) override;
};

} // namespace tallowin
