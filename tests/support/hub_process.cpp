/*
 * Runs the hub as a child process and wraps its JSON control API in blocking calls for tests.
 * start() learns the base URL from the child's output, and requests are built on that URL, so
 * start() has to succeed before the other calls mean anything. The helpers go through get() or
 * post() into _request(), which waits in a nested event loop. Log queries filter one cached list
 * that events() first extends from the hub. pairWithTool() runs a second program against the same
 * hub.
 */
#include "hub_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace tallowin::test {

using namespace Qt::StringLiterals;

QString builtProgram(const QString &relativePath)
{
    return QStringLiteral(TALLOWIN_BUILD_DIR) + u'/' + relativePath;
}

QProcessEnvironment programEnvironment(const QString &configHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited value, so the program works on the test's scratch configuration and
    // not on the user's own.
    env.insert(u"XDG_CONFIG_HOME"_s, configHome);
    // The programs run without a window; tests never need them on the X server.
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Qt may otherwise log to a system sink when stderr is not a terminal, and whoever reads the
    // process's output would miss those lines.
    env.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    return env;
}

HubProcess::HubProcess() : _http(std::make_unique<QNetworkAccessManager>()) {}

HubProcess::~HubProcess()
{
    stop();
}

bool HubProcess::start(const QStringList &extraArguments)
{
    _process.setProgram(builtProgram(u"tools/hub/tallowin-hub"_s));
    // With port 0 the address is not known in advance; it has to be read from the "listening" line
    // below.
    _process.setArguments(QStringList{u"--port"_s, u"0"_s} + extraArguments);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start();
    QByteArray output;
    const QDeadlineTimer deadline(10'000);
    static const QRegularExpression listening(u"^listening (http://\\S+)$"_s,
                                              QRegularExpression::MultilineOption);
    // A hub that exits early or cannot be launched ends the loop at once, without using up the ten
    // seconds.
    while (!deadline.hasExpired() && _process.state() != QProcess::NotRunning) {
        _process.waitForReadyRead(100);
        // The match runs on all output so far because other lines may come before the one wanted.
        // The same text goes into the failure message.
        output += _process.readAll();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            _baseUrl = match.captured(1);
            return true;
        }
    }
    // The process's own error string matters when the program could not be launched and so printed
    // nothing.
    _failure =
        u"tallowin-hub did not start: "_s + QString::fromUtf8(output) + _process.errorString();
    return false;
}

// Does nothing when the hub is not running, so the destructor may call it after a test already
// did. A hub that ignores the polite request is killed after 5 s; the call takes about 7 s at
// worst.
void HubProcess::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(5'000)) {
        _process.kill();
        _process.waitForFinished(2'000);
    }
}

QJsonObject HubProcess::_request(const QByteArray &method, const QString &route,
                                 const QByteArray &body)
{
    // The route is appended as it stands, so it may carry a query, as in "log?from=12".
    QNetworkRequest request(QUrl(_baseUrl + u"/control/"_s + route));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("X-Tallowin-Control"), QByteArrayLiteral("1"));
    // A stalled transfer is aborted, which also emits finished; without this the loop below could
    // wait forever.
    request.setTransferTimeout(10'000);
    QNetworkReply *reply = method == "GET" ? _http->get(request) : _http->post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished does not emit the signal again, so entering the loop then
    // would hang.
    if (!reply->isFinished())
        loop.exec();
    // Network errors are not reported separately: an empty or non-JSON answer parses to an empty
    // object, and the helpers' lookups then give empty strings, empty arrays or false.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

QJsonObject HubProcess::post(const QString &route, const QJsonObject &body)
{
    return _request("POST", route, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonObject HubProcess::get(const QString &route)
{
    return _request("GET", route, {});
}

QString HubProcess::newPairingCode()
{
    return post(u"pairing-codes"_s).value(u"code"_s).toString();
}

void HubProcess::defineChime(const QJsonObject &chime)
{
    post(u"chimes"_s, {{u"chime"_s, chime}});
}

QJsonObject HubProcess::ring(const QString &deviceId, const QJsonObject &fields)
{
    const QJsonArray frames = post(u"ring"_s, {{u"device"_s, deviceId}, {u"fields"_s, fields}})
                                  .value(u"frames"_s)
                                  .toArray();
    // Only the first frame is returned; an empty object means that the hub reported none or that
    // the request failed.
    return frames.isEmpty() ? QJsonObject() : frames.first().toObject();
}

void HubProcess::answered(const QString &deviceId, const QString &alertId)
{
    post(u"answered"_s, {{u"device"_s, deviceId}, {u"id"_s, alertId}});
}

void HubProcess::dropConnections(const QString &deviceId)
{
    post(u"drop"_s, {{u"device"_s, deviceId}, {u"mode"_s, u"close"_s}});
}

// An unknown device and a failed request both count as not connected.
bool HubProcess::isConnected(const QString &deviceId)
{
    const QJsonArray devices = get(u"devices"_s).value(u"devices"_s).toArray();
    for (const QJsonValue &d : devices) {
        if (d.toObject().value(u"id"_s).toString() == deviceId)
            return d.toObject().value(u"connected"_s).toBool();
    }
    return false;
}

// The number of cached events is the position to continue from: with 12 cached it asks for from=12
// and appends what comes back. This relies on the hub counting its log from 0. After a failed
// request nothing is added, and the next call asks for the same range. The reference is to the
// live list, so a loop over it must not call events() or the queries built on it.
const QList<QJsonObject> &HubProcess::events()
{
    const QJsonArray more =
        get(u"log?from="_s + QString::number(_events.size())).value(u"events"_s).toArray();
    for (const QJsonValue &e : more)
        _events.append(e.toObject());
    return _events;
}

QList<QJsonObject> HubProcess::receipts(const QString &deviceId, const QString &alertId)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : events()) {
        if (e.value(u"kind"_s) != u"receipt"_s || e.value(u"device"_s).toString() != deviceId)
            continue;
        const QJsonObject frame = e.value(u"frame"_s).toObject();
        // An empty alert id switches this filter off.
        if (alertId.isEmpty() || frame.value(u"id"_s).toString() == alertId)
            out.append(frame);
    }
    return out;
}

int HubProcess::requestCount(const QString &path)
{
    int n = 0;
    for (const QJsonObject &e : events()) {
        if (e.value(u"kind"_s) == u"request"_s &&
            e.value(u"request"_s).toObject().value(u"path"_s).toString() == path)
            ++n;
    }
    return n;
}

int HubProcess::connectCount(const QString &deviceId)
{
    int n = 0;
    for (const QJsonObject &e : events()) {
        if (e.value(u"kind"_s) == u"connect"_s && e.value(u"device"_s).toString() == deviceId)
            ++n;
    }
    return n;
}

// Checks at once and then repeatedly, fetching new log entries at each check. Those fetches block
// in their own event loop, so a slow answer can stretch the wait past timeoutMs.
QJsonObject HubProcess::waitForReceipt(const QString &deviceId, const QString &alertId,
                                       const QString &outcome, int timeoutMs)
{
    QJsonObject found;
    (void)QTest::qWaitFor(
        [&] {
            for (const QJsonObject &r : receipts(deviceId, alertId)) {
                if (r.value(u"outcome"_s).toString() == outcome) {
                    found = r;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QString pairWithTool(HubProcess &hub, const QString &configHome, const QString &name,
                     QString *failure)
{
    QProcess pair;
    pair.setProcessEnvironment(programEnvironment(configHome));
    pair.setProcessChannelMode(QProcess::MergedChannels);
    pair.start(
        builtProgram(u"tools/pair/tallowin-pair"_s),
        {u"--server"_s, hub.baseUrl(), u"--code"_s, hub.newPairingCode(), u"--name"_s, name});
    // The hub answers the pairing from its own process; this one only waits.
    const bool finished = pair.waitForFinished(20'000);
    // Read even after a timeout, so that the failure text shows how far the tool got.
    const QString output = QString::fromUtf8(pair.readAll());
    static const QRegularExpression device(u"as device (\\S+)"_s);
    const auto match = device.match(output);
    // The exit code means something only once the process has finished, hence this order. If it is
    // still running, the QProcess destructor kills it on return.
    if (!finished || pair.exitCode() != 0 || !match.hasMatch()) {
        if (failure)
            *failure = u"tallowin-pair failed: "_s + output;
        return {};
    }
    return match.captured(1);
}

} // namespace tallowin::test
