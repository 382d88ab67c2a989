#pragma once

#include "core/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace tallowin {

// What a coroutine waits for: the first of the signals it is told of, a time on the clock, or a
// call to end(); whatever comes after changes nothing. Arm it before the call that may set it off,
// then `co_await` it (done at once when it has already ended). Waiting coroutines resume from the
// event loop, never inside the signal or timer that ended the wait; one destroyed while it waits
// is forgotten.
class Wait final : public QObject {
public:
    Wait() = default;
    ~Wait() override;

    // Ends the wait when `sender` emits `signal` (its arguments are not needed).
    template <typename Sender, typename Signal>
    void endOn(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, this, [this] { end(); });
    }
    // Ends the wait once `ms` of the clock's time have passed.
    void limit(qint64 ms, Clock &clock = Clock::instance());
    void end();

    // Whether it was the time limit that ended it.
    bool timedOut() const { return _timedOut; }

    class Awaiter {
    public:
        explicit Awaiter(Wait *wait) : _wait(wait) {}
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        ~Awaiter();
        bool await_ready() const noexcept { return !_wait || _wait->_ended; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        friend class Wait;
        QPointer<Wait> _wait;
        std::coroutine_handle<> _waiting;
    };
    Awaiter operator co_await() { return Awaiter(this); }

private:
    void _resumeWaiting();

    bool _ended = false;
    bool _timedOut = false;
    std::unique_ptr<TimerHandle> _limit;
    QList<Awaiter *> _awaiters;
};

} // namespace tallowin
