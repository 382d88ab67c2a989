/*
 * Waits for a network reply for at most limitMs and tells whether it finished, ran out of time or
 * was deleted meanwhile.
 */
#include "platform/reply_deadline.h"

#include "platform/clock.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

namespace tallowin {

QCoro::Task<ReplyEnd> awaitReply(QNetworkReply *reply, qint64 limitMs)
{
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    // Armed before waiting; aborting finishes the reply, which resumes this call.
    auto timer = Clock::instance().singleShot(limitMs, [guard, &timedOut] {
        if (guard && guard->isRunning()) {
            timedOut = true;
            guard->abort();
        }
    });
    co_await reply;
    timer.reset();
    // Tested first: a reply deleted during the wait counts as gone even if the limit had passed.
    if (!guard)
        co_return ReplyEnd::gone;
    co_return timedOut ? ReplyEnd::timedOut : ReplyEnd::finished;
}

} // namespace tallowin
