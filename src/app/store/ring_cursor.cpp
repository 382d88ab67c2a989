#include "store/ring_cursor.h"

#include <algorithm>

namespace tallowin {

void RingCursor::noteArrived(qint64 seq)
{
    _arrived = std::max(_arrived, seq);
    _unsettled.append({seq, false});
}

std::optional<qint64> RingCursor::settle(qint64 seq, qint64 persisted)
{
    auto &rings = _unsettled;
    const auto ring = std::find_if(rings.begin(), rings.end(), [seq](const auto &entry) {
        return entry.first == seq && !entry.second;
    });
    std::optional<qint64> allowed;
    if (ring != rings.end()) {
        ring->second = true;
        // Only as far as every ring that arrived before is settled too.
        while (!rings.isEmpty() && rings.first().second) {
            allowed = std::max(allowed.value_or(rings.first().first), rings.first().first);
            rings.removeFirst();
        }
    } else if (rings.isEmpty()) {
        allowed = seq; // not noted here (no ring of ours waits ahead of it)
    }
    if (!allowed || *allowed <= persisted)
        return std::nullopt;
    return allowed;
}

void RingCursor::clear()
{
    _arrived = 0;
    _unsettled.clear();
}

} // namespace tallowin
