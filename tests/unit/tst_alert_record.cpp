/*
 * Checks how an AlertRecord is made from a ring event, written to JSON, read back, copied and
 * reduced to a single state. Data runs from an event or a JSON object into a record and out again
 * through toJson or toJsonText, and the usual check is equality with a record built by hand. Where
 * a slot has a matching _data slot, Qt Test runs it once per row. The slots share no state, so
 * each can run alone.
 */
#include "fake_clock.h"
#include "json_text.h"

#include "core/shown_text.h"
#include "models/alert_record.h"
#include "models/ring_event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

QJsonObject parse(const QByteArray &text)
{
    return test::parseObject(text);
}

AlertRecord record(bool requiresAck, std::optional<qint64> ackMs, std::optional<qint64> dismissMs)
{
    return AlertRecord(u"a1"_qs, u"door"_qs, u"Door"_qs, QString(), 1'700'000'000'000, u"rang"_qs,
                       false, requiresAck, ackMs, dismissMs);
}

} // namespace

class TestAlertRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The whole history is rewritten on each ring: a record keeps at most kKeptTextChars of each
    // text, and a cut never leaves half of a surrogate pair.
    void fromEventCutsHugeTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("kept");
        // Two units short of the limit, so the suffix decides what happens at the cut. With "ab"
        // the text is exactly kKeptTextChars long and stays whole. With "abc" it is one over, and
        // an ellipsis replaces "bc", which brings it back to the limit.
        const QString x(kKeptTextChars - 2, u'x');
        const QString pair = QString::fromUcs4(U"\U0001F514");
        QTest::newRow("fits") << x + u"ab"_s << x + u"ab"_s;
        QTest::newRow("one over") << x + u"abc"_s << x + u"a"_s + QChar(0x2026);
        // The pair takes two units, so this text is also one over. Leaving room for the ellipsis
        // would cut between the halves, so the whole pair goes and the result ends one unit below
        // the limit.
        QTest::newRow("pair at the cut") << x + pair + u"c"_s << x + QChar(0x2026);
    }
    void fromEventCutsHugeTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, kept);
        QJsonObject frame{
            {u"t"_s, u"ring"_s}, {u"id"_s, u"a"_s}, {u"title"_s, title}, {u"body"_s, title}};
        const AlertRecord made = AlertRecord::from(
            *RingEvent::tryParse(frame, Clock::instance().nowUs()), u"rang"_s, false);
        QCOMPARE(made.title(), kept);
        QCOMPARE(made.body(), kept);
    }

    void fromEvent()
    {
        test::FakeClock clock;
        const auto event = RingEvent::tryParse(
            parse(R"({"t":"ring","id":"a1","chime":"door","title":"Door","vars":{"x":"y"},
                      "at":1700000000123,"replay":true})"),
            Clock::instance().nowUs());
        const AlertRecord made = AlertRecord::from(*event, u"silent"_qs, true);
        // The frame has no body, so it comes out empty, and "vars" leaves no trace in the record.
        // Outcome and requiresAck come from the arguments of from, while the time and the replay
        // flag come from the frame.
        QCOMPARE(made, AlertRecord(u"a1"_qs, u"door"_qs, u"Door"_qs, QString(), 1'700'000'000'123,
                                   u"silent"_qs, true, true));
        QCOMPARE(made.state(), AlertState::waiting);
    }

    void toJsonWritesAllTenKeysInOrder()
    {
        const AlertRecord plain(u"a\"1"_qs, u"door"_qs, u"Tür ⚠"_qs, u"b"_qs, 1'700'000'000'123,
                                u"rang"_qs, true, false, std::nullopt, 1'700'000'000'999);
        // QJsonObject sorts its keys, so the order can be checked only on the text.
        const QByteArray expected =
            "{\"id\":\"a\\\"1\",\"chime\":\"door\",\"title\":\"Tür ⚠\",\"body\":\"b\","
            "\"at\":1700000000123,\"outcome\":\"rang\",\"replay\":true,"
            "\"requiresAck\":false,\"acknowledgedAt\":null,\"dismissedAt\":1700000000999}";
        QCOMPARE(plain.toJsonText(), expected);
        const QJsonObject object = plain.toJson();
        QCOMPARE(object.size(), 10);
        // A missing key would read as undefined, for which isNull is false, so this shows that the
        // null was really written.
        QVERIFY(object.value(u"acknowledgedAt").isNull());
        QCOMPARE(object.value(u"at").toInteger(), 1'700'000'000'123);
        QCOMPARE(QJsonDocument::fromJson(plain.toJsonText()).object(), object);
    }

    void roundTrip_data()
    {
        QTest::addColumn<AlertRecord>("original");
        QTest::newRow("plain") << record(false, std::nullopt, std::nullopt);
        QTest::newRow("acknowledged and dismissed") << record(true, 1'700'000'000'001, 1);
        QTest::newRow("before the epoch")
            << AlertRecord(QString(), QString(), QString(), QString(), -86'400'000, u"x"_qs, true,
                           true, -1, std::nullopt);
        // The range reaches 100 million days of 86'400'000 ms to either side of the epoch, limits
        // included. The dismissal at 0 must come back as a set time, not as unset.
        QTest::newRow("edges of the date range")
            << AlertRecord(u"e"_qs, u"c"_qs, u"t"_qs, u"b"_qs, 8'640'000'000'000'000,
                           u"suppressed"_qs, false, true, -8'640'000'000'000'000, 0);
    }

    void roundTrip()
    {
        QFETCH(AlertRecord, original);
        QCOMPARE(AlertRecord::fromJson(original.toJson()), original);
        QCOMPARE(AlertRecord::fromJson(QJsonDocument::fromJson(original.toJsonText()).object()),
                 original);
    }

    void fromJsonDefaults()
    {
        const AlertRecord empty = AlertRecord::fromJson(QJsonObject());
        QCOMPARE(empty, AlertRecord(QString(), QString(), QString(), QString(), 0, u"rang"_qs,
                                    false, false));
        QCOMPARE(empty.state(), AlertState::none);
        // Null counts as absent for all ten keys, and an unknown key is ignored.
        QCOMPARE(AlertRecord::fromJson(parse(
                     R"({"id":null,"chime":null,"title":null,"body":null,"at":null,"outcome":null,
                         "replay":null,"requiresAck":null,"acknowledgedAt":null,"dismissedAt":null,
                         "unknown":[{"deep":[1]}]})")),
                 empty);
        // Fractions are cut toward zero: -3.9 gives -3, where rounding down would give -4. The 0.5
        // becomes a set time of 0, not an unset one.
        const AlertRecord truncated =
            AlertRecord::fromJson(parse(R"({"at":12.9,"acknowledgedAt":-3.9,"dismissedAt":0.5})"));
        QCOMPARE(truncated.atMs(), 12);
        QCOMPARE(truncated.acknowledgedAtMs(), -3);
        QCOMPARE(truncated.dismissedAtMs(), 0);
    }

    void undecodable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Null is in neither list, because it is accepted as the default. The two loops below add
        // 20 and 24 rows.
        const QList<std::pair<const char *, QJsonValue>> notText{
            {"number", 1}, {"bool", false}, {"list", QJsonArray()}, {"object", QJsonObject()}};
        // The last four values are numbers by type, so a type check alone would let them through.
        // 8.640000000000001e15 is one millisecond past the range.
        const QList<std::pair<const char *, QJsonValue>> notNumber{
            {"text", u"1700000000000"_qs},
            {"bool", true},
            {"list", QJsonArray{1}},
            {"object", QJsonObject()},
            {"NaN", QJsonValue(std::numeric_limits<double>::quiet_NaN())},
            {"past the date range", QJsonValue(8.640000000000001e15)},
            {"huge", QJsonValue(1e300)},
            {"hugely negative", QJsonValue(-1e300)}};
        for (const char *key : {"id", "chime", "title", "body", "outcome"})
            for (const auto &[name, value] : notText)
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
        for (const char *key : {"at", "acknowledgedAt", "dismissedAt"})
            for (const auto &[name, value] : notNumber)
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
    }

    void undecodable()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // This object is readable until the insert replaces one value, so the exception can come
        // only from that key.
        QJsonObject object = record(true, 1, 2).toJson();
        object.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(AlertRecordFormatError, AlertRecord::fromJson(object));
    }

    // A stored flag of another type reads as false instead of making the entry unreadable.
    void flagsAreTrueOnlyForTheLiteralTrue()
    {
        const QList<QJsonValue> notTrue{
            u"true"_qs, 1, QJsonArray{true}, QJsonObject(), QJsonValue(false), QJsonValue()};
        for (const char *key : {"replay", "requiresAck"}) {
            for (const QJsonValue &value : notTrue) {
                QJsonObject object = record(true, 1, 2).toJson();
                object.insert(QString::fromLatin1(key), value);
                const AlertRecord read = AlertRecord::fromJson(object);
                // The view compares characters; two plain const char pointers would compare
                // addresses.
                QVERIFY2(!(key == QByteArrayView("replay") ? read.replay() : read.requiresAck()),
                         key);
                QCOMPARE(read.id(), record(true, 1, 2).id());
            }
            QJsonObject object = record(false, 1, 2).toJson();
            object.insert(QString::fromLatin1(key), true);
            const AlertRecord read = AlertRecord::fromJson(object);
            QVERIFY(key == QByteArrayView("replay") ? read.replay() : read.requiresAck());
        }
    }

    void state_data()
    {
        QTest::addColumn<bool>("requiresAck");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<AlertState>("expected");
        // The rows fix a ranking: an acknowledged time wins, then requiresAck gives waiting, then
        // a dismissed time gives dismissed, and otherwise the state is none. Dismissing an alert
        // therefore does not end its wait for an acknowledgement.
        QTest::newRow("nothing") << false << false << false << AlertState::none;
        QTest::newRow("dismissed") << false << false << true << AlertState::dismissed;
        QTest::newRow("acknowledged outranks dismissed")
            << false << true << true << AlertState::acknowledged;
        QTest::newRow("waiting") << true << false << false << AlertState::waiting;
        QTest::newRow("still waiting once dismissed")
            << true << false << true << AlertState::waiting;
        QTest::newRow("acknowledged") << true << true << false << AlertState::acknowledged;
        QTest::newRow("acknowledged and dismissed")
            << true << true << true << AlertState::acknowledged;
    }

    void state()
    {
        QFETCH(bool, requiresAck);
        QFETCH(bool, acknowledged);
        QFETCH(bool, dismissed);
        QFETCH(AlertState, expected);
        const auto time = [](bool given) {
            return given ? std::optional<qint64>(7) : std::nullopt;
        };
        QCOMPARE(record(requiresAck, time(acknowledged), time(dismissed)).state(), expected);
    }

    void copyReplacesOnlyGivenTimes()
    {
        const AlertRecord acknowledged = record(true, 100, std::nullopt);
        // A nullopt argument means "keep what is there", so copyWith can set or replace a time but
        // passing nullopt does not clear one. Here 100 survives, and the next copy replaces it
        // with 300 while 200 stays.
        const AlertRecord dismissed = acknowledged.copyWith(std::nullopt, 200);
        QCOMPARE(dismissed.acknowledgedAtMs(), 100);
        QCOMPARE(dismissed.dismissedAtMs(), 200);
        QCOMPARE(dismissed.copyWith(300, std::nullopt), record(true, 300, 200));
        QCOMPARE(dismissed.copyWith(std::nullopt, std::nullopt), dismissed);
        QCOMPARE(acknowledged.dismissedAtMs(), std::nullopt); // the original is untouched
    }
};

// Starts a QCoreApplication, so no display is needed. The moc output follows because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAlertRecord)
#include "tst_alert_record.moc"
