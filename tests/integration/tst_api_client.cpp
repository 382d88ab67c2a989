/*
 * Drives ApiClient against a local Hub over real HTTP and checks both sides of the exchange: the
 * request the hub recorded, and the object or exception the call ended with. Each test runs with a
 * new hub, scripts or holds its reply where needed, starts a pair or sync task, and then settles
 * that task to inspect the outcome. Errors travel as exception_ptr values, which messageIf turns
 * into comparable text. Time-out tests first wait until the hub holds the reply, then move a fake
 * clock, so the limit is reached without waiting for it.
 */
#include "fake_clock.h"
#include "freed_memory.h"
#include "hub.h"
#include "link_servers.h"
#include "settle.h"

#include "link/api_client.h"
#include "link/reply_deadline.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

TALLOWIN_FILL_FREED_MEMORY_UNDER_ASAN()

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Runs the call to its end and hands back what it threw, or nullptr.
std::exception_ptr failureOf(QCoro::Task<QJsonObject> task)
{
    // The task is moved in because it is consumed here; a test that needs isReady() must ask
    // before calling this.
    return test::settle(std::move(task)).error;
}

// Returns the message only if the error is an E or derives from it; otherwise a marker starting
// with "<no". A mismatch therefore shows up as a readable difference in QCOMPARE, and tests can
// check the prefix to assert that an error is not of some type.
template <typename E>
QString messageIf(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so a call that succeeded skips this and
        // falls through to the marker.
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return e.message();
    } catch (...) {
    }
    return u"<no %1>"_s.arg(QString::fromLatin1(typeid(E).name()));
}

// Keeps the spelling found in the request, so a contains() on the result is case-sensitive.
QStringList headerNames(const HubRequest &request)
{
    QStringList names;
    for (const auto &h : request.headers)
        names.append(QString::fromLatin1(h.first));
    return names;
}

// Any operation other than "pair" runs sync. The client is taken by reference and has to outlive
// the returned task.
QCoro::Task<QJsonObject> call(ApiClient &client, const QString &operation)
{
    return operation == u"pair"_s ? client.pair(u"111111"_s, u"Desk"_s) : client.sync();
}

// What every caller does: one client per call, closed as soon as the call has ended, whatever the
// end.
QCoro::Task<QJsonObject> callAndClose(QString baseUrl, QString operation)
{
    // The client lives in the coroutine frame, so it is destroyed when the body ends, before the
    // task reports ready. The parameters are taken by value for the same frame: references could
    // dangle once the coroutine suspends.
    ApiClient client(baseUrl, u"tok"_s);
    try {
        QJsonObject reply = co_await call(client, operation);
        client.close();
        co_return reply;
    } catch (...) {
        client.close();
        throw;
    }
}

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so recorded
// requests and scripted replies never carry over from one row to the next.
class TestApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<Hub> _hub;

private Q_SLOTS:
    void initTestCase() { test::fillFreedMemory(); }

    void init()
    {
        _hub = std::make_unique<Hub>();
        QVERIFY(_hub->listen());
    }
    // Runs after the test function has returned, so clients local to the test are gone before
    // their hub.
    void cleanup() { _hub.reset(); }

    void pairSendsCodeNameAndPlatformWithoutToken()
    {
        const QString code = _hub->createPairingCode();
        // A token in the client must not leak into pairing.
        ApiClient client(_hub->baseUrl(), u"old-token"_s);
        const QJsonObject reply = QCoro::waitFor(client.pair(code, u"Kitchen Mac ü"_s));

        // Looking the device up by the returned token proves that the hub registered that very
        // token, not merely that a token came back.
        const Hub::Device *device = _hub->deviceByToken(reply.value(u"device_token"_s).toString());
        QVERIFY(device);
        QCOMPARE(reply.value(u"device_id"_s).toString(), device->id);
        QCOMPARE(device->name, u"Kitchen Mac ü"_s);

        QCOMPARE(_hub->requests().size(), 1);
        const HubRequest request = _hub->requests().first();
        QCOMPARE(request.method, u"POST"_s);
        QCOMPARE(request.path, u"/v1/device/pair"_s);
        // The two checks together pin the lower-case spelling of the name on the wire.
        QVERIFY(headerNames(request).contains(u"content-type"_s));
        QVERIFY(!headerNames(request).contains(u"Content-Type"_s));
        QCOMPARE(request.header("content-type"), "application/json; charset=utf-8");
        QVERIFY(!request.hasHeader("authorization"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Compares the whole object, so an additional key in the body fails as well as a missing
        // one.
        QCOMPARE(body, (QJsonObject{{u"code"_s, code},
                                    {u"name"_s, u"Kitchen Mac ü"_s},
                                    {u"platform"_s, u"linux"_s}}));
        QCOMPARE(ApiClient::platform(), u"linux"_s);

        // The code was one-time: the hub's own 404 message comes through unchanged.
        ApiClient again(_hub->baseUrl(), std::nullopt);
        QCOMPARE(messageIf<ApiException>(failureOf(again.pair(code, u"Desk"_s))),
                 u"That pairing code is unknown or used."_s);
    }

    void syncSendsBearerTokenAndReturnsChimesAndDevice()
    {
        const QJsonObject chime{{u"slug"_s, u"door"_s}, {u"version"_s, 3}};
        _hub->defineChime(chime);
        const Hub::Device device = _hub->addDevice(u"Study"_s);
        ApiClient client(_hub->baseUrl(), device.token);
        const QJsonObject reply = QCoro::waitFor(client.sync());

        // The chime must come back whole, with version still the number 3 and not a string.
        QCOMPARE(reply.value(u"chimes"_s).toArray(), QJsonArray{chime});
        QCOMPARE(reply.value(u"device"_s).toObject().value(u"name"_s).toString(), u"Study"_s);
        const HubRequest request = _hub->requests().first();
        QCOMPARE(request.method, u"GET"_s);
        QCOMPARE(request.path, u"/v1/device/sync"_s);
        QVERIFY(headerNames(request).contains(u"authorization"_s));
        QCOMPARE(request.header("authorization"), "Bearer " + device.token.toUtf8());
        QCOMPARE(request.header("content-type"), "application/json");
    }

    void syncWithoutTokenSendsNoAuthorization()
    {
        ApiClient client(_hub->baseUrl(), std::nullopt);
        // The refusal comes from the hub, which shows that a client without a token still sends
        // the request instead of failing early.
        QCOMPARE(messageIf<ApiException>(failureOf(client.sync())), u"Unknown device token."_s);
        QVERIFY(!_hub->requests().first().hasHeader("authorization"));
    }

    void replyDecoding_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("error"); // empty: success

        // Used where the body is not a JSON object, whatever the status: the 200 and 404 rows
        // differ only in the number filled in.
        const QString unreadable = u"Server returned %1 with an unreadable body."_s;
        QTest::newRow("200 empty body") << "pair" << 200 << QByteArray()
                                        << QByteArray("application/json") << unreadable.arg(200);
        // Valid JSON, but the call returns an object, so an array counts as unreadable.
        QTest::newRow("200 array") << "sync" << 200 << QByteArray("[1,2]")
                                   << QByteArray("application/json") << unreadable.arg(200);
        QTest::newRow("200 broken json") << "pair" << 200 << QByteArray("{\"a\":")
                                         << QByteArray("application/json") << unreadable.arg(200);
        QTest::newRow("201 object") << "pair" << 201 << QByteArray("{\"device_token\":\"t\"}")
                                    << QByteArray("application/json") << QString();
        // Together with the 400 rows this shows that a status below 400 is no failure in itself.
        QTest::newRow("302 object is success") << "sync" << 302 << QByteArray("{\"moved\":true}")
                                               << QByteArray("application/json") << QString();
        QTest::newRow("401 message")
            << "sync" << 401 << QByteArray("{\"message\":\"This device was removed.\"}")
            << QByteArray("application/json") << u"This device was removed."_s;
        QTest::newRow("400 message on pair")
            << "pair" << 400 << QByteArray("{\"message\":\"Code expired.\"}")
            << QByteArray("application/json") << u"Code expired."_s;
        // A readable object without a usable message falls back to the status text. The following
        // rows cover the other unusable forms: null, empty, blank and not a string.
        QTest::newRow("500 without message")
            << "pair" << 500 << QByteArray("{\"error\":\"x\"}") << QByteArray("application/json")
            << u"Request failed (500)."_s;
        QTest::newRow("503 null message")
            << "sync" << 503 << QByteArray("{\"message\":null}") << QByteArray("application/json")
            << u"Request failed (503)."_s;
        QTest::newRow("400 empty message")
            << "pair" << 400 << QByteArray("{\"message\":\"\"}") << QByteArray("application/json")
            << u"Request failed (400)."_s;
        // The doubled backslash leaves a JSON escape in the body, so the decoded message is a
        // space and a line feed: not empty, yet blank.
        QTest::newRow("401 blank message")
            << "sync" << 401 << QByteArray("{\"message\":\" \\n\"}")
            << QByteArray("application/json") << u"Request failed (401)."_s;
        QTest::newRow("422 numeric message")
            << "pair" << 422 << QByteArray("{\"message\":42}") << QByteArray("application/json")
            << u"Request failed (422)."_s;
        // The unreadable body decides here, so the text is not "Request failed (404)."
        QTest::newRow("404 html") << "sync" << 404 << QByteArray("<html>Not here</html>")
                                  << QByteArray("text/html") << unreadable.arg(404);
        QTest::newRow("utf-8 without charset")
            << "pair" << 409 << QByteArray("{\"message\":\"Schon gekoppelt ü\"}")
            << QByteArray("application/json") << u"Schon gekoppelt ü"_s;
    }

    void replyDecoding()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, error);

        const QString path = operation == u"pair"_s ? u"/v1/device/pair"_s : u"/v1/device/sync"_s;
        Headers extra;
        // Gives the client a target it could follow; doing so would raise the request count
        // checked at the end to two.
        if (status == 302)
            extra.append({"location", _hub->baseUrl().toUtf8() + "/elsewhere"});
        _hub->scriptReply(path, status, body, contentType, 1, extra);

        ApiClient client(_hub->baseUrl(), u"tok"_s);
        const auto result = test::settle(call(client, operation));
        // An empty expected error selects the success branch, where the reply must equal the
        // scripted body parsed on its own.
        if (error.isEmpty()) {
            QVERIFY2(!result.failed(), qPrintable(result.errorMessage()));
            QCOMPARE(*result.value, QJsonDocument::fromJson(body).object());
        } else {
            QCOMPARE(messageIf<ApiException>(result.error), error);
        }
        // Redirects are not followed.
        QCOMPARE(_hub->requests().size(), 1);
    }

    // An answer over the size limit is refused before it is held: announced by its length, or
    // sent in chunks without one (a 50 MiB answer once cost the program 150 MiB).
    void answersOverTheLimitAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("pair, announced") << u"pair"_s << false;
        QTest::newRow("sync, announced") << u"sync"_s << false;
        QTest::newRow("sync, chunked") << u"sync"_s << true;
    }
    void answersOverTheLimitAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(bool, chunked);
        // The padding alone exceeds the limit by one byte; the JSON around it adds 22 more. The
        // body stays a valid object, so only its size can be the reason for refusal.
        const QByteArray pad(kMaxReplyBytes + 1, 'a');
        const QByteArray body = "{\"chimes\":[],\"pad\":\"" + pad + "\"}";
        test::HeldHandshakeServer raw;
        QString baseUrl = _hub->baseUrl();
        // The chunked case needs the raw server, because the test writes the transfer framing
        // itself.
        if (chunked)
            baseUrl = raw.baseUrl();
        else
            _hub->scriptReply(operation == u"pair"_s ? u"/v1/device/pair"_s : u"/v1/device/sync"_s,
                              200, body);
        ApiClient client(baseUrl, u"tok"_s);
        // A QCoro task starts running when it is created, so the request is already under way
        // while the test waits for it below.
        QCoro::Task<QJsonObject> task = call(client, operation);
        if (chunked) {
            QTRY_COMPARE(raw.requests(), 1);
            QByteArray answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
                                "transfer-encoding: chunked\r\n\r\n";
            // Each chunk is its size in hexadecimal, a line break, the data and another line
            // break; a full piece of 65536 bytes is announced as 10000. mid() shortens the last
            // piece, so the size is taken from the piece itself. The zero-sized chunk added
            // afterwards ends the body.
            for (qsizetype at = 0; at < body.size(); at += 65536) {
                const QByteArray piece = body.mid(at, 65536);
                answer += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            QVERIFY(raw.answer(0, answer + "0\r\n\r\n"));
        }
        const std::exception_ptr failure = failureOf(std::move(task));
        QCOMPARE(messageIf<ApiException>(failure), u"The server's answer is too large."_s);
    }

    void timeOut_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("pair") << u"pair"_s;
        QTest::newRow("sync") << u"sync"_s;
    }

    // The hub holds the answer; only the client's own timer, in virtual time, decides.
    void timeOut()
    {
        QFETCH(QString, operation);
        // Declared before the client, so it is destroyed after it.
        test::FakeClock clock;
        _hub->setHoldReplies(true);
        // Both spies are attached before the call starts, so no signal can be missed.
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        QSignalSpy gone(_hub.get(), &Hub::requestReceived);
        ApiClient client(_hub->baseUrl(), u"tok"_s);

        QCoro::Task<QJsonObject> task = call(client, operation);
        // The request must have reached the hub before the clock moves; otherwise the time-out
        // would hit a call still connecting.
        QVERIFY(held.wait(5000));
        // Checks both sides of the limit: one millisecond short the call is still pending, and
        // with the last one it has ended by the time advance returns.
        clock.advance(ApiClient::kTimeoutMs - 1);
        QVERIFY(!task.isReady());
        clock.advance(1);
        QVERIFY(task.isReady());
        const std::exception_ptr failure = failureOf(std::move(task));
        QCOMPARE(messageIf<ApiTimeoutError>(failure),
                 u"The server did not answer within 15 seconds."_s);
        // A time-out must not be catchable as ApiException, so callers need a separate handler for
        // it.
        QCOMPARE(messageIf<ApiException>(failure).startsWith(u"<no"_s), true);
        // The request was aborted: answering it now reaches nobody and changes nothing.
        _hub->releaseHeldReplies();
        // Still one request in total: the time-out did not trigger a retry.
        QCOMPARE(gone.size(), 1);
    }

    // The time-out ends the call from inside the reply's abort; closing the client right then
    // must not free the reply or its manager under that abort.
    void closingRightAfterATimeOutIsSafe()
    {
        QFETCH(QString, operation);
        test::FakeClock clock;
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        QCoro::Task<QJsonObject> task = callAndClose(_hub->baseUrl(), operation);
        QVERIFY(held.wait(5000));
        clock.advance(ApiClient::kTimeoutMs);
        QVERIFY(task.isReady());
        QCOMPARE(messageIf<ApiTimeoutError>(failureOf(std::move(task))),
                 u"The server did not answer within 15 seconds."_s);
        // The late answer reaches nobody.
        _hub->releaseHeldReplies();
        // Turns the event loop briefly so that the late answer and any deferred work run while the
        // test is still active.
        QTest::qWait(20);
    }
    void closingRightAfterATimeOutIsSafe_data() { timeOut_data(); }

    void answerJustInTimeIsKept()
    {
        test::FakeClock clock;
        // Registered under the token the client sends, so the held answer is a successful sync.
        _hub->addDevice(u"Desk"_s, Hub::defaultOwner, u"tok"_s);
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        ApiClient client(_hub->baseUrl(), u"tok"_s);
        QCoro::Task<QJsonObject> task = client.sync();
        QVERIFY(held.wait(5000));
        // The fake clock then stays one millisecond short of the limit, however long the released
        // answer takes in real time.
        clock.advance(ApiClient::kTimeoutMs - 1);
        _hub->releaseHeldReplies();
        const QJsonObject reply = QCoro::waitFor(std::move(task));
        QCOMPARE(reply.value(u"device"_s).toObject().value(u"name"_s).toString(), u"Desk"_s);
        // The finished call must have taken its time-out timer down with it.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void networkFailureIsPassedThrough()
    {
        // Listening without a port lets the system pick a free one; once closed, nothing listens
        // there and a connection is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 deadPort = probe.serverPort();
        probe.close();

        ApiClient client(u"http://127.0.0.1:%1"_s.arg(deadPort), std::nullopt);
        const std::exception_ptr failure = failureOf(client.pair(u"1"_s, u"x"_s));
        try {
            std::rethrow_exception(failure);
        } catch (const ApiNetworkError &e) {
            // The Qt error code and text must arrive unchanged in the exception.
            QCOMPARE(e.code(), QNetworkReply::ConnectionRefusedError);
            QCOMPARE(e.message(), u"Connection refused"_s);
        } catch (...) {
            QFAIL(qPrintable(u"not a network error: "_s + errorText(failure)));
        }
    }

    void closeEndsACallUnderWay()
    {
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        ApiClient client(_hub->baseUrl(), u"tok"_s);
        QCoro::Task<QJsonObject> task = client.sync();
        QVERIFY(held.wait(5000));
        client.close();
        // Resumed from the event loop, once the abort inside close has returned.
        QTRY_VERIFY(task.isReady());
        // Closing ends the call as a network error, not as a time-out or an answer from the
        // server. Only the type is checked, not the wording.
        QVERIFY(!messageIf<ApiNetworkError>(failureOf(std::move(task))).startsWith(u"<no"_s));
    }
};

// Runs on QCoreApplication, which supplies the event loop that sockets and coroutines need without
// requiring a display.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
