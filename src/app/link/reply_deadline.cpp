#include "link/reply_deadline.h"

#include "core/clock.h"
#include "core/wait.h"

#include <QNetworkReply>
#include <QPointer>

namespace tallowin {

QCoro::Task<ReplyEnd> awaitReply(QNetworkReply *reply, qint64 limitMs, qint64 maxBytes)
{
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    bool tooLarge = false;
    if (!reply->isFinished()) {
        // Finished (by itself or aborted) or destroyed. Resumed from the event loop, never inside
        // the reply's own signal or abort: whatever runs next may delete the reply or its
        // manager, which must not happen under a call still on the stack.
        Wait ended;
        ended.endOn(reply, &QNetworkReply::finished);
        ended.endOn(reply, &QObject::destroyed);
        // The network thread stops reading ahead at the limit, so the answer is never held whole.
        reply->setReadBufferSize(maxBytes + 1);
        // The announced length counts as soon as the headers are in: nothing of it is read.
        QObject::connect(reply, &QNetworkReply::downloadProgress, &ended,
                         [guard, maxBytes, &tooLarge](qint64 received, qint64 total) {
                             // Also when the last piece finished the reply already.
                             if (guard && (received > maxBytes || total > maxBytes)) {
                                 tooLarge = true;
                                 if (guard->isRunning())
                                     guard->abort();
                             }
                         });
        auto timer = Clock::instance().singleShot(limitMs, [guard, &timedOut] {
            if (guard && guard->isRunning()) {
                timedOut = true;
                guard->abort();
            }
        });
        co_await ended;
    }
    if (!guard)
        co_return ReplyEnd::gone;
    if (tooLarge)
        co_return ReplyEnd::tooLarge;
    co_return timedOut ? ReplyEnd::timedOut : ReplyEnd::finished;
}

} // namespace tallowin
