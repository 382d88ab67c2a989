#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <optional>
#include <utility>

namespace tallowin {

// The rule the persisted cursor follows. Each ring moves the cursor in memory as it arrives; what
// is persisted moves only once that ring and every ring that arrived before it are settled
// (recorded in the history, or handled without a new entry), so a process killed in between asks
// the hub for the unrecorded rings again.
class RingCursor {
public:
    // The highest sequence number that arrived (0: none since the start or the last clear()).
    qint64 arrived() const { return _arrived; }
    // The cursor to ask the hub from: the arrived rings', or the persisted one when ahead.
    qint64 cursor(qint64 persisted) const { return std::max(_arrived, persisted); }

    void noteArrived(qint64 seq);
    // Settles the oldest unsettled ring with this sequence number and returns the cursor that may
    // be persisted now, if it is ahead of `persisted`. A ring that was never noted counts only
    // when no noted ring waits ahead of it.
    std::optional<qint64> settle(qint64 seq, qint64 persisted);
    // Rings noted and never settled (their handling was abandoned) no longer hold the persisted
    // cursor back.
    void forgetUnsettled() { _unsettled.clear(); }
    // A new stream (a new pairing): nothing arrived, nothing waits.
    void clear();

private:
    qint64 _arrived = 0;
    // The rings noted and not yet given their turn for the persisted cursor, in the order they
    // arrived, each with whether it is settled.
    QList<std::pair<qint64, bool>> _unsettled;
};

} // namespace tallowin
