#include "core/async.h"

#include "core/failure.h"
#include "core/log.h"

namespace tallowin {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, QString failurePrefix, bool quiet)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        if (!quiet)
            logLine(failurePrefix + errorText(error));
    } catch (...) {
        if (!quiet)
            logLine(failurePrefix + QStringLiteral("unknown error"));
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, const QString &failurePrefix)
{
    // The returned task is dropped: its frame frees itself when the wrapped work finishes.
    guarded(std::move(task), failurePrefix, false);
}

void runDetachedQuietly(QCoro::Task<void> task)
{
    guarded(std::move(task), QString(), true);
}

} // namespace tallowin
