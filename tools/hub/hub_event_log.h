#pragma once

#include "hub_request.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tallowin {

class Hub;

// What happened at the hub, in order: every entry is a JSON object with `kind`, `at` and `index`;
// beside it the REST requests as they arrived.
class HubEventLog {
public:
    explicit HubEventLog(Hub &hub) : _hub(hub) {}

    // Stamps the entry with the hub's time and its index, keeps it and announces it
    // (Hub::eventLogged).
    void add(QJsonObject entry);
    void addRequest(const HubRequest &request) { _requests.append(request); }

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
};

} // namespace tallowin
