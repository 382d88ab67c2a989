#include "link/reply_deadline.h"

#include "core/clock.h"

#include <QNetworkReply>
#include <QPointer>

#include <coroutine>
#include <utility>

namespace tallowin {

namespace {

// Awaits the end of a reply: finished (by itself or aborted) or destroyed. The waiter is always
// resumed from the event loop, never inside the reply's own signal or abort: whatever runs next
// may delete the reply or its manager, which must not happen under a call still on the stack.
class ReplyEndWatch final : public QObject {
public:
    explicit ReplyEndWatch(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::finished, this, &ReplyEndWatch::_end);
        connect(reply, &QObject::destroyed, this, &ReplyEndWatch::_end);
    }

    struct Awaiter {
        ReplyEndWatch *watch;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { watch->_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter ended() { return Awaiter{this}; }

private:
    void _end()
    {
        if (_ended)
            return;
        _ended = true;
        // Posted to this object: if the wait itself is torn down first, the resumption goes too.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (auto waiter = std::exchange(_waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::coroutine_handle<> _waiter;
    bool _ended = false;
};

} // namespace

QCoro::Task<ReplyEnd> awaitReply(QNetworkReply *reply, qint64 limitMs, qint64 maxBytes)
{
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    bool tooLarge = false;
    if (!reply->isFinished()) {
        ReplyEndWatch watch(reply);
        // The network thread stops reading ahead at the limit, so the answer is never held whole.
        reply->setReadBufferSize(maxBytes + 1);
        // The announced length counts as soon as the headers are in: nothing of it is read.
        QObject::connect(reply, &QNetworkReply::downloadProgress, &watch,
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
        co_await watch.ended();
    }
    if (!guard)
        co_return ReplyEnd::gone;
    if (tooLarge)
        co_return ReplyEnd::tooLarge;
    co_return timedOut ? ReplyEnd::timedOut : ReplyEnd::finished;
}

} // namespace tallowin
