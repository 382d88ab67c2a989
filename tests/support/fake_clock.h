#pragma once

#include "core/clock.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace tallowin::test {

// Virtual time for tests. Installs itself as the process clock while it lives. Timers fire only
// from advance(), in due order; each fired callback may schedule or cancel others.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000);
    ~FakeClock() override;

    qint64 nowUs() const override { return _nowUs + _wallShiftUs; }
    // Virtual time as the timers see it; a jump of the wall clock does not move it.
    qint64 monotonicUs() const override { return _nowUs; }
    std::unique_ptr<TimerHandle> singleShot(qint64 ms, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> periodic(qint64 ms, std::function<void()> callback) override;

    // Moves virtual time forward, firing every timer that falls due on the way; after each firing
    // the Qt event queue is drained, so queued deliveries happen at the virtual time they belong
    // to.
    void advance(qint64 ms);
    void advanceUs(qint64 us);
    // Jumps the wall clock without firing anything (a changed system time): the timers, like the
    // system's, run on as if nothing happened.
    void setNowMs(qint64 ms) { _wallShiftUs = ms * 1000 - _nowUs; }

    int pendingTimers() const;
    // Due time of the earliest pending timer in ms since the epoch, or -1.
    qint64 nextDueMs() const;

    struct Entry;

private:
    qint64 _nowUs; // the timers' time line
    qint64 _wallShiftUs = 0;
    qint64 _sequence = 0;
    std::vector<std::shared_ptr<Entry>> _entries;
};

} // namespace tallowin::test
