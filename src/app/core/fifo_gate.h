#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>

namespace tallowin {

// Lets coroutines through one at a time, in the order they arrived:
//     const auto pass = co_await gate.enter();
// The pass lets the next one in when it goes out of scope. A waiter is resumed from the event
// loop, never inside the call that released the gate; waiters of a destroyed gate are not resumed.
class FifoGate final : public QObject {
    Q_OBJECT

public:
    class Pass {
    public:
        explicit Pass(FifoGate *gate) : _gate(gate) {}
        Pass(Pass &&other) noexcept : _gate(other._gate) { other._gate = nullptr; }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
        Pass &operator=(Pass &&) = delete;
        ~Pass();

    private:
        QPointer<FifoGate> _gate;
    };

    class Entry {
    public:
        explicit Entry(FifoGate *gate) : _gate(gate) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Pass await_resume() const { return Pass(_gate); }

    private:
        FifoGate *_gate;
    };

    using QObject::QObject;

    Entry enter() { return Entry(this); }

private:
    void _leave();

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace tallowin
