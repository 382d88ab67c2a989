/*
 * Rings real SenderClient objects against a Hub that listens on localhost in the same process, and
 * checks the outcome, wording and count reported for each answer, the exact request that goes out,
 * and what happens on refusal, failure and time-out. The certificates are made once for the whole
 * run, while the hub, its trigger and the HTTP client are new for each test. Most tests go through
 * the ring() helper, which blocks until the coroutine has a result. The two time-out tests keep
 * the task instead and move a fake clock, so they must have that clock in place before the ring
 * starts.
 */
#include "fake_clock.h"
#include "freed_memory.h"
#include "hub.h"
#include "log_capture.h"
#include "settle.h"
#include "test_certificates.h"

#include "link/reply_deadline.h"
#include "link/sender_client.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

TALLOWIN_FILL_FREED_MEMORY_UNDER_ASAN()

Q_DECLARE_METATYPE(tallowin::SendOutcome)

namespace {

// Only the URL, title and body vary between tests. Leaving title or body out passes nullopt,
// meaning the sender sets none, which differs from passing blank text.
Sender senderFor(const QString &url, std::optional<QString> title = std::nullopt,
                 std::optional<QString> body = std::nullopt)
{
    return Sender(u"s1"_s, u"Mum"_s, url, std::move(title), std::move(body), std::nullopt);
}

// What the maker of a client may do: release the HTTP client as soon as the ring has ended.
QCoro::Task<SendResult> ringAndRelease(std::unique_ptr<QNetworkAccessManager> http, Sender sender)
{
    // The client gets a raw pointer. The manager is a by-value parameter, so the coroutine frame
    // owns it and keeps it alive across the co_await.
    SenderClient client(http.get());
    SendResult result = co_await client.ring(std::move(sender));
    // This runs as soon as the co_await resumes, possibly deep inside the call that ended the
    // ring. The client is still in scope and is destroyed after the manager, so nothing it does
    // from here on may rely on the manager.
    http.reset();
    co_return result;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it rows from the slot of the same name ending
// in _data. init() and cleanup() run around each row, not just each function, so no row sees
// another's requests or limits.
class TestSenderClient : public QObject {
    Q_OBJECT

    std::optional<test::TestCertificates> _certs;
    std::unique_ptr<Hub> _hub;
    QString _trigger;
    // Null once a test has moved it into a coroutine; cleanup() copes, since resetting an empty
    // pointer does nothing.
    std::unique_ptr<QNetworkAccessManager> _http;

    // The client lives in this stack frame, so the ring has to be finished before returning;
    // settle() sees to that.
    SendResult ring(const Sender &sender)
    {
        SenderClient client(_http.get());
        // SendResult has no default value, which QCoro::waitFor needs.
        return *test::settle(client.ring(sender)).value;
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::fillFreedMemory();
        _certs = test::TestCertificates::create();
        // A failure here stops the whole run, which is why init() can dereference _certs without
        // checking it.
        QVERIFY2(_certs, "openssl could not make test certificates");
        // Trust for the test authority comes from this process's configuration only.
        _certs->trustInThisProcess();
    }

    void init()
    {
        // A new hub starts with no recorded requests; tests depend on that when they expect
        // exactly one or take the first.
        _hub = std::make_unique<Hub>();
        QVERIFY(_hub->listenTls(_certs->server, _certs->key));
        _trigger = _hub->triggerUrl(_hub->createTrigger());
        _http = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The HTTP client goes first, so its connections are closed while the server they lead to
        // still exists.
        _http.reset();
        _hub.reset();
    }

    void problemsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        // Two blanks rather than an empty string: blank input has to get the same prompt as none.
        QTest::newRow("empty") << u"  "_s << u"Paste the trigger URL you were given."_s;
        // The upper-case scheme shows that the check ignores case. Plain http also gets its own
        // explanation, unlike other wrong schemes such as ftp below.
        QTest::newRow("http") << u"HTTP://localhost/t/x"_s
                              << u"Use https. This URL is the whole credential, and http sends "
                                 "it in the clear."_s;
        QTest::newRow("ftp") << u"ftp://localhost/t/x"_s << u"That is not a web address."_s;
        QTest::newRow("bare host") << u"localhost"_s << u"That does not look like a web address."_s;
    }

    void problemsAreRefusedBeforeSending()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        const SendResult result = ring(senderFor(url));
        QCOMPARE(result, SendResult(SendOutcome::refused, message));
        QVERIFY(_hub->requests().isEmpty());
    }

    void answersMapToOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SendOutcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("delivered"); // -1: none

        const QString cooldown =
            u"Their chime is in its cooldown, so this did not ring. Try again shortly."_s;
        // Both keys are present: the cooldown decides the outcome, and the 2 is dropped rather
        // than reported.
        QTest::newRow("cooldown wins over delivered")
            << 200 << QByteArray(R"({"suppressed":"cooldown","delivered":2})")
            << SendOutcome::heldByCooldown << cooldown << qint64(-1);
        // Zero is a real count, so delivered() must hold 0 here and not be empty.
        QTest::newRow("delivered 0") << 200 << QByteArray(R"({"delivered":0})") << SendOutcome::rang
                                     << u"Sent, but none of their devices were listening. They "
                                        "will get it when one reconnects."_s
                                     << qint64(0);
        QTest::newRow("202 delivered 1")
            << 202 << QByteArray(R"({"delivered":1})") << SendOutcome::rang
            << u"Rang on one of their devices."_s << qint64(1);
        QTest::newRow("202 delivered 3")
            << 202 << QByteArray(R"({"delivered":3})") << SendOutcome::rang
            << u"Rang on 3 of their devices."_s << qint64(3);
        // A count that is not a whole number is ignored, not rounded: the ring still succeeded,
        // but the text falls back to "Sent." with no count. The negative and text rows below
        // follow the same rule.
        QTest::newRow("201 fractional delivered") << 201 << QByteArray(R"({"delivered":2.5})")
                                                  << SendOutcome::rang << u"Sent."_s << qint64(-1);
        QTest::newRow("negative delivered") << 200 << QByteArray(R"({"delivered":-2})")
                                            << SendOutcome::rang << u"Sent."_s << qint64(-1);
        QTest::newRow("delivered as text") << 200 << QByteArray(R"({"delivered":"4"})")
                                           << SendOutcome::rang << u"Sent."_s << qint64(-1);
        // A body that is not JSON must not turn a successful status into a failure.
        QTest::newRow("unreadable 200")
            << 200 << QByteArray("ok!") << SendOutcome::rang << u"Sent."_s << qint64(-1);
        // The wording for 404 is fixed; the hub's own "gone" is not shown.
        QTest::newRow("404") << 404 << QByteArray(R"({"error":"gone"})") << SendOutcome::revoked
                             << u"This trigger no longer exists. Whoever gave it to you has "
                                "deleted it."_s
                             << qint64(-1);
        QTest::newRow("429 with error")
            << 429 << QByteArray(R"({"error":"5 per hour"})") << SendOutcome::rateLimited
            << u"Too often: 5 per hour"_s << qint64(-1);
        QTest::newRow("429 empty error")
            << 429 << QByteArray(R"({"error":""})") << SendOutcome::rateLimited
            << u"Too often. Their trigger sets the limit, not this "
               "app."_s
            << qint64(-1);
        QTest::newRow("403 with error") << 403 << QByteArray(R"({"error":"Not for you."})")
                                        << SendOutcome::refused << u"Not for you."_s << qint64(-1);
        // In the raw string the \t stays as two characters, and the JSON parser turns it into a
        // tab. The error is then a space and a tab, which counts as blank, so the status is shown
        // instead.
        QTest::newRow("403 blank error")
            << 403 << QByteArray(R"({"error":" \t"})") << SendOutcome::refused
            << u"They refused it (403)."_s << qint64(-1);
        QTest::newRow("500 empty body") << 500 << QByteArray() << SendOutcome::refused
                                        << u"They refused it (500)."_s << qint64(-1);
        // Answers over the size limit are not read: the status still tells what happened.
        const QByteArray huge =
            "{\"delivered\":3,\"pad\":\"" + QByteArray(kMaxReplyBytes, 'a') + "\"}";
        // The padding alone is kMaxReplyBytes long, and the JSON around it adds 24 bytes, so the
        // body is over the limit. It is valid JSON with a count of 3, so a bare "Sent." shows that
        // the size, not a parse error, kept it from being used.
        QTest::newRow("200 too large")
            << 200 << huge << SendOutcome::rang << u"Sent."_s << qint64(-1);
        QTest::newRow("429 too large") << 429 << huge << SendOutcome::rateLimited
                                       << u"Too often. Their trigger sets the limit, not this "
                                          "app."_s
                                       << qint64(-1);
        QTest::newRow("302 is not followed")
            << 302 << QByteArray(R"({"delivered":1})") << SendOutcome::refused
            << u"They refused it (302)."_s << qint64(-1);
    }

    void answersMapToOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(SendOutcome, outcome);
        QFETCH(QString, message);
        QFETCH(qint64, delivered);
        const QString path = QUrl(_trigger).path();
        QList<QPair<QByteArray, QByteArray>> extra;
        // The redirect points back at the same hub, so a client that followed it would leave a
        // second request and break the count checked at the end.
        if (status == 302)
            extra.append({"location", _hub->tlsBaseUrl().toUtf8() + "/elsewhere"});
        _hub->scriptReply(path, status, body, "application/json", 1, extra);

        const SendResult result = ring(senderFor(_trigger));
        QCOMPARE(result.outcome(), outcome);
        QCOMPARE(result.message(), message);
        QCOMPARE(result.delivered(),
                 delivered < 0 ? std::nullopt : std::optional<qint64>(delivered));
        QCOMPARE(_hub->requests().size(), 1);
    }

    void realTriggerRingsAndIsRevoked()
    {
        const Hub::Device device = _hub->addDevice();
        // The path has the form /t/token, so dropping three characters leaves the token.
        const QString token = QUrl(_trigger).path().mid(3);
        QCOMPARE(ring(senderFor(_trigger, u"Dinner"_s)),
                 SendResult(SendOutcome::rang,
                            u"Sent, but none of their devices were listening. They will get it "
                            "when one reconnects."_s,
                            0));
        QCOMPARE(_hub->device(device.id)->backlog.last().value(u"title"_s).toString(), u"Dinner"_s);

        // The ring just made falls inside this 60 s window, so the next one is held.
        _hub->setCooldownMs(60'000);
        QCOMPARE(ring(senderFor(_trigger)).outcome(), SendOutcome::heldByCooldown);
        // The cooldown has to be off again, or it would hide the rate limit tested next.
        _hub->setCooldownMs(0);
        _hub->setRateLimit(1, 60'000);
        // With a limit of 1 per 60 s this ring uses up the allowance and the next is turned away.
        // The rings made before the limit was set do not count against it.
        QCOMPARE(ring(senderFor(_trigger)).outcome(), SendOutcome::rang);
        QCOMPARE(ring(senderFor(_trigger)).message(), u"Too often: at most 1 rings per 60 s"_s);
        _hub->deleteTrigger(token);
        // The rate limit is still used up here, yet the answer is revoked: a deleted trigger is
        // reported as gone, not as rung too often.
        QCOMPARE(ring(senderFor(_trigger)).outcome(), SendOutcome::revoked);
    }

    void queryCarriesTitleAndBody_data()
    {
        QTest::addColumn<QString>("query"); // of the stored URL, after "?"
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<QString>("sent");
        using Text = std::optional<QString>;

        QTest::newRow("none") << QString() << Text() << Text() << QString();
        // Outer blanks are trimmed, inner ones become "+", and title comes before body.
        QTest::newRow("added in order")
            << QString() << Text(u" Front door "_s) << Text(u"Come down"_s)
            << u"title=Front+door&body=Come+down"_s;
        // The sender's title takes the old one's position, so x=1 stays behind it instead of
        // moving to the front.
        QTest::newRow("replaces the URL's title in place")
            << u"title=old&x=1"_s << Text(u"New"_s) << Text() << u"title=New&x=1"_s;
        QTest::newRow("keeps the URL's title without one")
            << u"title=old+one&x=1"_s << Text() << Text() << u"title=old+one&x=1"_s;
        QTest::newRow("blank title adds nothing")
            << u"x=1"_s << Text(u"   "_s) << Text(u"b"_s) << u"x=1&body=b"_s;
        // The first body takes the value z and the second is dropped, while title=t between them
        // stays put.
        QTest::newRow("duplicates collapse to the sender's value")
            << u"body=a&title=t&body=c"_s << Text() << Text(u"z"_s) << u"body=z&title=t"_s;
        // The stored query is normalised, not copied: %7e and %41 come out as ~ and A. In the
        // title, ü becomes its two UTF-8 bytes, %C3%BC, and ~ alone among the symbols stays as it
        // is.
        QTest::newRow("reserved and non-ASCII bytes encoded")
            << u"k=%7e%41"_s << Text(u"A&B=C+ü/?#~"_s) << Text()
            << u"k=~A&title=A%26B%3DC%2B%C3%BC%2F%3F%23~"_s;
        // A parameter without "=" must not turn into "flag=".
        QTest::newRow("bare parameter kept")
            << u"flag&a=1"_s << Text(u"t"_s) << Text() << u"flag&a=1&title=t"_s;
    }

    void queryCarriesTitleAndBody()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, body);
        QFETCH(QString, sent);
        // The blanks put in front below and the fragment at the end must both be gone from the
        // request.
        const QString url = _trigger + (query.isEmpty() ? QString() : u"?"_s + query) + u"#frag"_s;
        QCOMPARE(ring(senderFor(u"  "_s + url, title, body)).outcome(), SendOutcome::rang);
        const HubRequest request = _hub->requests().first();
        QCOMPARE(request.method, u"GET"_s);
        QCOMPARE(request.path, QUrl(_trigger).path());
        QCOMPARE(request.rawQuery, sent);
        // Only what the HTTP client always sends; nothing of ours.
        for (const auto &h : request.headers) {
            const QByteArray name = h.first.toLower();
            QVERIFY2(QList<QByteArray>(
                         {"host", "connection", "accept-encoding", "accept-language", "user-agent"})
                         .contains(name),
                     h.first.constData());
        }
    }

    void transportFailuresAreUnreachable()
    {
        // Capturing starts before the first ring, so the check at the end covers all of them.
        test::LogCapture log;
        const QString expected = u"Could not reach localhost. Nothing was sent."_s;

        // Nobody listening.
        QTcpServer probe;
        // With no port given, the system picks a free one; closing the probe then leaves a port
        // where nobody listens.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 deadPort = probe.serverPort();
        probe.close();
        QCOMPARE(ring(senderFor(u"https://localhost:%1/t/abc"_s.arg(deadPort))),
                 SendResult(SendOutcome::unreachable, expected));

        // A certificate this machine does not trust: verification stays on.
        const auto stranger = test::TestCertificates::create();
        // These certificates come from a separate create() call and are never passed to
        // trustInThisProcess().
        QVERIFY(stranger);
        Hub untrusted;
        QVERIFY(untrusted.listenTls(stranger->server, stranger->key));
        const QString strangeTrigger = untrusted.triggerUrl(untrusted.createTrigger());
        QCOMPARE(ring(senderFor(strangeTrigger)), SendResult(SendOutcome::unreachable, expected));
        // The TLS handshake fails before any HTTP is sent, so the trigger's path never reaches a
        // server that could not prove who it is.
        QVERIFY(untrusted.requests().isEmpty());

        // A plain-text server behind an https URL.
        Hub plain;
        QVERIFY(plain.listen());
        QCOMPARE(ring(senderFor(u"https://127.0.0.1:%1/t/x"_s.arg(plain.port()))).message(),
                 u"Could not reach 127.0.0.1. Nothing was sent."_s);

        // The trigger URL is a credential: it never reaches the log.
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(u"/t/"_s), qPrintable(line));
        }
    }

    // The hub holds the answer; the client's own timer, in virtual time, gives up.
    void timesOutAfterTwelveSeconds()
    {
        // The clock must exist before the ring, so that the client's timer starts in virtual time.
        test::FakeClock clock;
        _hub->setHoldReplies(true);
        // Set up before the ring, so the signal cannot be missed.
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        SenderClient client(_http.get());
        QCoro::Task<SendResult> task = client.ring(senderFor(_trigger));
        // This waits in real time until the request has reached the hub. The virtual clock stands
        // still meanwhile, so the time-out is tested on a missing answer and not on a slow
        // connection.
        QVERIFY(held.wait(5000));
        // One millisecond short of the limit the ring must still be pending; the single step after
        // it must finish it.
        clock.advance(SenderClient::kTimeoutMs - 1);
        QVERIFY(!task.isReady());
        clock.advance(1);
        QVERIFY(task.isReady());
        QCOMPARE(*test::settle(std::move(task)).value,
                 SendResult(SendOutcome::unreachable,
                            u"Could not reach localhost. Nothing was sent."_s));
    }

    // The time-out ends the ring from inside the reply's abort; releasing the HTTP client right
    // then must not free the reply under that abort.
    void releasingTheClientRightAfterATimeOutIsSafe()
    {
        test::FakeClock clock;
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        // The coroutine now owns the HTTP client, and _http stays null for the rest of the test.
        QCoro::Task<SendResult> task = ringAndRelease(std::move(_http), senderFor(_trigger));
        QVERIFY(held.wait(5000));
        // The time-out, the abort, the resumed coroutine and the release of the HTTP client all
        // happen inside this one call.
        clock.advance(SenderClient::kTimeoutMs);
        QVERIFY(task.isReady());
        QCOMPARE(test::settle(std::move(task)).value->outcome(), SendOutcome::unreachable);
        _hub->releaseHeldReplies();
        // Runs the event loop for a moment, so late network events and deferred deletions happen
        // while the test is still running and any use of freed memory shows up here.
        QTest::qWait(20);
    }
};

// Network code needs an event loop but no display, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestSenderClient)
#include "tst_sender_client.moc"
