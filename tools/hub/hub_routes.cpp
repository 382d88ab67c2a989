/*
 * Copies each HTTP request into a HubRequest and sends it down one of three ways: WebSocket
 * upgrade, control API, or device API and trigger URLs. Upgrades and control calls are settled
 * first, so they skip the request record, the requestReceived signal and the fault handling that
 * the rest passes through. Answering is a step of its own that needs just the copied request and a
 * responder, so a held reply can be given later. Devices, codes and triggers live in the accounts,
 * open connections in the links.
 */
#include "hub_routes.h"

#include "hub.h"
#include "hub_accounts.h"
#include "hub_event_log.h"
#include "hub_faults.h"
#include "hub_links.h"
#include "hub_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QMetaEnum>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Compared as whole strings, so a trailing slash, as in /v1/device/pair/, matches none of these
// and ends in the 404.
const QString kPairPath = u"/v1/device/pair"_s;
const QString kSyncPath = u"/v1/device/sync"_s;
const QString kWsPath = u"/v1/device/ws"_s;

} // namespace

HubRoutes::HubRoutes(Hub &hub, HubAccounts &accounts, HubLinks &links, HubFaults &faults,
                     HubEventLog &log)
    : _hub(hub), _accounts(accounts), _links(links), _faults(faults), _log(log), _control(hub)
{}

bool HubRoutes::handle(const QHttpServerRequest &request, QHttpServerResponder &responder, bool tls)
{
    HubRequest r;
    // The enum key for a GET is "Get"; upper case turns it into the "GET" that answer() compares
    // with.
    r.method = QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                       int(request.method())))
                   .toUpper();
    r.path = request.url().path();
    // Kept encoded: a %26 inside a value, decoded here, would look like the & between two
    // parameters.
    r.rawQuery = request.url().query(QUrl::FullyEncoded);
    r.headers = request.headers();
    r.body = request.body();
    r.tls = tls;

    // Without the upgrade header the same path goes on to answer(), which replies 400. The
    // handshake is logged before the upgrade is tried, so a refused one is in the log too.
    if (r.path == kWsPath &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        _log.add({{u"kind"_s, u"handshake"_s}, {u"request"_s, r.toLogJson()}});
        return _links.upgrade(request, responder);
    }
    if (r.path == u"/"_s || r.path.startsWith(u"/control/"_s)) {
        if (!request.remoteAddress().isLoopback()) {
            writeJson(responder, 403, {{u"message"_s, u"Control is for loopback only."_s}});
        } else if (!HubRequest::isLoopbackHost(r.header("host"))) {
            writeJson(
                responder, 403,
                {{u"message"_s, u"Control answers only to 127.0.0.1, localhost or [::1]."_s}});
        } else if (r.path != u"/"_s && r.header(Hub::controlHeader).isEmpty()) {
            writeJson(responder, 403,
                      {{u"message"_s, u"Control calls need the header "_s +
                                          QString::fromLatin1(Hub::controlHeader) + u"."_s}});
        } else {
            _control.handle(r, responder);
        }
        // True for the 403 replies as well: an answer has been written, and false is kept for
        // refused upgrades.
        return true;
    }

    // Recorded before the reply is held or written, so a test can see a request whose answer is
    // still pending.
    _log.addRequest(r);
    _log.add({{u"kind"_s, u"request"_s}, {u"request"_s, r.toLogJson()}});
    Q_EMIT _hub.requestReceived(r);
    if (_faults.holdingReplies()) {
        // The responder is moved away here, so nothing after this may write to it.
        _faults.hold(r, std::move(responder));
        Q_EMIT _hub.replyHeld(r.path);
        return true;
    }
    answer(r, responder);
    return true;
}

// A scripted reply goes out before any routing and is looked up by path alone, whatever the
// method. A scripted answer for the pair path therefore redeems no code and adds no device. A
// known path with the wrong method, such as GET on the pair path, gets 404.
void HubRoutes::answer(const HubRequest &request, QHttpServerResponder &responder)
{
    if (const auto scripted = _faults.takeScripted(request.path)) {
        writeReply(responder, scripted->status, scripted->body, scripted->contentType,
                   scripted->headers);
        return;
    }
    if (request.path == kPairPath && request.method == u"POST"_s)
        _pair(request, responder);
    else if (request.path == kSyncPath && request.method == u"GET"_s)
        _sync(request, responder);
    else if (request.path.startsWith(triggerPrefix))
        _trigger(request, responder);
    else if (request.path == kWsPath)
        writeJson(responder, 400, {{u"message"_s, u"Expected a WebSocket upgrade."_s}});
    else
        writeJson(responder, 404, {{u"message"_s, u"Not found."_s}});
}

void HubRoutes::_pair(const HubRequest &request, QHttpServerResponder &responder)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    const QJsonObject body = doc.object();
    // Checked before the code is redeemed, so a malformed body does not use one up.
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !body.value(u"code"_s).isString()) {
        writeJson(responder, 400, {{u"message"_s, u"Send a JSON object with a code."_s}});
        return;
    }
    const std::optional<QString> owner =
        _accounts.redeemPairingCode(body.value(u"code"_s).toString().trimmed());
    if (!owner) {
        writeJson(responder, 404, {{u"message"_s, u"That pairing code is unknown or used."_s}});
        return;
    }
    // A missing name, one that is not a string and one of spaces all come out empty here and get
    // the default.
    QString name = body.value(u"name"_s).toString().trimmed();
    if (name.isEmpty())
        name = u"Desktop"_s;
    const HubDevice device = _accounts.addDevice(name, *owner, {});
    // The local device is a copy; the platform has to be set on the record the accounts keep under
    // that id.
    _accounts.device(device.id)->platform = body.value(u"platform"_s).toString();
    writeJson(responder, 200,
              {{u"device_token"_s, device.token},
               {u"device_id"_s, device.id},
               {u"device"_s, QJsonObject{{u"id"_s, device.id}, {u"name"_s, device.name}}}});
}

void HubRoutes::_sync(const HubRequest &request, QHttpServerResponder &responder)
{
    // The scheme must be spelled exactly "Bearer " and 7 is its length: "Bearer abc" looks up
    // "abc", while "bearer abc" or no header at all gives 401.
    const QByteArray authorization = request.header("authorization");
    const HubDevice *device = authorization.startsWith("Bearer ")
                                  ? _accounts.deviceByToken(QString::fromUtf8(authorization.mid(7)))
                                  : nullptr;
    if (!device) {
        writeJson(responder, 401, {{u"message"_s, u"Unknown device token."_s}});
        return;
    }
    writeJson(responder, 200,
              {{u"chimes"_s, _accounts.chimes(device->owner)},
               {u"device"_s, QJsonObject{{u"id"_s, device->id},
                                         {u"name"_s, device->name},
                                         {u"platform"_s, device->platform}}}});
}

void HubRoutes::_trigger(const HubRequest &request, QHttpServerResponder &responder)
{
    // Everything after the prefix is the token, so /t/abc looks up "abc". The method is not
    // checked, so GET and POST both ring.
    HubTrigger *trigger = _accounts.trigger(request.path.mid(triggerPrefix.size()));
    if (!trigger) {
        writeJson(responder, 404, {{u"error"_s, u"No such trigger."_s}});
        return;
    }
    // Admission is decided before any device is rung. A ring over the rate is an error (429), one
    // within the cooldown a success that says it was suppressed.
    switch (_accounts.admitRing(*trigger, _hub.nowMs())) {
    case HubAccounts::Admission::rateLimited:
        // The window is kept in milliseconds and shown in seconds: 5 rings and 60000 ms read "at
        // most 5 rings per 60 s".
        writeJson(responder, 429,
                  {{u"error"_s, u"at most %1 rings per %2 s"_s.arg(_accounts.rateCount())
                                    .arg(double(_accounts.rateWindowMs()) / 1000.0)}});
        return;
    case HubAccounts::Admission::coolingDown:
        writeJson(responder, 200, {{u"suppressed"_s, u"cooldown"_s}});
        return;
    case HubAccounts::Admission::ring:
        break;
    }

    QJsonObject fields{{u"chime"_s, trigger->chime},
                       {u"source"_s, u"trigger"_s},
                       {u"source_name"_s, trigger->name}};
    // Just these two parameters are taken from the query, so a caller cannot replace the chime or
    // the source set above.
    for (const char *key : {"title", "body"}) {
        const QString name = QString::fromLatin1(key);
        if (const auto value = HubRequest::formValue(request.rawQuery, name))
            fields.insert(name, *value);
    }
    const QString owner = trigger->owner;
    int delivered = 0;
    for (const HubDevice &device : _accounts.devices()) {
        if (device.owner != owner)
            continue;
        // Counts devices, not connections, and before ringing. With one device connected twice and
        // another not connected, ring() is called for both devices and the reply says 1.
        if (_links.connectionCount(device.id) > 0)
            ++delivered;
        _links.ring(device.id, fields);
    }
    writeJson(responder, 200, {{u"delivered"_s, delivered}});
}

} // namespace tallowin
