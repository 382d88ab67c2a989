#pragma once

#include "hub.h"
#include "hub_request.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tallowin {

// What happened at the hub, in order: every entry is a JSON object with `kind`, `at` and `index`
// (counting every entry ever logged); beside it the REST requests as they arrived. It keeps the
// newest `limit` entries (and as many requests), so a long run does not grow without end.
class HubEventLog {
public:
    explicit HubEventLog(Hub &hub) : _hub(hub) {}

    // Stamps the entry with the hub's time and its index, keeps it and announces it
    // (Hub::eventLogged).
    void add(QJsonObject entry);
    void addRequest(const HubRequest &request);
    void setLimit(int entries);
    // The index of the oldest entry still kept.
    qint64 firstIndex() const { return _logged - _entries.size(); }

    const QList<QJsonObject> &entries() const { return _entries; }
    const QList<HubRequest> &requests() const { return _requests; }
    // The frames of the receipts, and the frames that came in, of one device (all when empty).
    QList<QJsonObject> receipts(const QString &deviceId) const;
    QList<QJsonObject> framesIn(const QString &deviceId) const;
    void clear();

private:
    Hub &_hub;
    QList<QJsonObject> _entries;
    QList<HubRequest> _requests;
    qint64 _logged = 0; // entries ever logged: the next entry's index
    int _limit = Hub::kDefaultLogLimit;
};

} // namespace tallowin
