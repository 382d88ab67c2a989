#pragma once

#include "hub_request.h"

#include <QByteArray>
#include <QHash>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <optional>
#include <vector>

namespace tallowin {

// The faults tests put into the hub: refused handshakes, missing pongs, a different greeting,
// REST requests held unanswered, and scripted answers.
class HubFaults {
public:
    struct Scripted {
        int status;
        QByteArray body;
        QByteArray contentType;
        int times;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Held {
        HubRequest request;
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
    };

    // The status WebSocket handshakes are refused with; 0 accepts them.
    int refuseStatus() const { return _refuseStatus; }
    void setRefuseStatus(int httpStatus) { _refuseStatus = httpStatus; }
    bool pongs() const { return _pongs; }
    void setPongs(bool enabled) { _pongs = enabled; }
    // The greeting in place of the standard one (an empty object sends none), if any.
    const std::optional<QJsonObject> &helloOverride() const { return _helloOverride; }
    void setHelloOverride(std::optional<QJsonObject> frame) { _helloOverride = std::move(frame); }

    bool holdingReplies() const { return _hold; }
    void setHoldReplies(bool hold) { _hold = hold; }
    void hold(const HubRequest &request, QHttpServerResponder &&responder);
    int heldCount() const { return int(_held.size()); }
    // The held requests, oldest first; none are held afterwards.
    std::vector<std::unique_ptr<Held>> takeHeld();

    void script(const QString &path, const Scripted &answer) { _scripted[path].append(answer); }
    // The scripted answer for the next request to the path, used up after its `times` (0 or less:
    // it stays).
    std::optional<Scripted> takeScripted(const QString &path);

private:
    int _refuseStatus = 0;
    bool _pongs = true;
    std::optional<QJsonObject> _helloOverride;
    bool _hold = false;
    std::vector<std::unique_ptr<Held>> _held;
    QHash<QString, QList<Scripted>> _scripted;
};

} // namespace tallowin
