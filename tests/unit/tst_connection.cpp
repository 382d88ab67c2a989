/*
 * Mostly data-driven checks that compare whole strings: form-encoded tokens, socket addresses,
 * outgoing JSON frames and the messages shown for link failures. The encoding is checked on its
 * own first and then inside the address, where the token travels in the query. The last cases
 * drive the event stream, whose deliveries wait until events are processed, and cover listeners
 * that leave early as well as streams destroyed before their subscription.
 */
#include "probes.h"

#include "core/event_stream.h"
#include "core/form_encoding.h"
#include "link/hub_protocol.h"
#include "link/obrin_connection.h"

#include <QCoreApplication>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

// The link's wire format, error texts and event delivery; the socket behaviour is tested against
// a server in the integration test of the same name.
class TestConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formEncodesTheToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("encoded");
        // A space becomes a plus, so a real plus has to become %2B or the two would read alike at
        // the other end.
        QTest::newRow("space plus slash") << u"a b+c/d"_s << u"a+b%2Bc%2Fd"_s;
        QTest::newRow("unreserved kept") << u"AZaz09-._~"_s << u"AZaz09-._~"_s;
        QTest::newRow("reserved and percent") << u"*=&?%#"_s << u"%2A%3D%26%3F%25%23"_s;
        // One escape for each UTF-8 byte: é is C3 A9 and € is E2 82 AC, so two characters give
        // five escapes.
        QTest::newRow("utf-8 upper hex") << u"é€"_s << u"%C3%A9%E2%82%AC"_s;
        // QCOMPARE takes a null and an empty QString as equal, so this row checks only that
        // nothing is produced.
        QTest::newRow("empty") << QString() << QString();
    }
    void formEncodesTheToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, encoded);
        QCOMPARE(formEncode(token), encoded);
    }

    void buildsTheSocketAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QString>("address");
        // All rows use the token "t 1/", which is why each address carries t+1%2F.
        QTest::newRow("http") << u"http://127.0.0.1:8080"_s << qint64(0)
                              << u"ws://127.0.0.1:8080/v1/device/ws?token=t+1%2F&since=0"_s;
        QTest::newRow("https with path")
            << u"https://hub.example/api"_s << qint64(42)
            << u"wss://hub.example/api/v1/device/ws?token=t+1%2F&since=42"_s;
        // The scheme is matched with regard to case, so HTTPS is not recognised and the base goes
        // through as given.
        QTest::newRow("upper-case scheme unchanged")
            << u"HTTPS://hub.example"_s << qint64(7)
            << u"HTTPS://hub.example/v1/device/ws?token=t+1%2F&since=7"_s;
        QTest::newRow("ws unchanged")
            << u"ws://h"_s << qint64(1) << u"ws://h/v1/device/ws?token=t+1%2F&since=1"_s;
        // Swapping just the leading "http" for "ws" is what turns https into wss, as the s is left
        // standing. The same rule makes wsx out of httpx.
        QTest::newRow("only the first four characters")
            << u"httpx://h"_s << qint64(0) << u"wsx://h/v1/device/ws?token=t+1%2F&since=0"_s;
        // This is 2^53 + 1, which a double cannot hold; a cursor passed through one would come out
        // ending in 992.
        QTest::newRow("large cursor")
            << u"http://h"_s << qint64(9007199254740993)
            << u"ws://h/v1/device/ws?token=t+1%2F&since=9007199254740993"_s;
    }
    void buildsTheSocketAddress()
    {
        QFETCH(QString, base);
        QFETCH(qint64, cursor);
        QFETCH(QString, address);
        QCOMPARE(hubSocketAddress(base, u"t 1/"_s, cursor), address);
    }

    void urlKeepsTheEncodedQuery()
    {
        const QUrl url = hubSocketUrl(u"https://h:9"_s, u"a b+c/é"_s, 3);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), u"wss"_s);
        // Parsing must leave the escapes alone. Encoding them again would make %252B of %2B, and
        // decoding them would leave a bare plus, which reads as a space in form encoding.
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 u"wss://h:9/v1/device/ws?token=a+b%2Bc%2F%C3%A9&since=3"_s);
    }

    void writesFramesCompactInKeyOrder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("outcome");
        // An empty optional leaves its key out of the frame altogether; no null is written for it.
        QTest::addColumn<std::optional<qint64>>("at");
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<QString>("frame");
        QTest::newRow("rang") << u"a1"_s << u"rang"_s << std::optional<qint64>()
                              << std::optional<QString>()
                              << QStringLiteral(R"({"t":"ack","id":"a1","outcome":"rang"})");
        // The reason comes before the time in the text although it is passed after it. The order
        // is part of what is tested: a QJsonObject would sort its keys and put "at" first.
        QTest::newRow("reason before at")
            << u"a2"_s << u"silent"_s << std::optional<qint64>(1700000000123)
            << std::optional<QString>(u"expired"_s)
            << QStringLiteral(
                   R"({"t":"ack","id":"a2","outcome":"silent","reason":"expired","at":1700000000123})");
        QTest::newRow("acknowledged with time")
            << u"a3"_s << u"acknowledged"_s << std::optional<qint64>(5) << std::optional<QString>()
            << QStringLiteral(R"({"t":"ack","id":"a3","outcome":"acknowledged","at":5})");
        // The quote, the backslash and the line feed in the id must come out as JSON escapes. The
        // time of -1 shows that a set value is written even when negative.
        QTest::newRow("escaped id")
            << u"q\"\\\n"_s << u"dismissed"_s << std::optional<qint64>(-1)
            << std::optional<QString>()
            << QStringLiteral(
                   "{\"t\":\"ack\",\"id\":\"q\\\"\\\\\\n\",\"outcome\":\"dismissed\",\"at\":-1}");
    }
    void writesFramesCompactInKeyOrder()
    {
        QFETCH(QString, id);
        QFETCH(QString, outcome);
        QFETCH(std::optional<qint64>, at);
        QFETCH(std::optional<QString>, reason);
        QFETCH(QString, frame);
        QCOMPARE(receiptFrame(id, outcome, at, reason), frame);
        QCOMPARE(pingFrame(), QStringLiteral(R"({"t":"ping"})"));
    }

    void friendlyTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString unreachable =
            u"Cannot reach the server. Check the address and your network."_s;
        const QString revoked = u"This device has been revoked. Pair it again."_s;
        const QString base = QString(120, u'x');
        QTest::newRow("socket") << int(LinkFailure::Kind::socket) << u"Connection refused"_s
                                << unreachable;
        // The socket kind settles the message before the text is searched for a status code.
        QTest::newRow("socket wins over 401")
            << int(LinkFailure::Kind::socket) << u"401"_s << unreachable;
        // Here the kind says nothing, and the wording of the text alone leads to the unreachable
        // message.
        QTest::newRow("host lookup text")
            << int(LinkFailure::Kind::other) << u"Failed host lookup: 'x'"_s << unreachable;
        QTest::newRow("401") << int(LinkFailure::Kind::other)
                             << u"Unhandled http status code: 401 (Unauthorized)."_s << revoked;
        // A status code in the text goes before the timeout kind, so the user is told to pair
        // again and not merely that time ran out.
        QTest::newRow("403 beats timeout")
            << int(LinkFailure::Kind::timeout) << u"403"_s << revoked;
        QTest::newRow("timeout") << int(LinkFailure::Kind::timeout) << u"whatever"_s
                                 << u"Connection timed out."_s;
        QTest::newRow("120 kept") << int(LinkFailure::Kind::other) << base << base;
        // Up to 120 characters are shown whole. With 121 the first 120 are kept and an ellipsis
        // replaces the rest, here the single y.
        QTest::newRow("121 cut") << int(LinkFailure::Kind::other) << base + u'y'
                                 << base + QChar(0x2026);
    }
    void friendlyTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(test::ObrinConnectionProbe::friendly({LinkFailure::Kind(kind), text}), shown);
    }

    void stateNames()
    {
        QCOMPARE(linkStateName(LinkState::offline), u"offline"_s);
        QCOMPARE(linkStateName(LinkState::connecting), u"connecting"_s);
        QCOMPARE(linkStateName(LinkState::live), u"live"_s);
        QCOMPARE(linkStateName(LinkState::retrying), u"retrying"_s);
    }

    void streamDeliversLaterInOrder()
    {
        EventStream<int> stream;
        stream.add(0); // nobody listens: lost
        QList<int> first;
        QList<int> second;
        auto a = stream.listen([&](const int &v) { first.append(v); });
        auto b = stream.listen([&](const int &v) { second.append(v); });
        stream.add(1);
        stream.add(2);
        QVERIFY(first.isEmpty()); // never inside add()
        QCoreApplication::processEvents();
        QCOMPARE(first, (QList<int>{1, 2}));
        QCOMPARE(second, (QList<int>{1, 2}));

        stream.add(3);
        b.cancel(); // cancelled before delivery: nothing more
        // A delivery of the 3 to this listener would show up as 103 in the first list.
        auto late = stream.listen([&](const int &v) { first.append(100 + v); }); // after the add
        QCoreApplication::processEvents();
        QCOMPARE(first, (QList<int>{1, 2, 3}));
        QCOMPARE(second, (QList<int>{1, 2}));
    }

    void streamSurvivesItsListenersAndViceVersa()
    {
        QList<int> got;
        // Declared outside the block so that the subscription outlives its stream.
        StreamSubscription kept;
        {
            EventStream<int> stream;
            kept = stream.listen([&](const int &v) { got.append(v); });
            stream.add(1);
        } // destroyed with a delivery pending
        QCoreApplication::processEvents();
        QVERIFY(got.isEmpty());
        kept.cancel(); // after the stream is gone: harmless

        EventStream<int> stream;
        // Declared before listen() so that the callback can refer to it. It is assigned by the
        // time the callback runs, because add() only queues the delivery.
        StreamSubscription self;
        self = stream.listen([&](const int &v) {
            got.append(v);
            self.cancel(); // a listener may cancel itself
        });
        // Both values are queued before events are processed, yet cancelling during the 7 also
        // stops the 8 that is already waiting.
        stream.add(7);
        stream.add(8);
        QCoreApplication::processEvents();
        QCOMPARE(got, (QList<int>{7}));
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
