#pragma once

#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tallowin::test {

// How a task ended: its value, or what it threw. QCoro::waitFor never returns when the awaited
// task throws (its nested event loop is not quit), so tests of failing calls wait through here.
template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;

    bool failed() const { return bool(error); }
    QString errorMessage() const { return error ? errorText(error) : QString(); }
    // Whether it threw an E (or a subclass).
    template <typename E>
    bool threw() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

template <typename T>
QCoro::Task<Settled<T>> settled(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Runs the task to its end in a nested event loop.
template <typename T>
Settled<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(settled(std::move(task)));
}

inline QCoro::Task<Settled<bool>> settledVoid(QCoro::Task<void> task)
{
    Settled<bool> out;
    try {
        co_await std::move(task);
        out.value = true;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline Settled<bool> settle(QCoro::Task<void> task)
{
    return QCoro::waitFor(settledVoid(std::move(task)));
}

} // namespace tallowin::test
