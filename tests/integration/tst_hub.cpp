/*
 * Exercises a Hub over real loopback sockets, playing the parts of devices, scripts and web pages,
 * and compares what comes back on the wire with what the hub says it recorded. Client gathers
 * WebSocket frames, get() and post() turn an HTTP exchange into an Answer, and rawStatus() sends
 * hand-written requests where the test must control the Host header. Every test function and data
 * row starts with a fresh hub from init(), so sequence numbers, devices and log entries start
 * over. The waits on signal spies and qWaitFor() run the event loop, which is what lets frames and
 * replies arrive. The TLS option test differs: it judges the hub program as a separate process by
 * its output and exit code.
 */
#include "hub.h"
#include "hub_process.h"
#include "test_certificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// A bare WebSocket client that keeps every frame it receives.
class Client : public QObject {
    Q_OBJECT

public:
    // The handler is connected before open(), so the greeting cannot be missed. Text that is not a
    // JSON object is kept as an empty object and still counts as a frame.
    explicit Client(const QString &url)
    {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(QUrl(url));
    }
    bool waitConnected()
    {
        // The spy exists before the state is read, and no events run in between, so a connection
        // made earlier is seen in the state and a later one by the spy.
        QSignalSpy spy(&socket, &QWebSocket::connected);
        return socket.state() == QAbstractSocket::ConnectedState || spy.wait(5000);
    }
    bool waitFrames(int count)
    {
        // The count is the total since the client was created, not the number of new frames. With
        // the greeting as the first frame, a test that expects one ring waits for 2.
        return QTest::qWaitFor([&] { return frames.size() >= count; }, 5000);
    }
    void send(const QJsonObject &frame)
    {
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    QStringList kinds() const
    {
        // Keeps arrival order, with an empty string for a frame that has no "t", so positions
        // match those in frames.
        QStringList out;
        for (const QJsonObject &f : frames)
            out.append(f.value(u"t"_s).toString());
        return out;
    }

    QWebSocket socket;
    QList<QJsonObject> frames;
};

QString wsUrl(const QString &base, const QString &token, qint64 since)
{
    QString url = base;
    url.replace(0, 4, u"ws"_s);
    // Form-encoded, as the app writes it: a space becomes a plus sign.
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    // Safe to do after encoding: a plus sign in the token is already "%2B" and a percent sign
    // "%25", so "%20" can stand only for a space. The token "a b+c/d" ends up as "a+b%2Bc%2Fd".
    encoded.replace(u"%20"_s, u"+"_s);
    return url + u"/v1/device/ws?token="_s + encoded + u"&since="_s + QString::number(since);
}

// Result of one HTTP exchange. The status stays 0 when no HTTP answer arrived, and the body is
// empty when the answer was not a JSON object, so a test can compare fields without checking for a
// missing reply first.
struct Answer {
    int status = 0;
    QJsonObject body;
    QString error;
};

// What a script sends with every control call.
const QByteArray kControlHeader = "X-Tallowin-Control";

Answer get(QNetworkAccessManager &http, const QString &url, bool control = false)
{
    QNetworkRequest request{QUrl(url)};
    if (control)
        request.setRawHeader(kControlHeader, "1");
    QNetworkReply *reply = http.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // Waiting on a reply that has already finished would use up the whole timeout, as its signal
    // does not come again. After a timeout the code goes on and the Answer has status 0.
    if (!reply->isFinished())
        done.wait(5000);
    // errorString() has text even for a successful reply, so it is taken only on a real error. An
    // empty error therefore means success, which the TLS test relies on.
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               QJsonDocument::fromJson(reply->readAll()).object(),
               reply->error() == QNetworkReply::NoError ? QString() : reply->errorString()};
    // The manager owns the reply until it is destroyed itself; releasing it here keeps replies
    // from piling up in tests that make many calls.
    reply->deleteLater();
    return out;
}

Answer post(QNetworkAccessManager &http, const QString &url, const QJsonObject &body,
            bool control = false)
{
    QNetworkRequest request{QUrl(url)};
    // Without this header Qt would label the body as form data, although it is JSON.
    request.setRawHeader("content-type", "application/json");
    if (control)
        request.setRawHeader(kControlHeader, "1");
    QNetworkReply *reply = http.post(request, QJsonDocument(body).toJson());
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(5000);
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               QJsonDocument::fromJson(reply->readAll()).object(), reply->errorString()};
    reply->deleteLater();
    return out;
}

// The status code of the answer to a request written byte for byte, as a browser or a script
// sends it (0: no answer).
int rawStatus(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    // The spy is set up before connecting so that the signal cannot be missed. An unreachable port
    // gives 0 after the timeout.
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!connected.wait(5000))
        return 0;
    socket.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            // The answer may arrive in pieces, so they are joined until the first line break. The
            // status line is all that is needed; headers and body may still be on their way.
            answer += socket.readAll();
            return answer.contains("\r\n");
        },
        5000);
    // "HTTP/1.1 " is nine characters long, so the code starts at offset 9: "HTTP/1.1 403
    // Forbidden" gives 403. Anything else, including a cut-off answer without that prefix, gives
    // 0.
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

class TestHub : public QObject {
    Q_OBJECT

    std::unique_ptr<Hub> _hub;

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row. If listen()
    // fails, the test itself is not run.
    void init()
    {
        _hub = std::make_unique<Hub>();
        QVERIFY(_hub->listen());
    }
    // Runs after the test function has returned, even a failed one, so the clients it held as
    // locals are gone before the hub is destroyed.
    void cleanup() { _hub.reset(); }

    void upgradesKnownTokensOnly_data()
    {
        QTest::addColumn<bool>("knownToken");
        QTest::addColumn<int>("refuse");
        QTest::addColumn<QString>("expectedError"); // empty: connects
        QTest::newRow("known") << true << 0 << QString();
        // The refuse setting is 0 here, so the 401 can come only from the token. The next row does
        // the reverse: a good token, with the refusal coming from the setting.
        QTest::newRow("unknown") << false << 0 << u"401"_s;
        QTest::newRow("refused") << true << 403 << u"403"_s;
    }

    void upgradesKnownTokensOnly()
    {
        QFETCH(bool, knownToken);
        QFETCH(int, refuse);
        QFETCH(QString, expectedError);
        // The token holds a space, a plus sign and a slash, the characters that differ between raw
        // and form-encoded text, so a hub that decodes the query wrongly would not recognise it.
        const Hub::Device device = _hub->addDevice(u"Desk"_s, Hub::defaultOwner, u"a b+c/d"_s);
        _hub->setRefuseConnections(refuse);
        QSignalSpy connected(_hub.get(), &Hub::deviceConnected);
        QSignalSpy refused(_hub.get(), &Hub::connectionRefused);

        Client client(wsUrl(_hub->baseUrl(), knownToken ? device.token : u"nope"_s, 7));
        if (expectedError.isEmpty()) {
            QVERIFY(client.waitConnected());
            // Client and hub finish the handshake separately, so the hub's signal may come before
            // or after the client's. Waiting without looking at the count first would time out if
            // it had already come.
            QVERIFY(connected.size() == 1 || connected.wait(5000));
            QCOMPARE(connected.first().at(0).toString(), device.id);
            // The raw query as the client wrote it.
            QCOMPARE(connected.first().at(1).toString(), u"token=a+b%2Bc%2Fd&since=7"_s);
            QVERIFY(client.waitFrames(1));
            // The cursor is the hub's own latest sequence number, not an echo of the client's
            // since=7: nothing has rung yet, so it is 0.
            QCOMPARE(client.frames.first(), (QJsonObject{{u"t"_s, u"hello"_s}, {u"cursor"_s, 0}}));
            QCOMPARE(_hub->connectionCount(device.id), 1);
        } else {
            // qOverload picks the signal, because QWebSocket also has a getter named error().
            QSignalSpy error(&client.socket,
                             qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
            QVERIFY(error.wait(5000));
            QVERIFY2(client.socket.errorString().contains(expectedError),
                     qPrintable(client.socket.errorString()));
            // The second signal argument is the HTTP status. It must match the code found in the
            // client's error text, so both ends agree on why the handshake failed.
            QCOMPARE(refused.size(), 1);
            QCOMPARE(refused.first().at(1).toInt(), expectedError.toInt());
            QTest::qWait(50); // the server side of a refused handshake must not linger as a link
            QCOMPARE(_hub->connectionCount(), 0);
            QCOMPARE(connected.size(), 0);
        }
    }

    void replaysTheBacklogAfterTheCursor()
    {
        const Hub::Device device = _hub->addDevice();
        for (int i = 0; i < 3; ++i)
            _hub->ring(device.id, {{u"title"_s, u"r%1"_s.arg(i + 1)}});

        // The three rings get seq 1 to 3 before anybody connects. With since=1 the hub greets with
        // cursor 3 and then replays 2 and 3, leaving out the one the client claims to have.
        Client client(wsUrl(_hub->baseUrl(), device.token, 1));
        QVERIFY(client.waitFrames(3));
        QCOMPARE(client.kinds(), (QStringList{u"hello"_s, u"ring"_s, u"ring"_s}));
        QCOMPARE(client.frames.at(0).value(u"cursor"_s).toInteger(), 3);
        QCOMPARE(client.frames.at(1).value(u"seq"_s).toInteger(), 2);
        QCOMPARE(client.frames.at(1).value(u"title"_s).toString(), u"r2"_s);
        QCOMPARE(client.frames.at(2).value(u"seq"_s).toInteger(), 3);
        QCOMPARE(client.frames.at(2).value(u"replay"_s), QJsonValue(true));

        // Live rings carry the next seq, no replay flag, and any field as given.
        _hub->ring(device.id, {{u"id"_s, 42}, {u"ttl"_s, u"soon"_s}});
        QVERIFY(client.waitFrames(4));
        const QJsonObject live = client.frames.at(3);
        QCOMPARE(live.value(u"seq"_s).toInteger(), 4);
        QVERIFY(!live.contains(u"replay"_s));
        QCOMPARE(live.value(u"id"_s), QJsonValue(42));
        QCOMPARE(live.value(u"ttl"_s), QJsonValue(u"soon"_s));
        QCOMPARE(live.value(u"t"_s), QJsonValue(u"ring"_s));

        // A test may replace the greeting with any frame.
        _hub->setHelloOverride(QJsonObject{{u"t"_s, u"hello"_s}, {u"cursor"_s, u"x"_s}});
        // The device's latest seq is now 4, so since=4 leaves nothing to replay and the replaced
        // greeting is the frame to look at.
        Client odd(wsUrl(_hub->baseUrl(), device.token, 4));
        QVERIFY(odd.waitFrames(1));
        QCOMPARE(odd.frames.first().value(u"cursor"_s), QJsonValue(u"x"_s));
    }

    void answersPingsAndRecordsReceipts()
    {
        const Hub::Device phone = _hub->addDevice(u"Phone"_s);
        const Hub::Device desk = _hub->addDevice(u"Desk"_s);
        const QString deskId = desk.id;
        // Neither device was given an owner. They share the default one, which is why an
        // acknowledgement from one is expected to show up on the other.
        Client a(wsUrl(_hub->baseUrl(), phone.token, 0));
        Client b(wsUrl(_hub->baseUrl(), desk.token, 0));
        QVERIFY(a.waitFrames(1) && b.waitFrames(1));

        a.send({{u"t"_s, u"ping"_s}});
        QVERIFY(a.waitFrames(2));
        QCOMPARE(a.frames.at(1), (QJsonObject{{u"t"_s, u"pong"_s}}));

        // With pongs off a ping goes unanswered: the next frame is the ring sent after it.
        _hub->setPongs(false);
        // Created after the first ping was answered, so it reports the second one. Waiting for it
        // proves that the hub has handled the ping before the ring goes out; a wrongly sent pong
        // would then arrive first and take index 2.
        QSignalSpy in(_hub.get(), &Hub::frameReceived);
        a.send({{u"t"_s, u"ping"_s}});
        QVERIFY(in.wait(5000));
        _hub->ring(phone.id, {{u"id"_s, u"al"_s}});
        QVERIFY(a.waitFrames(3));
        QCOMPARE(a.kinds().at(2), u"ring"_s);

        // An acknowledgement is recorded and answered on the owner's other devices.
        QSignalSpy receipt(_hub.get(), &Hub::receiptReceived);
        const QJsonObject ack{{u"t"_s, u"ack"_s},
                              {u"id"_s, u"al"_s},
                              {u"outcome"_s, u"acknowledged"_s},
                              {u"at"_s, 1234}};
        a.send(ack);
        QVERIFY(receipt.wait(5000));
        // The whole frame is compared, so the receipt must be stored with all its fields as sent,
        // including "t".
        QCOMPARE(_hub->receipts(phone.id), QList<QJsonObject>{ack});
        QVERIFY(b.waitFrames(2));
        // Exact equality: the other device learns which ring was answered, but gets neither the
        // outcome nor the time.
        QCOMPARE(b.frames.at(1), (QJsonObject{{u"t"_s, u"answered"_s}, {u"id"_s, u"al"_s}}));
        // Two pings and the acknowledgement. The ping that got no pong is recorded too.
        QCOMPARE(_hub->framesIn(phone.id).size(), 3);
        // Receipts belong to the device that sent them, not to those told about it.
        QCOMPARE(_hub->receipts(deskId).size(), 0);
    }

    void endsConnectionsOnRequest()
    {
        const Hub::Device device = _hub->addDevice();
        Client closing(wsUrl(_hub->baseUrl(), device.token, 0));
        QVERIFY(closing.waitFrames(1));
        QSignalSpy closed(&closing.socket, &QWebSocket::disconnected);
        // 4001 lies in the range the WebSocket standard leaves to applications. It has no
        // enumerator in Qt, hence the cast to int in the comparison below.
        _hub->closeConnections(device.id, 4001);
        QVERIFY(closed.wait(5000));
        QCOMPARE(int(closing.socket.closeCode()), 4001);

        Client aborted(wsUrl(_hub->baseUrl(), device.token, 0));
        QVERIFY(aborted.waitFrames(1));
        QSignalSpy dropped(&aborted.socket, &QWebSocket::disconnected);
        _hub->abortConnections();
        // Checked before any events run: the hub must forget its links within the call itself,
        // while the client finds out later through the event loop.
        QCOMPARE(_hub->connectionCount(), 0);
        QVERIFY(dropped.wait(5000));
    }

    void triggersRingTheOwnersDevices()
    {
        QNetworkAccessManager http;
        qint64 now = 1'000'000;
        // The lambda reads the local by reference, so adding to now moves the hub's clock.
        // Cooldown and rate limit can then be tested to the millisecond without sleeping.
        _hub->setTimeSource([&now] { return now; });
        const Hub::Device live = _hub->addDevice(u"Live"_s, u"ann"_s);
        const Hub::Device away = _hub->addDevice(u"Away"_s, u"ann"_s);
        const QString awayId = away.id;
        const Hub::Device other = _hub->addDevice(u"Other"_s, u"bob"_s);
        const QString otherId = other.id;
        Client client(wsUrl(_hub->baseUrl(), live.token, 0));
        QVERIFY(client.waitFrames(1));
        const QString token = _hub->createTrigger(u"ann"_s, u"Front door"_s, u"bell"_s);

        // The plus sign must become a space and %26 a literal ampersand. Splitting the query after
        // decoding instead of before would cut the body off at "ü".
        Answer a = get(http, _hub->triggerUrl(token) + u"?title=Hello+there&body=%C3%BC%26"_s);
        QCOMPARE(a.status, 200);
        // Counts the connected device alone. Away belongs to ann too, but has no connection, so
        // its ring goes to the backlog; bob's device gets nothing.
        QCOMPARE(a.body, (QJsonObject{{u"delivered"_s, 1}}));
        QVERIFY(client.waitFrames(2));
        const QJsonObject ring = client.frames.at(1);
        QCOMPARE(ring.value(u"title"_s).toString(), u"Hello there"_s);
        QCOMPARE(ring.value(u"body"_s).toString(), u"ü&"_s);
        QCOMPARE(ring.value(u"chime"_s).toString(), u"bell"_s);
        QCOMPARE(ring.value(u"source_name"_s).toString(), u"Front door"_s);
        QCOMPARE(ring.value(u"at"_s).toInteger(), now);
        QCOMPARE(_hub->device(awayId)->backlog.size(), 1); // kept for its reconnect
        QCOMPARE(_hub->device(otherId)->backlog.size(), 0);

        // The first ring was at 1,000,000, so the cooldown covers times below 1,010,000. The call
        // at 1,009,999 is suppressed and the one at exactly 1,010,000 is delivered, which also
        // shows that a suppressed call does not start the cooldown again.
        _hub->setCooldownMs(10'000);
        _hub->setRateLimit(2, 60'000); // the cooldown answer counts too
        now += 9'999;
        QCOMPARE(get(http, _hub->triggerUrl(token)).body,
                 (QJsonObject{{u"suppressed"_s, u"cooldown"_s}}));
        now += 1;
        QCOMPARE(get(http, _hub->triggerUrl(token)).body, (QJsonObject{{u"delivered"_s, 1}}));
        // At 1,030,000 the cooldown is over, but the calls at 1,009,999 and 1,010,000 fill the
        // limit of 2, giving 429. The ring made before the limit was set is not counted, or the
        // previous call would have failed already. At 1,090,000 both have left the 60 s window.
        now += 20'000;
        a = get(http, _hub->triggerUrl(token));
        QCOMPARE(a.status, 429);
        QCOMPARE(a.body.value(u"error"_s).toString(), u"at most 2 rings per 60 s"_s);
        now += 60'000;
        QCOMPARE(get(http, _hub->triggerUrl(token)).status, 200);

        _hub->deleteTrigger(token);
        QCOMPARE(get(http, _hub->triggerUrl(token)).status, 404);
    }

    void controlApiOnLoopback()
    {
        QNetworkAccessManager http;
        const QString base = _hub->baseUrl() + u"/control/"_s;
        const Answer code = post(http, base + u"pairing-codes"_s, {{u"code"_s, u"123456"_s}}, true);
        QCOMPARE(code.body.value(u"code"_s).toString(), u"123456"_s);
        // Sent without the control header, since pairing is a device's call and not part of the
        // control API.
        const Answer paired = post(http, _hub->baseUrl() + u"/v1/device/pair"_s,
                                   {{u"code"_s, u"123456"_s}, {u"name"_s, u"Mac"_s}});
        QCOMPARE(paired.status, 200);
        const QString deviceId = paired.body.value(u"device_id"_s).toString();
        QCOMPARE(_hub->device(deviceId)->name, u"Mac"_s);

        const Answer rung = post(
            http, base + u"ring"_s,
            {{u"device"_s, deviceId}, {u"fields"_s, QJsonObject{{u"title"_s, u"Hi"_s}}}}, true);
        // The new device has no connection yet, but the ring still yields one frame, which the
        // next line finds in its backlog.
        QCOMPARE(rung.body.value(u"frames"_s).toArray().size(), 1);
        QCOMPARE(_hub->device(deviceId)->backlog.first().value(u"title"_s).toString(), u"Hi"_s);

        post(http, base + u"pongs"_s, {{u"enabled"_s, false}}, true);
        post(http, base + u"refuse"_s, {{u"status"_s, 503}}, true);
        // The token is the valid one from pairing, so the refusal must come from the status set
        // just above.
        Client refused(wsUrl(_hub->baseUrl(), paired.body.value(u"device_token"_s).toString(), 0));
        QSignalSpy error(&refused.socket,
                         qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QVERIFY(error.wait(5000));

        const Answer log = get(http, base + u"log"_s, true);
        QStringList kinds;
        for (const QJsonValue &e : log.body.value(u"events"_s).toArray())
            kinds.append(e.toObject().value(u"kind"_s).toString());
        // The request is the pairing call. Control calls leave no entry, and neither does the ring
        // to a device without a connection; a hub that logged them would make this list longer.
        QCOMPARE(kinds, (QStringList{u"request"_s, u"handshake"_s, u"refused"_s}));
        QCOMPARE(get(http, _hub->baseUrl() + u"/"_s).status, 200);
        QCOMPARE(post(http, base + u"nothing"_s, {}, true).status, 404);
    }

    // The control API runs the hub: only scripts and the console page on this computer may call
    // it. A web page can post a form to any address (no custom header possible), and through DNS
    // rebinding it can even read answers, but then under its own host name.
    void controlCallsNeedALoopbackHostAndTheControlHeader_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("host"); // PORT stands for the hub's port
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("status");
        QTest::newRow("script") << "POST"_ba
                                << "/control/devices"_ba
                                << "127.0.0.1:PORT"_ba << true << 200;
        QTest::newRow("localhost") << "POST"_ba
                                   << "/control/devices"_ba
                                   << "localhost:PORT"_ba << true << 200;
        QTest::newRow("IPv6 loopback") << "POST"_ba
                                       << "/control/devices"_ba
                                       << "[::1]:PORT"_ba << true << 200;
        // Same address and body as the accepted row; the absent header alone makes the difference.
        QTest::newRow("form posted by a web page") << "POST"_ba
                                                   << "/control/devices"_ba
                                                   << "127.0.0.1:PORT"_ba << false << 403;
        QTest::newRow("rebound name posts") << "POST"_ba
                                            << "/control/devices"_ba
                                            << "rebound.example:PORT"_ba << true << 403;
        QTest::newRow("rebound name reads the tokens") << "GET"_ba
                                                       << "/control/devices"_ba
                                                       << "rebound.example:PORT"_ba << true << 403;
        // The page itself needs no header, because a browser opening an address cannot add one.
        // The loopback host is still required, as the next row shows.
        QTest::newRow("console page") << "GET"_ba
                                      << "/"_ba
                                      << "127.0.0.1:PORT"_ba << false << 200;
        QTest::newRow("console page on a rebound name") << "GET"_ba
                                                        << "/"_ba
                                                        << "rebound.example"_ba << false << 403;
    }

    void controlCallsNeedALoopbackHostAndTheControlHeader()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, host);
        QFETCH(bool, header);
        QFETCH(int, status);
        // The port is known only once init() has opened the listener, so the table carries a
        // placeholder. A host without it stays as it is.
        host.replace("PORT", QByteArray::number(_hub->port()));
        // A form body is what a web page can post without asking first. The rows that succeed send
        // the same body, so the format does not explain a refusal.
        const QByteArray body = method == "POST" ? "name=Evil"_ba : QByteArray();
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (header)
            request += kControlHeader + ": 1\r\n";
        if (!body.isEmpty())
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
        request += "Connection: close\r\n\r\n" + body;
        QCOMPARE(rawStatus(_hub->port(), request), status);
        // The status alone would not show whether a refused call still took effect. The hub starts
        // without devices, so an accepted POST leaves one and all other rows leave none.
        QCOMPARE(_hub->devices().size(), method == "POST" && status == 200 ? 1 : 0);
    }

    // The event log goes to terminals and files (--verbose) and over the control API: the secrets
    // that pass through the hub (device tokens, trigger URLs) are masked there.
    void theLogNeverHoldsATokenInFull()
    {
        // Each secret takes its own way into the log: the device token through a socket query and
        // a Bearer header, the trigger token through a URL path, and the unknown token through a
        // refused handshake.
        const Hub::Device device =
            _hub->addDevice(u"Desk"_s, Hub::defaultOwner, u"device-secret-1"_s);
        const QString trigger =
            _hub->createTrigger(Hub::defaultOwner, {}, {}, u"trigger-secret-2"_s);
        Client client(wsUrl(_hub->baseUrl(), device.token, 7));
        QVERIFY(client.waitFrames(1));
        Client stranger(wsUrl(_hub->baseUrl(), u"unknown-secret-3"_s, 0));
        QSignalSpy refused(_hub.get(), &Hub::connectionRefused);
        QVERIFY(refused.wait(5000));
        QNetworkAccessManager http;
        // Built by hand because get() cannot set an Authorization header. The status is not
        // checked; the request has to reach the log, nothing more.
        QNetworkRequest sync{QUrl(_hub->baseUrl() + u"/v1/device/sync"_s)};
        sync.setRawHeader("Authorization", "Bearer device-secret-1");
        QNetworkReply *reply = http.get(sync);
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(5000));
        reply->deleteLater();
        QCOMPARE(get(http, _hub->triggerUrl(trigger) + u"?title=Hi"_s).status, 200);

        QByteArray text;
        for (const QJsonObject &entry : _hub->eventLog())
            text += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
        // The log is read both directly and over HTTP, and the two are searched as one text, so a
        // secret that leaks through either way is found.
        const Answer control = get(http, _hub->baseUrl() + u"/control/log"_s, true);
        QCOMPARE(control.status, 200);
        text += QJsonDocument(control.body).toJson(QJsonDocument::Compact);
        for (const char *secret : {"device-secret-1", "trigger-secret-2", "unknown-secret-3"})
            QVERIFY2(!text.contains(secret), text.constData());
        // What the log is for stays readable.
        for (const char *kept : {"since=7", "/v1/device/sync", "/t/", "title=Hi", "Bearer "})
            QVERIFY2(text.contains(kept), kept);
    }

    // A long run keeps only the newest entries; indexes count every entry ever logged, so a
    // reader that asks for what follows the last one it saw misses nothing that is kept.
    void theLogKeepsItsNewestEntries()
    {
        _hub->setLogLimit(5);
        const Hub::Device device = _hub->addDevice();
        Client client(wsUrl(_hub->baseUrl(), device.token, 0));
        QVERIFY(client.waitFrames(1)); // handshake, connect, hello: entries 0 to 2
        for (int i = 0; i < 5; ++i)
            _hub->ring(device.id); // 3 to 7
        const auto indexes = [](const QList<QJsonObject> &entries) {
            QList<int> out;
            for (const QJsonObject &e : entries)
                out.append(e.value(u"index"_s).toInt());
            return out;
        };
        // Entries 0 to 7 were written and the limit is 5, so 0 to 2 are dropped. The rest keep
        // their numbers instead of starting again at 0.
        QCOMPARE(indexes(_hub->eventLog()), (QList<int>{3, 4, 5, 6, 7}));

        QNetworkAccessManager http;
        const auto fetched = [&](int from) {
            QList<QJsonObject> entries;
            const Answer answer =
                get(http, _hub->baseUrl() + u"/control/log?from="_s + QString::number(from), true);
            for (const QJsonValue &e : answer.body.value(u"events"_s).toArray())
                entries.append(e.toObject());
            return indexes(entries);
        };
        // Asking from before the oldest kept entry gives everything that is kept, not an error.
        // Asking from 8, one past the last, gives an empty list, which also shows that these
        // fetches add no entries.
        QCOMPARE(fetched(0), (QList<int>{3, 4, 5, 6, 7}));
        QCOMPARE(fetched(6), (QList<int>{6, 7}));
        QCOMPARE(fetched(8), QList<int>());
    }

    // A hub that cannot serve what it was asked to must not look started: every option is checked
    // before the first listener opens and the first "listening" line goes out.
    void badTlsOptionsStopTheHubBeforeItListens_data()
    {
        QTest::addColumn<QStringList>("arguments"); // CERT and KEY stand for the test files
        QTest::addColumn<bool>("starts");
        QTest::newRow("valid") << QStringList{u"--tls-cert"_s, u"CERT"_s, u"--tls-key"_s, u"KEY"_s}
                               << true;
        QTest::newRow("certificate without key")
            << QStringList{u"--tls-cert"_s, u"CERT"_s} << false;
        QTest::newRow("missing certificate")
            << QStringList{u"--tls-cert"_s, u"/nonexistent/cert.pem"_s, u"--tls-key"_s, u"KEY"_s}
            << false;
        // The file exists and can be read but holds the wrong kind of content, so checking that
        // the path exists is not enough to pass this row or the next.
        QTest::newRow("key that is a certificate")
            << QStringList{u"--tls-cert"_s, u"CERT"_s, u"--tls-key"_s, u"CERT"_s} << false;
        QTest::newRow("certificate that is a key")
            << QStringList{u"--tls-cert"_s, u"KEY"_s, u"--tls-key"_s, u"KEY"_s} << false;
        // The certificate and key are good, leaving the port as the one thing wrong. The test puts
        // its own --tls-port 0 in front, so the hub is given the option twice.
        QTest::newRow("port that is not a number")
            << QStringList{u"--tls-cert"_s, u"CERT"_s,       u"--tls-key"_s,
                           u"KEY"_s,        u"--tls-port"_s, u"https"_s}
            << false;
    }

    void badTlsOptionsStopTheHubBeforeItListens()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, starts);
        const auto certs = test::TestCertificates::create();
        if (!certs)
            QSKIP("openssl could not make test certificates");
        // The match is case-sensitive, so the placeholders are replaced while the lowercase option
        // names stay as they are.
        arguments.replaceInStrings(u"CERT"_s, certs->serverFile);
        arguments.replaceInStrings(u"KEY"_s, certs->keyFile);
        QProcess hub;
        // Port 0 asks the system for free ports, so the program cannot clash with another one on
        // this computer.
        hub.start(test::builtProgram(u"tools/hub/tallowin-hub"_s),
                  QStringList{u"--port"_s, u"0"_s, u"--tls-port"_s, u"0"_s} + arguments);
        QVERIFY(hub.waitForStarted());
        if (starts) {
            QByteArray out;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             // Output may arrive in pieces, so the count runs over everything read
                             // so far. Two lines are expected, one for each listener, plain and
                             // TLS.
                             out += hub.readAllStandardOutput();
                             return out.count("listening ") == 2;
                         },
                         10'000),
                     out.constData());
            // A hub that started well keeps serving, so it has to be stopped here. Waiting
            // afterwards keeps QProcess from being destroyed while its program still runs.
            hub.kill();
            hub.waitForFinished();
            return;
        }
        const bool ended = hub.waitForFinished(10'000);
        // A hub that wrongly kept running is stopped before the checks, since a failing check
        // returns from the function at once.
        if (!ended) {
            hub.kill();
            hub.waitForFinished();
        }
        const QByteArray out = hub.readAllStandardOutput();
        const QByteArray err = hub.readAllStandardError();
        QVERIFY2(ended, "the hub runs");
        // The exact code, together with the message prefix below, tells a deliberate rejection
        // from a crash or some other failure.
        QCOMPARE(hub.exitCode(), 2);
        QVERIFY2(!out.contains("listening"), out.constData());
        QVERIFY2(err.startsWith("tallowin-hub: "), err.constData());
    }

    void silentPortNeverAnswers()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _hub->silentPort());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /v1/device/ws HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(!socket.waitForReadyRead(200));
        // waitForReadyRead() also returns false when the peer closes, so the state is needed to
        // show that the port stays open and silent.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void tlsServesRestAndWebSocket()
    {
        const auto certs = test::TestCertificates::create();
        if (!certs)
            QSKIP("openssl could not make test certificates");
        // Must come before the first TLS connection, or the clients would reject the test
        // certificate.
        certs->trustInThisProcess();
        QVERIFY(_hub->listenTls(certs->server, certs->key));
        const Hub::Device device = _hub->addDevice();
        const QString token = _hub->createTrigger();
        // Once TLS is on, trigger URLs point to the TLS listener. They use the name localhost
        // instead of an IP address, which the certificate check is made against.
        QVERIFY(_hub->triggerUrl(token).startsWith(u"https://localhost:"_s));

        Client client(wsUrl(_hub->tlsBaseUrl(), device.token, 0));
        QVERIFY(client.socket.requestUrl().scheme() == u"wss"_s);
        QVERIFY(client.waitFrames(1));
        QNetworkAccessManager http;
        const Answer a = get(http, _hub->triggerUrl(token));
        QCOMPARE(a.error, QString());
        QCOMPARE(a.body, (QJsonObject{{u"delivered"_s, 1}}));
        // Shows that the trigger call really came in over TLS and did not fall back to the plain
        // listener, which is still open.
        QVERIFY(_hub->requests().last().tls);
        QVERIFY(client.waitFrames(2));
    }
};

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the moc
// code for the Q_OBJECT classes defined in this source file.
QTEST_GUILESS_MAIN(TestHub)
#include "tst_hub.moc"
