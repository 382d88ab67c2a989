#include "core/wait.h"

#include <QMetaObject>

#include <utility>

namespace tallowin {

Wait::~Wait()
{
    for (Awaiter *awaiter : std::as_const(_awaiters))
        awaiter->_wait = nullptr;
}

void Wait::limit(qint64 ms, Clock &clock)
{
    _limit = clock.singleShot(ms, [this] {
        if (_ended)
            return;
        _timedOut = true;
        end();
    });
}

void Wait::end()
{
    if (_ended)
        return;
    _ended = true;
    // Queued with the Wait as context, like a queued signal: nothing runs inside the caller, and
    // nothing at all once the Wait is gone.
    if (!_awaiters.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { _resumeWaiting(); }, Qt::QueuedConnection);
}

void Wait::_resumeWaiting()
{
    // One at a time: a resumed coroutine may destroy this Wait, or another waiting coroutine
    // (whose awaiter then leaves the list).
    const QPointer<Wait> self(this);
    while (self && !_awaiters.isEmpty()) {
        Awaiter *awaiter = _awaiters.takeFirst();
        awaiter->_wait = nullptr;
        awaiter->_waiting.resume();
    }
}

Wait::Awaiter::~Awaiter()
{
    if (_wait)
        _wait->_awaiters.removeOne(this);
}

void Wait::Awaiter::await_suspend(std::coroutine_handle<> waiting)
{
    _waiting = waiting;
    _wait->_awaiters.append(this);
}

} // namespace tallowin
