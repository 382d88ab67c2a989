#pragma once

#include "settle.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace tallowin::test {

// Runs a task to completion in a nested event loop and returns its result, rethrowing what it
// threw.
template <typename T>
T await(QCoro::Task<T> task)
{
    Settled<T> result = settle(std::move(task));
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(*result.value);
}

inline void await(QCoro::Task<void> task)
{
    const Settled<bool> result = settle(std::move(task));
    if (result.error)
        std::rethrow_exception(result.error);
}

} // namespace tallowin::test
