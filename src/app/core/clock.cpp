/*
 * Supplies wall-clock and monotonic time, and timers backed by QTimer, through one replaceable
 * process-wide clock. Sleeping hands the clock itself to a Wait, so a substituted clock governs
 * sleeps as well as timers.
 */
#include "core/clock.h"

#include "core/wait.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tallowin {

namespace {

Clock *installedClock = nullptr;

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(qint64 ms, bool repeat, std::function<void()> callback) : _timer(new QTimer)
    {
        _timer->setSingleShot(!repeat);
        _timer->setTimerType(Qt::PreciseTimer);
        // A negative delay becomes 0, which fires on a later pass of the event loop, not inside
        // this constructor.
        _timer->setInterval(std::chrono::milliseconds(qMax<qint64>(0, ms)));
        // With the timer as context object, the callback runs in the timer's thread and the
        // connection ends with it.
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(callback));
        _timer->start();
    }
    ~QtTimerHandle() override
    {
        // The handle may be dropped from inside the timer's own callback: defer the deletion.
        if (_timer) {
            // Deletion waits for the event loop, so stopping first keeps the callback from firing
            // in between.
            _timer->stop();
            _timer->deleteLater();
        }
    }
    void cancel() override
    {
        if (_timer)
            _timer->stop();
    }
    bool isActive() const override { return _timer && _timer->isActive(); }

private:
    QPointer<QTimer> _timer;
};

} // namespace

// Rounds down on both sides of the epoch: -1 us gives -(1000 / 1000) = -1 ms, where plain division
// would give 0, and -1000 us also stays -1.
qint64 Clock::nowMs() const
{
    const qint64 us = nowUs();
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

QCoro::Task<void> Clock::sleep(qint64 ms)
{
    Wait wakeup;
    wakeup.limit(ms, *this);
    co_await wakeup;
}

Clock &Clock::instance()
{
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::setInstance(Clock *clock)
{
    installedClock = clock;
}

qint64 SystemClock::nowUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<TimerHandle> SystemClock::singleShot(qint64 ms, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(ms, false, std::move(callback));
}

std::unique_ptr<TimerHandle> SystemClock::periodic(qint64 ms, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(ms, true, std::move(callback));
}

} // namespace tallowin
