/*
 * Gathers stale alerts into a count and the newest of them, and words the notice for several.
 * take() empties the burst, so a flushed alert is not counted again.
 */
#include "alarm/missed_alerts.h"

using namespace Qt::StringLiterals;

namespace tallowin {

void MissedBurst::add(const MissedAlert &alert)
{
    ++_count;
    // An older alert still counts but does not replace the newest: times 200 then 100 keep 200,
    // with a count of 2.
    if (!_newest || _newest->atMs() <= alert.atMs())
        _newest = alert;
}

MissedBurst::Taken MissedBurst::take()
{
    Taken taken{_count, _newest};
    _count = 0;
    _newest.reset();
    return taken;
}

MissedSummary missedSummary(int count, qint64 ageMs, const QString &newestTitle)
{
    const QString title = newestTitle.trimmed();
    return MissedSummary{QString::number(count) + u" alerts arrived while this device was off"_s,
                         u"Newest: "_s + (title.isEmpty() ? u"Missed alert"_s : title) +
                             kMissedSeparator + _describeAge(ageMs) + u"."_s + kMissedSeparator +
                             u"All of them are in the app."_s};
}

// Each unit rounds down: 5,400,000 ms is 90 minutes and reads "1h late", and 47 hours read "1d
// late".
QString _describeAge(qint64 ageMs)
{
    // An alert stamped in the future (a skewed clock) is not "-3 min late".
    const qint64 minutes = qMax<qint64>(0, ageMs) / 60'000;
    if (minutes < 60)
        return QString::number(minutes) + u" min late"_s;
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + u"h late"_s;
    return QString::number(hours / 24) + u"d late"_s;
}

} // namespace tallowin
