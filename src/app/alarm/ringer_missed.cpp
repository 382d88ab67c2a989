// The ringer's missed-alert notices: stale rings are gathered and told of after a quiet spell.
#include "alarm/ringer.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/shown_text.h"

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// A burst of stale rings is told of this long after its last ring.
constexpr qint64 kMissedFlushMs = 3000;

} // namespace

// Each ring replaces the flush timer, and dropping the old handle cancels it, so the quiet spell
// starts afresh: rings at 0, 2 and 4 s are told of together at 7 s.
void Ringer::_queueMissed(const RingEvent &event, const ChimeSpec &spec)
{
    _missed.add(MissedAlert(event.id(), shownText(event.render(spec.notify().title())),
                            shownText(event.render(spec.notify().body())), event.atMs()));
    _flushTimer = Clock::instance().singleShot(kMissedFlushMs, [this] { _flushMissed(); });
}

void Ringer::_flushMissed()
{
    _flushTimer.reset();
    // A burst of one is posted with its own text, a larger one as a single summary built around
    // the newest alert.
    const MissedBurst::Taken taken = _missed.take();
    if (!taken.newest)
        return;
    if (taken.count == 1)
        runDetachedQuietly(_notifyMissed(*taken.newest)); // logs its own failure
    else
        runDetachedQuietly(_notifySummary(taken.count, *taken.newest));
}

// The alert is taken by value because the task runs detached: the caller's local burst is gone by
// the time a suspended show() resumes.
QCoro::Task<void> Ringer::_notifyMissed(MissedAlert alert)
{
    if (!_notificationsReady)
        co_return;
    // Measured when the notice is posted, not when the ring was queued, so the age includes the
    // quiet spell.
    const QString lateness = _describeAge(Clock::instance().nowMs() - alert.atMs());
    const QString arrived = u"Arrived "_s + lateness + u", while this device was offline."_s;
    const QString title = alert.title().isEmpty() ? u"Missed alert"_s : alert.title();
    const QString body =
        alert.body().isEmpty() ? arrived : alert.body() + kMissedSeparator + arrived;
    try {
        co_await _notifications.show(notificationIdFor(alert.id()), title, body, std::nullopt,
                                     alert.id());
    } catch (const std::exception &error) {
        logLine(u"could not post the missed alert: "_s + errorText(error));
    }
}

// The age and title passed on are those of the newest alert; the others contribute only to the
// count.
QCoro::Task<void> Ringer::_notifySummary(int count, MissedAlert newest)
{
    if (!_notificationsReady)
        co_return;
    const MissedSummary summary =
        missedSummary(count, Clock::instance().nowMs() - newest.atMs(), newest.title());
    try {
        // Each summary uses the same fixed id and carries no alert id, since it stands for several
        // alerts.
        co_await _notifications.show(kMissedSummaryId, summary.title, summary.body, std::nullopt,
                                     std::nullopt);
    } catch (const std::exception &error) {
        logLine(u"could not post the missed summary: "_s + errorText(error));
    }
}

} // namespace tallowin
