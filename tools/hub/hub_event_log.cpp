/*
 * Keeps two lists, event entries and REST requests, each trimmed from the front past a shared
 * limit, and picks receipts or incoming frames back out of the entries by their kind.
 */
#include "hub_event_log.h"

#include "hub.h"

#include <QJsonDocument>

namespace tallowin {

using namespace Qt::StringLiterals;

void HubEventLog::add(QJsonObject entry)
{
    entry.insert(u"at"_s, _hub.nowMs());
    entry.insert(u"index"_s, _logged++);
    _entries.append(entry);
    while (_entries.size() > _limit)
        _entries.removeFirst();
    // Emitted last, so a slot that reads the log already finds the entry there.
    Q_EMIT _hub.eventLogged(entry);
}

void HubEventLog::addRequest(const HubRequest &request)
{
    _requests.append(request);
    while (_requests.size() > _limit)
        _requests.removeFirst();
}

void HubEventLog::setLimit(int entries)
{
    // A limit of 0 or less becomes 1, so the newest entry is still kept.
    _limit = qMax(1, entries);
    while (_entries.size() > _limit)
        _entries.removeFirst();
    while (_requests.size() > _limit)
        _requests.removeFirst();
}

QList<QJsonObject> HubEventLog::receipts(const QString &deviceId) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : _entries) {
        if (e.value(u"kind"_s) == u"receipt"_s &&
            (deviceId.isEmpty() || e.value(u"device"_s) == deviceId))
            out.append(e.value(u"frame"_s).toObject());
    }
    return out;
}

QList<QJsonObject> HubEventLog::framesIn(const QString &deviceId) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : _entries) {
        if (e.value(u"kind"_s) == u"frame"_s &&
            (deviceId.isEmpty() || e.value(u"device"_s) == deviceId))
            out.append(QJsonDocument::fromJson(e.value(u"text"_s).toString().toUtf8()).object());
    }
    return out;
}

void HubEventLog::clear()
{
    // _logged is left alone, so numbering goes on and firstIndex() equals the next entry's index.
    _entries.clear();
    _requests.clear();
}

} // namespace tallowin
