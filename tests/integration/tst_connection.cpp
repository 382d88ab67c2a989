/*
 * Drives an ObrinConnection against servers inside the test process and checks its states, error
 * texts, cursor, receipts and log lines. Rig prepares a store, builds the link on it and records
 * what the link announces and delivers; each test then starts the link, lets a server act and
 * compares the records. Two kinds of time run side by side: socket traffic needs real event loop
 * turns, which the QTRY macros and qWait give, while back-off, heartbeat and time-outs move only
 * when a test advances the fake clock. So a test first waits until a frame or state has arrived
 * and then advances, because time moved too early would reach a link that has not seen the traffic
 * yet.
 */
#include "fake_clock.h"
#include "fake_wake_monitor.h"
#include "freed_memory.h"
#include "link_servers.h"
#include "log_capture.h"
#include "settle.h"
#include "store_fixture.h"

#include "core/random_source.h"
#include "hub.h"
#include "link/api_client.h"
#include "link/obrin_connection.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

TALLOWIN_FILL_FREED_MEMORY_UNDER_ASAN()

namespace {

// Expected both for a plain 403 answer and for a hub set to refuse.
const QString kRevoked = u"This device has been revoked. Pair it again."_s;
// Holds a space, a plus, a slash and a non-ASCII letter, so a wrong encoding of any of them shows
// in the requested URL.
const QString kToken = u"tok en+/é"_s;
// Jitter handed out in turn, so every reconnect delay is known to the millisecond.
const QList<int> kJitters{0, 999, 1, 500, 250, 998, 7, 42, 3, 600};

// Built as text so that the digits of seq reach the wire exactly as given. The id is neither
// escaped nor shielded from the later arg() calls, so it must hold no quote, backslash or percent
// marker.
QString ring(const QString &id, qint64 seq, bool replay = false)
{
    return QStringLiteral("{\"t\":\"ring\",\"id\":\"%1\",\"seq\":%2,\"replay\":%3}")
        .arg(id)
        .arg(seq)
        .arg(replay ? u"true"_s : u"false"_s);
}

// A state and error pair as the listener saw it, stamped with the fake wall clock.
struct StateChange {
    LinkState state;
    std::optional<QString> error;
    qint64 atMs;
};

// One link on a fresh store, with virtual time, a fake wake monitor and scripted jitter; records
// every change the link announces and everything its streams deliver.
struct Rig {
    // Only builds the link and leaves start() to the test, so the listeners are in place before
    // the first change. Token, address and check-in interval are saved before the link exists;
    // waitFor runs the event loop until each save is done.
    explicit Rig(const QString &baseUrl, std::optional<QString> token = kToken, int checkIn = 60)
        : store(fixture.store())
    {
        // The draw function is shared by the whole process and this lambda holds the rig, so two
        // rigs must not be alive at once: the second would take over the draws of the first.
        RandomSource::setDraw([this](int low, int high) {
            drawRanges.append({low, high});
            // The requested range is recorded but does not shape the value. After ten draws the
            // list starts again, which the thousand reconnects rely on.
            lastJitter = kJitters[draws++ % kJitters.size()];
            return lastJitter;
        });
        QCoro::waitFor(store.setBaseUrl(baseUrl));
        // Without a token the store stays unpaired. An empty token is still saved, so that case
        // goes through the pairing code.
        if (token)
            QCoro::waitFor(store.savePairing(u"dev-1"_s, u"Desk"_s, *token));
        // A check-in of 60 leaves the settings of the fresh store alone; another value is written
        // before the link can read it.
        if (checkIn != 60)
            QCoro::waitFor(store.saveSettings(
                store.settings().copyWith(std::nullopt, std::nullopt, std::nullopt, checkIn)));
        link = std::make_unique<ObrinConnection>(store);
        link->addListener(link.get(), [this] {
            ++notifications;
            // Counts each call above but keeps an entry only when state or error differs from the
            // last one. A greeting on a live link therefore raises notifications and leaves
            // changes as it was.
            if (changes.isEmpty() || changes.last().state != link->state() ||
                changes.last().error != link->error())
                changes.append({link->state(), link->error(), clock.nowMs()});
        });
        // Reads the cursor inside the callback, the one moment that shows whether it was raised
        // before the event went out.
        eventsSub = link->events().listen([this](const RingEvent &event) {
            events.append(event);
            cursorAtDelivery.append(link->cursor());
        });
        // Besides answered rings, the tests with automatic pongs wait here for the ids pong-1,
        // pong-2 and so on, to know that a tick has been answered before they move time again.
        answeredSub = link->answered().listen([this](const QString &id) { answered.append(id); });
    }
    ~Rig()
    {
        // The link is declared before the lists its callbacks write to, so by default it would
        // outlive them. Ending it here keeps a late notification from touching destroyed members.
        link.reset();
        // Takes away the lambda that holds this rig before the rig is gone.
        RandomSource::setDraw({});
    }

    // The states alone, in order. Two entries in a row can be equal when only the error changed.
    QList<LinkState> states() const
    {
        QList<LinkState> out;
        for (const auto &change : changes)
            out.append(change.state);
        return out;
    }
    // Searches from the newest change backwards, so a state entered several times gives its latest
    // entry. The result is -1 if the state was never recorded.
    qint64 lastChangeAt(LinkState state) const
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->state == state)
                return it->atMs;
        }
        return -1;
    }

    // The order of these members matters: the store is built from the fixture, and the fixture,
    // clock, wake monitor and store must exist before the link and outlive it.
    test::StoreFixture fixture;
    test::FakeClock clock;
    test::FakeWakeMonitor wake;
    Store store;
    std::unique_ptr<ObrinConnection> link;
    QList<StateChange> changes;
    // Counts every call of the listener, including those that change neither state nor error.
    int notifications = 0;
    QList<RingEvent> events;
    // Runs parallel to events: entry i is the cursor at the moment event i was delivered.
    QList<qint64> cursorAtDelivery;
    QStringList answered;
    StreamSubscription eventsSub;
    StreamSubscription answeredSub;
    QList<QPair<int, int>> drawRanges;
    int draws = 0;
    // Retry delays are reported without jitter, so tests add this value to reach the due time. It
    // is -1 until the first draw.
    int lastJitter = -1;
};

// Picks receipts out of a connection's messages, leaving pings aside. It compares the start of the
// text, so it depends on the link writing "t" as the first key and without spaces.
QStringList acksIn(const QStringList &messages)
{
    QStringList out;
    for (const QString &m : messages) {
        if (m.startsWith(QStringLiteral("{\"t\":\"ack\"")))
            out.append(m);
    }
    return out;
}

} // namespace

// Tests share no rig or server: each builds its own, with the server declared first so that the
// link is destroyed while its server still exists. Functions ending in _data supply the rows for
// the test of the same name.
class TestConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::fillFreedMemory(); }

    void connectsWithTheEncodedTokenAndCursor()
    {
        test::LogCapture log;
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QCOMPARE(hub.requestUrls().size(), 1);
        const QUrl url = hub.requestUrls().first();
        QCOMPARE(url.path(), u"/v1/device/ws"_s);
        // In the query the space becomes a plus, the real plus %2B, the slash %2F and é its two
        // UTF-8 bytes %C3%A9. A new link has received no ring, hence since=0.
        QCOMPARE(url.query(QUrl::FullyEncoded), u"token=tok+en%2B%2F%C3%A9&since=0"_s);
        QCOMPARE(rig.states(), (QList<LinkState>{LinkState::connecting, LinkState::live}));
        QCOMPARE(rig.link->error(), std::nullopt);
        QCOMPARE(rig.link->retryDelaySeconds(), std::nullopt);
        // "tok" begins the token in its raw and in its encoded form, so this one check catches
        // both.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(u"tok"_s) && !line.contains(u"since="_s), qPrintable(line));
    }

    void withoutTokenStaysOffline_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("absent") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
    }
    void withoutTokenStaysOffline()
    {
        QFETCH(std::optional<QString>, token);
        test::TestHubServer hub;
        Rig rig(hub.baseUrl(), token);
        rig.link->start();
        // Compared without waiting: with no token, start() has settled on offline before it
        // returns.
        QCOMPARE(rig.link->state(), LinkState::offline);
        QCOMPARE(rig.link->error(), u"Not paired yet."_s);
        QCOMPARE(rig.notifications, 1);
        QCOMPARE(rig.clock.pendingTimers(), 0); // no reconnect follows
        rig.link->start();                      // the same state and error: nobody is told
        QCOMPARE(rig.notifications, 1);
        // Ten minutes of virtual time would bring out any hidden retry.
        rig.clock.advance(600'000);
        QCOMPARE(hub.handshakes(), 0);
    }

    void unreachableHubIsReportedPlainly()
    {
        // Listening without a port number makes the system pick a free one, which closing gives
        // back. This yields a port that is very likely unused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close(); // nothing listens there now: connections are refused
        Rig rig(u"http://127.0.0.1:%1"_s.arg(port));
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(),
                 u"Cannot reach the server. Check the address and your network."_s);
    }

    void backoffGrowsToSixtySecondsAndResetsAfterSuccess()
    {
        test::TestHubServer hub;
        hub.setRefuse(true);
        Rig rig(hub.baseUrl());
        // The delay doubles from 2 seconds and is capped: after 32 would come 64, which becomes 60
        // and stays there.
        const QList<int> expected{2, 4, 8, 16, 32, 60, 60};
        QList<int> jitters;
        rig.link->start();
        for (int i = 0; i < expected.size(); ++i) {
            // The handshake count is awaited before the state. Retrying alone could be left over
            // from the attempt before, while the count proves that attempt i + 1 reached the hub.
            QTRY_COMPARE(hub.handshakes(), i + 1);
            QTRY_COMPARE(rig.link->state(), LinkState::retrying);
            QCOMPARE(rig.link->error(), kRevoked);
            // The reported delay leaves the jitter out. In the second round it is 4, although the
            // attempt is due after 4000 + 999 = 4999 ms.
            QCOMPARE(rig.link->retryDelaySeconds(), expected[i]);
            jitters.append(rig.lastJitter);
            // One millisecond early nothing happens; at the due time the next attempt begins.
            rig.clock.advance(expected[i] * 1000 + rig.lastJitter - 1);
            QCOMPARE(rig.link->state(), LinkState::retrying);
            // Must happen before the last millisecond passes, since that step starts the eighth
            // attempt, the one meant to succeed.
            if (i == expected.size() - 1)
                hub.setRefuse(false);
            rig.clock.advance(1);
        }
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QCOMPARE(rig.link->retryDelaySeconds(), std::nullopt);

        // Each attempt began exactly delay + jitter after the failure before it.
        QList<qint64> connectingAt;
        QList<qint64> retryingAt;
        // Everything that is not connecting lands in retryingAt, including the final live. That
        // entry has index 7, and the loop below stops at index 6.
        for (const auto &change : rig.changes) {
            (change.state == LinkState::connecting ? connectingAt : retryingAt).append(change.atMs);
        }
        // connectingAt[0] is the first start, which no failure precedes, hence the shift by one.
        // For i = 1 the gap is 4000 + 999 = 4999 ms.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(connectingAt[i + 1] - retryingAt[i], expected[i] * 1000 + jitters[i]);
        // Both ends are inclusive: 0 and 999 are valid jitters.
        for (const auto &range : rig.drawRanges)
            QCOMPARE(range, qMakePair(0, 999));

        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), u"Hub closed the connection."_s);
        // The delay is back at the first step instead of 60, because the link was live in between.
        QCOMPARE(rig.link->retryDelaySeconds(), 2);
    }

    // With a 15 s check-in, pings go out 15 s and 30 s after the link came up. At 45 s three
    // intervals have passed without a pong and the link drops.
    void heartbeatDropsAtTheThirdSilentTick()
    {
        test::TestHubServer hub;
        Rig rig(hub.baseUrl(), kToken, 15);
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        const qint64 liveAt = rig.clock.nowMs();

        rig.clock.advance(15'000);
        // Waits for the ping to cross the socket while virtual time stands still, so that pings
        // and ticks can be counted one by one.
        QTRY_COMPARE(hub.received(), QStringList{QStringLiteral(R"({"t":"ping"})")});
        // Frames other than pong do not count as an answer.
        const int heard = rig.notifications;
        hub.send(QStringLiteral(R"({"t":"hello","cursor":1})"));
        // A greeting causes one notification, which proves the link has handled the frame before
        // the next tick comes.
        QTRY_COMPARE(rig.notifications, heard + 1);
        rig.clock.advance(15'000);
        QTRY_COMPARE(hub.received().size(), 2);
        QCOMPARE(rig.link->state(), LinkState::live);
        rig.clock.advance(14'999);
        QCOMPARE(rig.link->state(), LinkState::live);
        rig.clock.advance(1);
        QCOMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), u"Heartbeat timed out."_s);
        // The silence is counted from the moment the link went live, as no pong ever came.
        QCOMPARE(rig.lastChangeAt(LinkState::retrying) - liveAt, 45'000);
        QTRY_COMPARE(hub.openConnections(), 0);
        QCOMPARE(hub.received().size(), 2); // no ping at the dropping tick
    }

    // The system time jumping an hour ahead, or a minute back, neither drops a healthy link nor
    // keeps a silent one: the heartbeat measures silence on the monotonic clock.
    void heartbeatIgnoresWallClockJumps()
    {
        test::TestHubServer hub;
        hub.setAutoPong(true);
        Rig rig(hub.baseUrl(), kToken, 15);
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        rig.clock.advance(15'000);
        QTRY_VERIFY(rig.answered.contains(u"pong-1"_s));
        // Moves only the wall clock. Measured on it, the silence at the next tick would be 3,615
        // s, far over the 45 s limit, and a healthy link would drop.
        rig.clock.setNowMs(rig.clock.nowMs() + 3'600'000);
        rig.clock.advance(15'000);
        QTRY_VERIFY(rig.answered.contains(u"pong-2"_s));
        QCOMPARE(rig.link->state(), LinkState::live);

        hub.setAutoPong(false);
        // Taken at the second tick, just after its pong was handled. Time does not move while the
        // test waits, so this is also the time of the pong.
        const qint64 lastPongAt = rig.clock.monotonicUs();
        rig.clock.advance(15'000);
        // Measured on the wall clock, the silence would come out a minute too short, and the link
        // would outlive the 45 s that end below.
        rig.clock.setNowMs(rig.clock.nowMs() - 60'000);
        rig.clock.advance(29'999);
        QCOMPARE(rig.link->state(), LinkState::live);
        rig.clock.advance(1);
        QCOMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), u"Heartbeat timed out."_s);
        // 15,000 + 29,999 + 1 ms, here in microseconds.
        QCOMPARE(rig.clock.monotonicUs() - lastPongAt, 45'000'000);
    }

    // A thousand drops and reconnects leave no descriptor behind (sockets, timers, notifiers);
    // the hub's side lives in this process too and is counted with it.
    void reconnectsLeakNoDescriptors()
    {
        const auto openFds = [] {
            // Linux lists the open descriptors of the process here as links. Those to sockets and
            // pipes lead to no ordinary file, so QDir::System is needed to have them counted.
            // Opening the directory may itself add an entry, but it does so in both counts.
            return QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size();
        };
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // Counted with one live connection, the same situation as at the end, so the two numbers
        // can be compared directly.
        const qsizetype before = openFds();
        for (int n = 0; n < 1000; ++n) {
            hub.closeNewest();
            QTRY_COMPARE(rig.link->state(), LinkState::retrying);
            // Every round reaches live, so the back-off never grows past its first step of 2
            // seconds.
            rig.clock.advance(2'000 + rig.lastJitter);
            QTRY_COMPARE(rig.link->state(), LinkState::live);
        }
        QCOMPARE(hub.connections(), 1001);
        // The hub may let go of its old sockets a little later than the link does. Counting before
        // that would show descriptors that are about to close.
        QTRY_COMPARE(hub.openConnections(), 1);
        const qsizetype after = openFds();
        qInfo() << "descriptors before" << before << "after 1000 reconnects" << after;
        QCOMPARE(after, before);
    }

    void pongsKeepTheLinkUp()
    {
        test::TestHubServer hub;
        hub.setAutoPong(true);
        Rig rig(hub.baseUrl(), kToken, 15);
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        const qint64 liveAt = rig.clock.nowMs();
        // Eight ticks cover 120 s, well past the 45 s after which a silent link would drop.
        for (int tick = 1; tick <= 8; ++tick) {
            rig.clock.advance(15'000);
            // Each pong must be in before time moves on, otherwise the link would see silence that
            // the test did not intend.
            QTRY_VERIFY(rig.answered.contains(u"pong-%1"_s.arg(tick)));
            QCOMPARE(rig.link->state(), LinkState::live);
        }
        // From the last pong on, the same rule: the third silent tick drops.
        hub.setAutoPong(false);
        rig.clock.advance(44'999);
        QCOMPARE(rig.link->state(), LinkState::live);
        rig.clock.advance(1);
        QCOMPARE(rig.link->state(), LinkState::retrying);
        // The last pong came at tick 8 and three silent ticks follow: 120 s + 45 s = 165 s, or 11
        // intervals.
        QCOMPARE(rig.lastChangeAt(LinkState::retrying) - liveAt, 11 * 15'000);
    }

    // The 20 second limit covers the whole way to a usable link: here the TCP connection stands
    // and the request was sent, and only the handshake answer is missing.
    void readinessIsLimitedToTwentySeconds()
    {
        test::HeldHandshakeServer silent; // accepts, reads, never answers
        Rig rig(silent.baseUrl());
        rig.link->start();
        // Makes sure the attempt is really waiting for an answer, so what ends it is the time
        // limit and not a failed connect.
        QTRY_COMPARE(silent.requests(), 1);
        rig.clock.advance(19'999);
        QCOMPARE(rig.link->state(), LinkState::connecting);
        rig.clock.advance(1);
        QCOMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), u"Connection timed out."_s);
        QCOMPARE(rig.link->retryDelaySeconds(), 2);
        QTRY_COMPARE(silent.openConnections(), 0); // the abandoned attempt was aborted
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(silent.requests(), 2);
        // The second attempt holds the only connection, so attempts do not pile up on a silent
        // server.
        QCOMPARE(silent.openConnections(), 1);
    }

    // Without a close frame the hub's end of the connection reads as the hub closing it, whether
    // it sent a FIN or a reset.
    void hubEndingTheConnectionWithoutCloseFrameSaysHubClosed_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("fin") << false;
        QTest::newRow("reset") << true;
    }
    void hubEndingTheConnectionWithoutCloseFrameSaysHubClosed()
    {
        QFETCH(bool, reset);
        test::HeldHandshakeServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(hub.requests(), 1);
        // Lets the held handshake finish. The link has to be live first, since a connection that
        // ends earlier is a failed attempt with other texts.
        QVERIFY(hub.release(0));
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QVERIFY(hub.hangUp(0, reset));
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), u"Hub closed the connection."_s);
        QCOMPARE(rig.link->retryDelaySeconds(), 2);
    }

    // A refused upgrade is shown with its own text, without the WebSocket library's
    // "Class::method:" in front; the revoked-token texts still win.
    void refusedUpgradeShowsItsOwnText_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("error");
        // The status line of the answer, code and reason, reappears in the message.
        QTest::newRow("503") << QByteArray("503 Service Unavailable")
                             << u"Unhandled http status code: 503 (Service Unavailable)."_s;
        // A 403 is not shown in its own words but as the text about a revoked device.
        QTest::newRow("403") << QByteArray("403 Forbidden") << kRevoked;
    }
    void refusedUpgradeShowsItsOwnText()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, error);
        test::HeldHandshakeServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(hub.requests(), 1);
        // A complete answer with an empty body, so the link can judge it without waiting for more
        // data.
        QVERIFY(hub.answer(0, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n"));
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), error);
    }

    // The log tells what the link did, one line per change of its state or error: a failure
    // before or after the link was up, then the stop.
    void logsEachChangeOfStateOrError_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("wasLive");
        QTest::addColumn<QString>("error");
        // Long enough to push the whole message past the limit on an error's length.
        const QString longReason = QString(120, u'x');
        QTest::newRow("unreachable")
            << u"unreachable"_s << false
            << u"Cannot reach the server. Check the address and your network."_s;
        QTest::newRow("revoked") << u"403"_s << false << kRevoked;
        QTest::newRow("timed out") << u"silent"_s << false << u"Connection timed out."_s;
        QTest::newRow("own text") << u"503"_s << false
                                  << u"Unhandled http status code: 503 (Service Unavailable)."_s;
        // The full text would be 33 + 120 + 2 = 155 characters. It is cut after 120, which keeps
        // 87 of the x, and gets an ellipsis as character 121.
        QTest::newRow("own text cut")
            << u"503 long"_s << false
            << (u"Unhandled http status code: 503 ("_s + longReason + u")."_s).left(120) +
                   QChar(0x2026);
        QTest::newRow("hub closed") << u"hang up"_s << true << u"Hub closed the connection."_s;
        QTest::newRow("heartbeat") << u"no pongs"_s << true << u"Heartbeat timed out."_s;
    }
    void logsEachChangeOfStateOrError()
    {
        QFETCH(QString, failure);
        QFETCH(bool, wasLive);
        QFETCH(QString, error);
        test::LogCapture log;
        test::HeldHandshakeServer hub;
        QString baseUrl = hub.baseUrl();
        // The probe closes at the end of this block, before the rig connects, so the port refuses
        // connections by then.
        if (failure == u"unreachable"_s) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            baseUrl = u"http://127.0.0.1:%1"_s.arg(probe.serverPort());
        }
        // The 15 s check-in makes the heartbeat case drop after 45 s. The other cases end before a
        // tick matters.
        Rig rig(baseUrl, kToken, 15);
        rig.link->start();
        // In the unreachable case no server ever sees a request, so there is nothing to wait for.
        if (failure != u"unreachable"_s)
            QTRY_COMPARE(hub.requests(), 1);
        if (failure == u"403"_s) {
            QVERIFY(hub.answer(0, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
        } else if (failure.startsWith(u"503"_s)) {
            const QByteArray reason =
                failure.endsWith(u"long"_s) ? QByteArray(120, 'x') : "Service Unavailable";
            QVERIFY(hub.answer(0, "HTTP/1.1 503 " + reason + "\r\nContent-Length: 0\r\n\r\n"));
        } else if (failure == u"silent"_s) {
            // The 20 s handshake limit, reached with the request still held.
            rig.clock.advance(20'000);
        } else if (wasLive) {
            // The failures of a live link first need the handshake to finish. After that the
            // server either hangs up or leaves the pings unanswered for three intervals.
            QVERIFY(hub.release(0));
            QTRY_COMPARE(rig.link->state(), LinkState::live);
            if (failure == u"hang up"_s)
                QVERIFY(hub.hangUp(0, false));
            else
                rig.clock.advance(45'000);
        }
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCOMPARE(rig.link->error(), error);
        QCoro::waitFor(rig.link->stop());

        // A line carries a colon and a text only when there is an error. Stopping clears the
        // error, so the last line is a bare "link offline".
        QStringList expected{u"link connecting"_s};
        if (wasLive)
            expected << u"link live"_s;
        expected << u"link retrying: "_s + error << u"link offline"_s;
        QCOMPARE(log.startingWith(u"link "_s), expected);
    }

    // Status pushes (a greeting, a ring moving the cursor, a scheduled retry) change neither the
    // state nor the error: they add no line. Neither does a second start of an unpaired link.
    void logsNoLineWithoutAChange()
    {
        {
            // The block ends this rig before the second one is built, since both would use the
            // same process-wide draw function.
            test::LogCapture log;
            test::TestHubServer hub;
            Rig rig(hub.baseUrl());
            rig.link->start();
            QTRY_COMPARE(rig.link->state(), LinkState::live);
            const int heard = rig.notifications;
            hub.send(QStringLiteral(R"({"t":"hello","cursor":0})"));
            hub.send(ring(u"r1"_s, 1));
            QTRY_COMPARE(rig.events.size(), 1);
            // The greeting and the ring each notify at least once. Waiting for both shows that the
            // link really had the chance to write a line.
            QTRY_VERIFY(rig.notifications >= heard + 2);
            QCOMPARE(log.startingWith(u"link "_s),
                     (QStringList{u"link connecting"_s, u"link live"_s}));
            QCoro::waitFor(rig.link->stop());
            QCOMPARE(log.startingWith(u"link "_s),
                     (QStringList{u"link connecting"_s, u"link live"_s, u"link offline"_s}));
        }
        test::LogCapture log;
        test::TestHubServer hub;
        Rig rig(hub.baseUrl(), std::nullopt);
        rig.link->start();
        // Repeats the same offline state with the same error, so the single line expected below
        // comes from the first call.
        rig.link->start();
        QCOMPARE(log.startingWith(u"link "_s), QStringList{u"link offline: Not paired yet."_s});
    }

    // The cursor is the last ring received. A greeting announces the hub's latest sequence number
    // before the replays behind it: when the link is cut in between, the next connection must ask
    // for those replays again rather than skip past them.
    void cursorFollowsRingsNotTheGreeting()
    {
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);

        // The numbers rise from 5 to 7 and then fall back to 6, so the last ring is new to the
        // device but below the cursor.
        const QList<QPair<QString, qint64>> rings{{u"a"_s, 5}, {u"b"_s, 7}, {u"c"_s, 6}};
        for (const auto &[id, seq] : rings) { // the last is older than the cursor: still rung
            hub.send(ring(id, seq));
            QTRY_COMPARE(rig.events.size(), rig.cursorAtDelivery.size());
            // Waits for each ring before sending the next, so that every delivery has its own
            // cursor reading.
            QTRY_VERIFY(!rig.events.isEmpty() && rig.events.last().id() == id);
        }
        QCOMPARE(rig.events[0].id(), u"a"_s);
        QCOMPARE(rig.events[2].seq(), 6);
        // Raised before each event reached its listeners.
        QCOMPARE(rig.cursorAtDelivery, (QList<qint64>{5, 7, 7}));
        QCOMPARE(rig.link->cursor(), 7);

        const int before = rig.notifications;
        // One greeting above the cursor, with a fraction, one below it and one without a number.
        // None may move it up, down or back to zero.
        hub.send(QStringLiteral(R"({"t":"hello","cursor":12.9})"));
        hub.send(QStringLiteral(R"({"t":"hello","cursor":3})"));
        hub.send(QStringLiteral(R"({"t":"hello"})"));
        QTRY_COMPARE(rig.notifications, before + 3); // told of every greeting
        QCOMPARE(rig.link->cursor(), 7);

        // Cut before the replays of 8..12 arrive: they are asked for again and move the cursor.
        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QCOMPARE(hub.requestUrls().size(), 2);
        // Asking with since=12 would lose rings 8 to 12 for good. since=7 makes the hub send them
        // again.
        QVERIFY(hub.requestUrls()[1].query(QUrl::FullyEncoded).endsWith(u"&since=7"_s));
        hub.send(QStringLiteral(R"({"t":"hello","cursor":12})"));
        hub.send(ring(u"d"_s, 8, true));
        QTRY_COMPARE(rig.events.size(), 4);
        QCOMPARE(rig.events.last().id(), u"d"_s);
        QVERIFY(rig.events.last().replay());
        // The cursor stands at the replay that arrived, not at the 12 just announced, so a cut
        // here would still bring back 9 to 12.
        QCOMPARE(rig.link->cursor(), 8);
    }

    // Sequence numbers beyond 2^53 (where a double drops the last digits) stay exact and go back
    // to the hub exactly.
    void cursorsAboveTwoToThe53StayExact()
    {
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // This is 2^53 + 1. A double would round it to 9007199254740992, so a detour through
        // floating point shows in the last digit.
        hub.send(ring(u"big"_s, Q_INT64_C(9007199254740993)));
        QTRY_COMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events.first().seq(), Q_INT64_C(9007199254740993));
        QCOMPARE(rig.link->cursor(), Q_INT64_C(9007199254740993));
        // The largest number the cursor type can hold. It must come through without turning
        // negative or being clipped.
        hub.send(ring(u"max"_s, std::numeric_limits<qint64>::max()));
        QTRY_COMPARE(rig.events.size(), 2);
        QCOMPARE(rig.link->cursor(), std::numeric_limits<qint64>::max());

        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QVERIFY(hub.requestUrls()[1]
                    .query(QUrl::FullyEncoded)
                    .endsWith(u"&since=9223372036854775807"_s));
    }

    void replaysArriveInOrder()
    {
        test::TestHubServer hub;
        QStringList backlog;
        for (int seq = 1; seq <= 20; ++seq)
            backlog.append(ring(u"r%1"_s.arg(seq), seq, true));
        // The replays can arrive together with the handshake answer, before the link has announced
        // that it is live. None of them may be lost or overtake another.
        hub.setGreeting(backlog); // sent right behind the handshake
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.events.size(), 20);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(rig.events[i].id(), u"r%1"_s.arg(i + 1));
            QVERIFY(rig.events[i].replay());
        }
        // Twenty replays in rising order leave the cursor at the last one.
        QCOMPARE(rig.link->cursor(), 20);
    }

    // Each row is one frame the link must ignore. An empty third column means that the log is not
    // checked for it, not that the log must be silent.
    void malformedFramesLeaveTheLinkUp_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("logged");
        // The content is a valid ring, so only the binary frame type can be the reason to ignore
        // it.
        QTest::newRow("binary ring") << ring(u"b"_s, 9) << true << QString();
        QTest::newRow("not json") << u"ring!"_s << false << QString();
        QTest::newRow("array") << QStringLiteral(R"([{"t":"ring","id":"x"}])") << false
                               << QString();
        QTest::newRow("string") << QStringLiteral(R"("ring")") << false << QString();
        QTest::newRow("no t") << QStringLiteral(R"({"id":"x","seq":9})") << false << QString();
        QTest::newRow("numeric t") << QStringLiteral(R"({"t":1})") << false << QString();
        QTest::newRow("unknown t")
            << QStringLiteral(R"({"t":"party","id":"x"})") << false << QString();
        QTest::newRow("hello text cursor")
            << QStringLiteral(R"({"t":"hello","cursor":"12"})") << false
            << u"ignored hello frame: cursor is not a number"_s;
        QTest::newRow("ring numeric id")
            << QStringLiteral(R"({"t":"ring","id":5,"seq":9})") << false << QString();
        QTest::newRow("ring without id")
            << QStringLiteral(R"({"t":"ring","seq":9})") << false << QString();
        // Only the start of the line is compared, since what follows depends on how the parser
        // words the problem.
        QTest::newRow("ring wrong type") << QStringLiteral(R"({"t":"ring","id":"r","seq":"9"})")
                                         << false << u"ignored ring frame: "_s;
        QTest::newRow("answered empty")
            << QStringLiteral(R"({"t":"answered","id":""})") << false << QString();
        QTest::newRow("answered numeric")
            << QStringLiteral(R"({"t":"answered","id":7})") << false << QString();
    }
    void malformedFramesLeaveTheLinkUp()
    {
        QFETCH(QString, frame);
        QFETCH(bool, binary);
        QFETCH(QString, logged);
        test::LogCapture log;
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        const int notifications = rig.notifications;
        if (binary)
            hub.sendBinary(frame.toUtf8());
        else
            hub.send(frame);
        // Frames on one connection arrive in order. Once this marker is out, the bad frame before
        // it has been dealt with, and the checks that nothing happened cannot pass too early.
        hub.send(QStringLiteral(R"({"t":"answered","id":"marker"})"));
        QTRY_COMPARE(rig.answered, QStringList{u"marker"_s});
        QCOMPARE(rig.link->state(), LinkState::live);
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(rig.link->cursor(), 0);
        // Neither the bad frame nor the marker changes what listeners are shown, so nobody is
        // notified.
        QCOMPARE(rig.notifications, notifications);
        if (!logged.isEmpty())
            QCOMPARE(log.startingWith(logged).size(), 1);
        // Still the same connection, still carrying rings.
        hub.send(ring(u"ok"_s, 3));
        QTRY_COMPARE(rig.events.size(), 1);
        // Still one connection in total, so the link did not quietly drop and reconnect.
        QCOMPARE(hub.connections(), 1);
    }

    // A frame past the link's size limit is refused before it is held whole: the link closes
    // with 1009, comes back after the first backoff and carries rings again.
    void oversizedFrameClosesTheLinkAndItComesBack()
    {
        test::LogCapture log;
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // 2 << 20 is 2,097,152 characters of padding in an otherwise well-formed ring, so its size
        // alone is the cause.
        hub.send(u"{\"t\":\"ring\",\"id\":\"big\",\"title\":\""_s + QString(2 << 20, u'x') +
                 u"\"}"_s);
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        // 1009 is the WebSocket close code for a message that is too big. It comes from the link,
        // so the hub can tell why it was cut off.
        QCOMPARE(hub.closeCodeOf(0), 1009);
        QCOMPARE(log.startingWith(u"closed the link: the hub sent a frame over"_s).size(), 1);
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        hub.send(ring(u"after"_s, 1));
        QTRY_COMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events.first().id(), u"after"_s);
    }

    void receiptsGoOutOnlyWhileConnected()
    {
        test::LogCapture log;
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        // Called before start(), when there is no socket at all.
        rig.link->sendAck(u"early"_s, u"rang"_s); // no connection: nothing, no error
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        rig.link->sendAck(u"a1"_s, u"silent"_s, std::nullopt, u"expired"_s);
        rig.link->sendAck(u"a2"_s, u"acknowledged"_s, 1'700'000'000'123);
        rig.link->sendAck(u"a3"_s, u"suppressed"_s, 5, u"muted"_s);
        QTRY_COMPARE(hub.received().size(), 3);
        // Optional fields are left out rather than sent as null, and the reason comes before the
        // time whenever both are given.
        QCOMPARE(
            hub.received(),
            (QStringList{
                QStringLiteral(R"({"t":"ack","id":"a1","outcome":"silent","reason":"expired"})"),
                QStringLiteral(
                    R"({"t":"ack","id":"a2","outcome":"acknowledged","at":1700000000123})"),
                QStringLiteral(
                    R"({"t":"ack","id":"a3","outcome":"suppressed","reason":"muted","at":5})"),
            }));

        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.link->sendAck(u"lost"_s, u"rang"_s); // retrying: dropped
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        rig.link->sendAck(u"after"_s, u"rang"_s);
        // Looks at the second connection alone. A receipt that had been kept while retrying would
        // show up here next to "after".
        QTRY_COMPARE(hub.receivedOn(1).size(), 1);
        QCOMPARE(hub.receivedOn(1).first(),
                 QStringLiteral(R"({"t":"ack","id":"after","outcome":"rang"})"));
        // Dropping a receipt without a connection is normal and is not logged as a failure.
        QVERIFY(log.startingWith(u"could not send receipt"_s).isEmpty());
    }

    // Dismissals differ from plain receipts: they wait in the store until a connection is up, go
    // out in the order they were queued and are then removed.
    void dismissalsAreFlushedOnceAfterTheNextConnect()
    {
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        // Queued before the first start, so even the first connection has something to deliver.
        QCoro::waitFor(rig.store.queueDismissal(u"d0"_s, 100));
        rig.link->start();
        QTRY_COMPARE(
            acksIn(hub.receivedOn(0)),
            QStringList{QStringLiteral(R"({"t":"ack","id":"d0","outcome":"dismissed","at":100})")});

        // Queued while live: waits for the next connection.
        QCoro::waitFor(rig.store.queueDismissal(u"d1"_s, 200));
        QCoro::waitFor(rig.store.queueDismissal(u"d2"_s, 300));
        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(acksIn(hub.receivedOn(1)).size(), 2);
        QCOMPARE(acksIn(hub.receivedOn(1)),
                 (QStringList{
                     QStringLiteral(R"({"t":"ack","id":"d1","outcome":"dismissed","at":200})"),
                     QStringLiteral(R"({"t":"ack","id":"d2","outcome":"dismissed","at":300})"),
                 }));
        // Had the entries stayed in the store, the next connection would send them a second time.
        QVERIFY(rig.store.pendingDismissals().isEmpty());

        hub.closeNewest();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.clock.advance(2'000 + rig.lastJitter);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // Gives the third connection one message to wait for. A dismissal sent again would appear
        // beside it and raise the count above one.
        rig.link->sendAck(u"marker"_s, u"rang"_s);
        QTRY_COMPARE(hub.receivedOn(2).size(), 1); // only the marker: nothing sent twice
        QCOMPARE(acksIn(hub.receivedOn(0)).size(), 1);
        QCOMPARE(acksIn(hub.receivedOn(1)).size(), 2);
    }

    void stopDuringRetryingCancelsTheReconnect()
    {
        test::TestHubServer hub;
        hub.setRefuse(true);
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        QCoro::waitFor(rig.link->stop());
        QCOMPARE(rig.link->state(), LinkState::offline);
        QCOMPARE(rig.link->error(), std::nullopt);
        QCOMPARE(rig.clock.pendingTimers(), 0);
        // Far past any back-off step, so a reconnect that had survived the stop would show up as a
        // second handshake.
        rig.clock.advance(3'600'000);
        QCOMPARE(hub.handshakes(), 1);
        QCOMPARE(rig.link->state(), LinkState::offline);
    }

    void stopClosesNormally()
    {
        test::TestHubServer hub;
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QCoro::waitFor(rig.link->stop());
        QCOMPARE(rig.link->state(), LinkState::offline);
        // 1000 is the WebSocket code for a normal closure, so the hub can tell a stop from a lost
        // connection.
        QTRY_COMPARE(hub.closeCodeOf(0), 1000);
        QCOMPARE(rig.clock.pendingTimers(), 0);
        // Nothing more arrives after stop.
        hub.send(ring(u"late"_s, 9));
        // Absence can't be awaited, so the event loop gets a short real pause in which a late ring
        // could arrive.
        QTest::qWait(50);
        QVERIFY(rig.events.isEmpty());
    }

    void stopWaitsAtMostThreeSecondsForTheClose()
    {
        test::HeldHandshakeServer mute; // completes the handshake, then goes deaf
        Rig rig(mute.baseUrl());
        rig.link->start();
        QTRY_COMPARE(mute.requests(), 1);
        QVERIFY(mute.release(0));
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // With the hub no longer reading, a large receipt fills the pipe, so the socket's own
        // close cannot finish either.
        mute.stopReading();
        rig.link->sendAck(QString(32 * 1024 * 1024, u'x'), u"rang"_s);
        QTest::qWait(100);
        // Kept as a task instead of being awaited, so the test can look at it while it is
        // unfinished.
        QCoro::Task<void> stopping = rig.link->stop();
        QTest::qWait(50); // real I/O may run; virtual time stands still
        QVERIFY(!stopping.isReady());
        // 2,999 ms are not enough and one more is. At that point stop() gives up on the close and
        // finishes even though the socket never drained.
        rig.clock.advance(2'999);
        QVERIFY(!stopping.isReady());
        rig.clock.advance(1);
        QVERIFY(stopping.isReady());
        QCOMPARE(rig.link->state(), LinkState::offline);
    }

    void lateAttemptAfterRestartIsDiscarded()
    {
        test::HeldHandshakeServer gate;
        Rig rig(gate.baseUrl());
        rig.link->start();
        QTRY_COMPARE(gate.requests(), 1);
        // Restarts while the first handshake is still held, so the old attempt has neither failed
        // nor succeeded.
        QCoro::waitFor(rig.link->restart());
        QTRY_COMPARE(gate.requests(), 2);
        QTRY_COMPARE(gate.openConnections(), 1); // the first attempt was let go
        // The server can no longer complete the first handshake, since its connection is gone.
        QVERIFY(!gate.release(0));
        // The old attempt's 20 s limit is gone with it: only the new one counts.
        QVERIFY(gate.release(1));
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        // Past the 20 s limit counted from either attempt, and short of the first 60 s heartbeat
        // tick. A timer left over from the old attempt would pull the live link down here.
        rig.clock.advance(25'000);
        QCOMPARE(rig.link->state(), LinkState::live);
        QVERIFY(gate.sendText(1, ring(u"only"_s, 4).toUtf8()));
        QTRY_COMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events[0].id(), u"only"_s);
        QCOMPARE(gate.openConnections(), 1);
    }

    void wakeRestartsARunningLinkAtOnce()
    {
        test::LogCapture log;
        test::TestHubServer hub;
        hub.setRefuse(true);
        Rig rig(hub.baseUrl());
        rig.link->start();
        // The four rounds wait out 2, 4, 8 and 16 seconds, each with its jitter. The fifth refusal
        // then sets the delay to 32.
        for (int i = 1; i <= 4; ++i) { // backoff now at 32 s
            QTRY_COMPARE(rig.link->state(), LinkState::retrying);
            rig.clock.advance(rig.link->retryDelaySeconds().value_or(0) * 1000 + rig.lastJitter);
        }
        QTRY_COMPARE(rig.link->retryDelaySeconds(), 32);
        hub.setRefuse(false);
        const qint64 before = rig.clock.nowMs();
        rig.wake.resume();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QCOMPARE(rig.clock.nowMs(), before); // no backoff waited out
        QVERIFY(log.contains(u"restarting link: system resumed"_s));

        // A live link restarts too: after sleep its socket may be dead without knowing it.
        rig.wake.comeOnline();
        // Only completed handshakes count as connections, so the five refusals are not in this
        // number.
        QTRY_COMPARE(hub.connections(), 2);
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        QTRY_COMPARE(hub.closeCodeOf(0), 1000);
        QCOMPARE(hub.openConnections(), 1);

        // A stopped link was stopped on purpose, so neither wake signal may bring it back.
        QCoro::waitFor(rig.link->stop());
        rig.wake.resume();
        rig.wake.comeOnline();
        QTest::qWait(50);
        QCOMPARE(rig.link->state(), LinkState::offline);
        // Five refused handshakes, one after the resume and one after coming online. The signals
        // after the stop added none.
        QCOMPARE(hub.handshakes(), 7);
    }
    void hubReplaysWhatTheDeviceMissed()
    {
        Hub hub;
        QVERIFY(hub.listen());
        // Registered with the token the rig stores, so the hub recognises the link as this device.
        const Hub::Device device = hub.addDevice(u"Desk"_s, Hub::defaultOwner, kToken);
        Rig rig(hub.baseUrl());
        rig.link->start();
        QTRY_COMPARE(rig.link->state(), LinkState::live);
        hub.ring(device.id, {{u"title"_s, u"one"_s}});
        hub.ring(device.id, {{u"title"_s, u"two"_s}});
        QTRY_COMPARE(rig.events.size(), 2);
        QCOMPARE(rig.link->cursor(), 2);
        rig.link->sendAck(rig.events[0].id(), u"rang"_s);
        QTRY_COMPARE(hub.receipts(device.id).size(), 1);

        // The rings below are made while no connection exists, so they can reach the device only
        // as replays.
        QCoro::waitFor(rig.link->stop());
        for (int i = 3; i <= 5; ++i)
            hub.ring(device.id, {{u"title"_s, u"missed %1"_s.arg(i)}});
        // restart() also starts a link that was stopped. Its cursor is at 2, so the hub has to
        // send rings 3 to 5.
        QCoro::waitFor(rig.link->restart());
        QTRY_COMPARE(rig.events.size(), 5);
        for (int i = 2; i < 5; ++i) {
            // The list counts from 0 and the hub from 1, so events[2] is ring 3.
            QCOMPARE(rig.events[i].seq(), i + 1);
            QVERIFY(rig.events[i].replay());
        }
        QCOMPARE(rig.link->cursor(), 5);

        // A revoked device is told so, and keeps trying in case it is restored.
        hub.revokeDevice(device.id);
        QTRY_COMPARE(rig.link->state(), LinkState::retrying);
        rig.clock.advance(2'000 + rig.lastJitter);
        // The refusal belongs to the attempt made after the first back-off, so the text is awaited
        // here and not right after the connection was lost.
        QTRY_COMPARE(rig.link->error(), kRevoked);
        QCOMPARE(rig.link->state(), LinkState::retrying);
    }

    void syncChimesStoresWhatTheServerSent()
    {
        Hub hub;
        QVERIFY(hub.listen());
        // The spaces around the name must be gone by the time it is in the store.
        hub.addDevice(u"  Front desk  "_s, Hub::defaultOwner, kToken);
        hub.defineChime({{u"slug"_s, u"door"_s}, {u"name"_s, u"Door"_s}, {u"version"_s, 3}});
        Rig rig(hub.baseUrl());
        // Works on a link that was never started: the sync is a request of its own and needs no
        // live connection.
        QCoro::waitFor(rig.link->syncChimes());
        QCOMPARE(rig.store.chimes().size(), 1);
        QCOMPARE(rig.store.chime(u"door"_s)->version(), 3);
        QCOMPARE(rig.store.deviceName(), u"Front desk"_s);
        // One notification for the whole sync, although chimes and device name were both stored.
        QCOMPARE(rig.notifications, 1);

        // A failure reaches the caller; nothing is stored and nobody is told.
        hub.scriptReply(u"/v1/device/sync"_s, 500, R"({"message":"Sync broke."})");
        // A second chime makes the failure visible: had anything been stored, the count would be
        // 2.
        hub.defineChime({{u"slug"_s, u"bell"_s}, {u"name"_s, u"Bell"_s}, {u"version"_s, 1}});
        // Captures the outcome of the task, so the exception can be examined instead of ending the
        // test.
        const auto failed = test::settle(rig.link->syncChimes());
        QVERIFY(failed.threw<ApiException>());
        QCOMPARE(failed.errorMessage(), u"Sync broke."_s);
        QCOMPARE(rig.store.chimes().size(), 1);
        QCOMPARE(rig.notifications, 1);

        // Without a token nothing is asked.
        const qsizetype requests = hub.requests().size();
        QCoro::waitFor(rig.store.clearPairing());
        QCoro::waitFor(rig.link->syncChimes());
        QCOMPARE(hub.requests().size(), requests);
    }

    // The sync gives up after 15 s; the link closes its client at once, right where the time-out
    // ended the request. The hub answering later changes nothing.
    void slowSyncFailsWithTheTimeOut()
    {
        Hub hub;
        QVERIFY(hub.listen());
        hub.addDevice(u"Desk"_s, Hub::defaultOwner, kToken);
        hub.defineChime({{u"slug"_s, u"door"_s}, {u"name"_s, u"Door"_s}, {u"version"_s, 3}});
        hub.setHoldReplies(true);
        QSignalSpy held(&hub, &Hub::replyHeld);
        Rig rig(hub.baseUrl());
        QCoro::Task<void> sync = rig.link->syncChimes();
        // The request must have reached the hub before time moves, so that what expires is the
        // wait for its answer.
        QVERIFY(held.wait(5000));
        rig.clock.advance(ApiClient::kTimeoutMs);
        // Ready straight after the advance, with no event loop turn between: the time-out ends the
        // task by itself and waits for nothing from the network.
        QVERIFY(sync.isReady());
        const auto failed = test::settle(std::move(sync));
        QVERIFY(failed.threw<ApiTimeoutError>());
        QCOMPARE(failed.errorMessage(), u"The server did not answer within 15 seconds."_s);
        // The late answer carries a valid chime, so a client still listening would store it and
        // notify.
        hub.releaseHeldReplies();
        QTest::qWait(20);
        QVERIFY(rig.store.chimes().isEmpty());
        QCOMPARE(rig.notifications, 0);
    }
};

// The guiless main gives the tests an event loop without needing a display. The moc include has to
// follow because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
