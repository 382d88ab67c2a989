/*
 * Admits a coroutine at once when the gate is free and queues it otherwise; a Pass going out of
 * scope hands the gate on through _leave.
 */
#include "core/fifo_gate.h"

namespace tallowin {

FifoGate::Pass::~Pass()
{
    if (_gate)
        _gate->_leave();
}

bool FifoGate::Entry::await_ready() const noexcept
{
    if (_gate->_busy)
        return false;
    _gate->_busy = true;
    return true;
}

void FifoGate::Entry::await_suspend(std::coroutine_handle<> waiter)
{
    _gate->_waiting.push_back(waiter);
}

void FifoGate::_leave()
{
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    // The gate stays taken: it passes straight to the next waiter.
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    // Posted to the gate itself, so destroying the gate discards a pending resumption.
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace tallowin
