/*
 * Serves a console page and a set of JSON routes that read or change the hub's state. handle()
 * answers the page first, then reads the fields that several routes share, and runs the one branch
 * whose route and method match. Nothing is kept here between requests, since all state lives in
 * the hub. The page's script posts to the same routes and reads the devices and the log again
 * every two seconds.
 */
#include "hub_control.h"

#include "hub.h"
#include "hub_server.h"

#include <QFile>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QUrlQuery>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// The link state is passed in because a device record does not hold it. The backlog is left out of
// the answer.
QJsonObject deviceJson(const Hub::Device &d, bool connected)
{
    return {{u"id"_s, d.id},
            {u"name"_s, d.name},
            {u"owner"_s, d.owner},
            {u"token"_s, d.token},
            {u"platform"_s, d.platform},
            {u"seq"_s, d.seq},
            {u"connected"_s, connected}};
}

// A blank device field becomes undefined, which JSON.stringify drops, so the ring goes to all
// devices of the default owner. The log is fetched whole and cut to its last 40 entries, newest
// first.
const char kConsolePage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>tallowin-hub</title>
<style>body{font:14px sans-serif;margin:2em;max-width:60em}pre{background:#eee;padding:1em;
overflow:auto;max-height:30em}input{width:14em}fieldset{margin:.5em 0}</style></head>
<body><h1>tallowin-hub</h1>
<fieldset><legend>Pairing</legend><button onclick="call('pairing-codes',{})">New pairing code</button>
</fieldset>
<fieldset><legend>Ring</legend>device <input id=dev placeholder="all devices of demo">
title <input id=title value="Front door"> body <input id=body value="Someone is at the door">
chime <input id=chime value="default">
<button onclick="call('ring',{device:v('dev')||undefined,fields:{title:v('title'),body:v('body'),chime:v('chime')}})">Ring</button>
</fieldset>
<fieldset><legend>Links</legend><button onclick="call('drop',{mode:'close'})">Close all</button>
<button onclick="call('drop',{mode:'abort'})">Abort all</button>
<button onclick="call('pongs',{enabled:false})">Pongs off</button>
<button onclick="call('pongs',{enabled:true})">Pongs on</button></fieldset>
<h2>Devices</h2><pre id=devices></pre><h2>Last answer</h2><pre id=out></pre>
<h2>Log</h2><pre id=log></pre>
<script>
function v(id){return document.getElementById(id).value}
const H={'X-Tallowin-Control':'1'}
async function call(path,body){const r=await fetch('/control/'+path,{method:'POST',headers:H,
 body:JSON.stringify(body)});document.getElementById('out').textContent=await r.text();refresh()}
async function refresh(){
 const d=await (await fetch('/control/devices',{headers:H})).json();
 document.getElementById('devices').textContent=JSON.stringify(d,null,1);
 const l=await (await fetch('/control/log',{headers:H})).json();
 document.getElementById('log').textContent=l.events.slice(-40).reverse().map(e=>JSON.stringify(e)).join('\n')}
refresh();setInterval(refresh,2000);
</script></body></html>
)HTML";

} // namespace

// Control routes, all JSON, for loopback clients that name a loopback host and send the header
// X-Tallowin-Control (any value):
//   GET  /control/devices                          -> {devices: [...]}
//   POST /control/devices {name?, owner?, token?}  -> device
//   POST /control/revoke {device}
//   POST /control/pairing-codes {owner?, code?}    -> {code}
//   POST /control/chimes {chime | chimes, owner?}
//   POST /control/ring {device? | owner?, fields}  -> {frames}
//   POST /control/answered {device? | owner?, id}
//   POST /control/send {device, text}
//   POST /control/drop {device?, mode: "close" | "abort", code?}
//   POST /control/refuse {status}                   (0 accepts again)
//   POST /control/pongs {enabled}
//   POST /control/hello {frame?}                    (no frame: the standard greeting again)
//   POST /control/hold {enabled} ; POST /control/release
//   POST /control/reply {path, status, body, content_type?, times?}
//   POST /control/triggers {owner?, name?, chime?, token?} -> {token, url}
//   POST /control/triggers/delete {token}
//   POST /control/limits {cooldown_ms?, rate_limit?, rate_window_ms?}
//   GET  /control/log?from=<index>                 -> {events}
void HubControl::handle(const HubRequest &request, QHttpServerResponder &responder)
{
    using Device = Hub::Device;
    // Tested before the prefix is cut, because this path is shorter than the prefix.
    if (request.path == u"/"_s) {
        writeReply(responder, 200, QByteArray(kConsolePage), "text/html; charset=utf-8", {});
        return;
    }
    // The prefix is cut by length and not compared, so callers must pass only "/" or control
    // paths. "/control/triggers/delete" becomes "triggers/delete".
    const QString route = request.path.mid(QStringLiteral("/control/").size());
    const bool post = request.method == u"POST"_s;
    // A body that is missing, malformed or not an object gives an empty object, so the fields take
    // their defaults instead of causing an error.
    const QJsonObject in = QJsonDocument::fromJson(request.body).object();
    // The default also replaces a value that is not a string, such as a number.
    const QString owner = in.value(u"owner"_s).toString(Hub::defaultOwner);
    const QString deviceId = in.value(u"device"_s).toString();
    // The flag is inserted last, so it overrides a field of the same name in the extra data.
    const auto ok = [&responder](const QJsonObject &extra = {}) {
        QJsonObject out = extra;
        out.insert(u"ok"_s, true);
        writeJson(responder, 200, out);
    };
    // The devices an operation is aimed at: the named one, or every device of the owner.
    const auto targets = [&]() {
        // A named device wins over the owner. An unknown id gives an empty list, so a ring aimed
        // at it still answers 200, with no frames.
        QStringList ids;
        for (const Device &d : _hub.devices()) {
            if (deviceId.isEmpty() ? d.owner == owner : d.id == deviceId)
                ids.append(d.id);
        }
        return ids;
    };

    // Every method but POST counts as a read here, which is why the next branch needs no method
    // test.
    if (route == u"devices"_s && !post) {
        QJsonArray list;
        for (const Device &d : _hub.devices())
            list.append(deviceJson(d, _hub.isConnected(d.id)));
        writeJson(responder, 200, {{u"devices"_s, list}});
    } else if (route == u"devices"_s) {
        const Device d = _hub.addDevice(in.value(u"name"_s).toString(u"Test device"_s), owner,
                                        in.value(u"token"_s).toString());
        // A device that was just added has no link yet, hence the false.
        ok(deviceJson(d, false));
    } else if (route == u"revoke"_s && post) {
        _hub.revokeDevice(deviceId);
        ok();
    } else if (route == u"pairing-codes"_s && post) {
        ok({{u"code"_s, _hub.createPairingCode(owner, in.value(u"code"_s).toString())}});
    } else if (route == u"chimes"_s && post) {
        // One body may carry both fields: the list is set first, then the single chime is defined,
        // and the answer shows the result of both.
        if (in.value(u"chimes"_s).isArray())
            _hub.setChimes(in.value(u"chimes"_s).toArray(), owner);
        if (in.value(u"chime"_s).isObject())
            _hub.defineChime(in.value(u"chime"_s).toObject(), owner);
        ok({{u"chimes"_s, _hub.chimes(owner)}});
    } else if (route == u"ring"_s && post) {
        QJsonArray frames;
        for (const QString &id : targets())
            frames.append(_hub.ring(id, in.value(u"fields"_s).toObject()));
        ok({{u"frames"_s, frames}});
    } else if (route == u"answered"_s && post) {
        for (const QString &id : targets())
            _hub.sendAnswered(id, in.value(u"id"_s).toString());
        ok();
    } else if (route == u"send"_s && post) {
        // The id goes to the hub as given, without targets(), so an owner in the body has no
        // effect.
        _hub.sendRaw(deviceId, in.value(u"text"_s).toString());
        ok();
    } else if (route == u"drop"_s && post) {
        // A missing or unknown mode means close. HubLinks takes an empty device id as every link,
        // whoever owns it, and the close code plays no part in an abort.
        if (in.value(u"mode"_s).toString() == u"abort"_s)
            _hub.abortConnections(deviceId);
        else
            _hub.closeConnections(deviceId, in.value(u"code"_s).toInt(1000));
        ok();
    } else if (route == u"refuse"_s && post) {
        // A missing status reads as 0, so an empty body makes the hub accept again.
        _hub.setRefuseConnections(in.value(u"status"_s).toInt());
        ok();
    } else if (route == u"pongs"_s && post) {
        // A missing flag switches pongs on, so {} undoes an earlier {enabled: false}.
        _hub.setPongs(in.value(u"enabled"_s).toBool(true));
        ok();
    } else if (route == u"hello"_s && post) {
        // The test is for an object, not for a filled one: {} is an override that sends no
        // greeting, while a missing or null frame restores the standard one.
        _hub.setHelloOverride(in.value(u"frame"_s).isObject()
                                  ? std::optional<QJsonObject>(in.value(u"frame"_s).toObject())
                                  : std::nullopt);
        ok();
    } else if (route == u"hold"_s && post) {
        _hub.setHoldReplies(in.value(u"enabled"_s).toBool(true));
        ok();
    } else if (route == u"release"_s && post) {
        _hub.releaseHeldReplies();
        ok();
    } else if (route == u"reply"_s && post) {
        // The answer is used once unless the body says otherwise; with times at 0 or below it
        // stays in place.
        _hub.scriptReply(in.value(u"path"_s).toString(), in.value(u"status"_s).toInt(200),
                         in.value(u"body"_s).toString().toUtf8(),
                         in.value(u"content_type"_s).toString(u"application/json"_s).toUtf8(),
                         in.value(u"times"_s).toInt(1));
        ok();
    } else if (route == u"triggers"_s && post) {
        // The answer and the URL are built from the token the hub returns, because the one in the
        // body may be missing.
        const QString token =
            _hub.createTrigger(owner, in.value(u"name"_s).toString(),
                               in.value(u"chime"_s).toString(), in.value(u"token"_s).toString());
        ok({{u"token"_s, token}, {u"url"_s, _hub.triggerUrl(token)}});
    } else if (route == u"triggers/delete"_s && post) {
        _hub.deleteTrigger(in.value(u"token"_s).toString());
        ok();
    } else if (route == u"limits"_s && post) {
        // Testing for presence lets one limit change without resetting the other: {cooldown_ms:
        // 5000} leaves the rate limit alone. A window without rate_limit is ignored, and
        // rate_limit without a window sets the window to 60000 ms.
        if (in.contains(u"cooldown_ms"_s))
            _hub.setCooldownMs(in.value(u"cooldown_ms"_s).toInteger());
        if (in.contains(u"rate_limit"_s))
            _hub.setRateLimit(in.value(u"rate_limit"_s).toInt(),
                              in.value(u"rate_window_ms"_s).toInteger(60'000));
        ok();
    } else if (route == u"log"_s && !post) {
        // `from` counts every entry ever logged; the oldest may be gone.
        const qint64 from = QUrlQuery(request.rawQuery).queryItemValue(u"from"_s).toLongLong();
        const qint64 first = _hub.eventLogFirstIndex();
        const QList<QJsonObject> log = _hub.eventLog();
        QJsonArray events;
        // Turns a running index into a list position. With the oldest kept index at 100 and 50
        // entries kept, from=120 starts at position 20, from=30 at 0, and from=200 returns
        // nothing.
        for (qint64 i = qMax(from, first) - first; i < log.size(); ++i)
            events.append(log.at(qsizetype(i)));
        writeJson(responder, 200, {{u"events"_s, events}});
    } else {
        // A known route with the wrong method also ends here, for example GET on ring or POST on
        // log.
        writeJson(responder, 404, {{u"message"_s, u"No such control route."_s}});
    }
}

} // namespace tallowin
