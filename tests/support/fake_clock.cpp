/*
 * Keeps timers as shared entries and fires them only while time is being advanced. A handle and
 * the clock share each entry: cancelling marks it inactive, and the next advance removes it from
 * the list. Timers run on `_nowUs`; the wall clock adds `_wallShiftUs` on top, so a jump of the
 * wall time leaves due times alone.
 */
#include "fake_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace tallowin::test {

// `order` breaks ties between equal due times: the entry scheduled first fires first.
struct FakeClock::Entry {
    qint64 dueUs = 0;
    qint64 periodUs = 0; // 0 for single-shot
    qint64 order = 0;
    bool active = true;
    std::function<void()> callback;
};

namespace {

class FakeTimerHandle final : public TimerHandle {
public:
    explicit FakeTimerHandle(std::shared_ptr<FakeClock::Entry> entry) : _entry(std::move(entry)) {}
    // Dropping the handle cancels the timer, so a caller must keep it for as long as the callback
    // is wanted.
    ~FakeTimerHandle() override { cancel(); }
    void cancel() override { _entry->active = false; }
    bool isActive() const override { return _entry->active; }

private:
    std::shared_ptr<FakeClock::Entry> _entry;
};

} // namespace

FakeClock::FakeClock(qint64 startMs) : _nowUs(startMs * 1000)
{
    Clock::setInstance(this);
}

FakeClock::~FakeClock()
{
    Clock::setInstance(nullptr);
}

std::unique_ptr<TimerHandle> FakeClock::singleShot(qint64 ms, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->dueUs = _nowUs + qMax<qint64>(0, ms) * 1000;
    entry->order = _sequence++;
    entry->callback = std::move(callback);
    _entries.push_back(entry);
    return std::make_unique<FakeTimerHandle>(entry);
}

std::unique_ptr<TimerHandle> FakeClock::periodic(qint64 ms, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    // At least 1 ms: a period of 0 would mark the entry as single-shot.
    entry->periodUs = qMax<qint64>(1, ms) * 1000;
    entry->dueUs = _nowUs + entry->periodUs;
    entry->order = _sequence++;
    entry->callback = std::move(callback);
    _entries.push_back(entry);
    return std::make_unique<FakeTimerHandle>(entry);
}

void FakeClock::advance(qint64 ms)
{
    advanceUs(ms * 1000);
}

void FakeClock::advanceUs(qint64 us)
{
    const qint64 targetUs = _nowUs + us;
    // Work already queued runs first, so timers it sets at the present time can still fire in this
    // advance.
    QCoreApplication::processEvents();
    for (;;) {
        std::erase_if(_entries, [](const auto &e) { return !e->active; });
        auto next =
            std::min_element(_entries.begin(), _entries.end(), [](const auto &a, const auto &b) {
                return a->dueUs != b->dueUs ? a->dueUs < b->dueUs : a->order < b->order;
            });
        if (next == _entries.end() || (*next)->dueUs > targetUs)
            break;
        // Holds the entry itself, since a callback that adds timers may reallocate `_entries` and
        // invalidate `next`.
        std::shared_ptr<Entry> entry = *next;
        _nowUs = qMax(_nowUs, entry->dueUs);
        if (entry->periodUs > 0) {
            // Rearmed before the callback, which may cancel it, and from the due time so that it
            // does not drift. A 100 ms timer advanced by 250 fires at 100 and 200 and is next due
            // at 300.
            entry->dueUs += entry->periodUs;
            entry->order = _sequence++;
        } else {
            entry->active = false;
        }
        auto callback = entry->callback; // the callback may drop its own handle
        callback();
        QCoreApplication::processEvents();
    }
    _nowUs = targetUs;
    QCoreApplication::processEvents();
}

int FakeClock::pendingTimers() const
{
    // Cancelled entries stay in the list until the next advance, so its size would count too many.
    return int(
        std::count_if(_entries.begin(), _entries.end(), [](const auto &e) { return e->active; }));
}

qint64 FakeClock::nextDueMs() const
{
    qint64 best = -1;
    for (const auto &e : _entries) {
        if (e->active && (best < 0 || e->dueUs < best))
            best = e->dueUs;
    }
    // Due times are on the timers' line; the shift turns them into wall time. A timer due at 1000
    // ms with the wall set 5000 ahead reports 6000.
    return best < 0 ? -1 : (best + _wallShiftUs) / 1000;
}

} // namespace tallowin::test
