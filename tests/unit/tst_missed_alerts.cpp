/*
 * Tests what the user is told about alerts that arrive past their time to live: they ring
 * silently, are gathered into a burst, and are posted 3 s after the last of them. One alert gets a
 * notice with its own texts, several get a single summary naming the newest. The first tests check
 * the text functions and MissedBurst directly; the others drive the whole path through
 * RingerFixture, whose clock moves only when a test advances it. There, init comes before the
 * first ring, and a failure of initialization is set before init.
 */
#include "ringer_fixture.h"

#include "alarm/missed_alerts.h"

#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;
using test::RingerFixture;

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

// The placeholders are paths into the object that texts() builds, so the two must change together:
// vars.where is the where member inside vars.
const char *kTemplates = R"({"notify": {"title": "{{title}}", "body": "{{vars.where}}"}})";

QJsonObject texts(const QString &title, const QString &where)
{
    return {{u"title"_s, title}, {u"vars"_s, QJsonObject{{u"where"_s, where}}}};
}

} // namespace

class TestMissedAlerts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ages are rounded down to one unit: minutes below an hour, hours below a day, then days. So
    // 59:59 is still 59 min, 23:59 is 23h, and 49 h is 2d with the odd hour dropped. A negative
    // age, from an alert dated ahead of the clock, counts as zero.
    void lateness_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("fresh") << qint64(0) << u"0 min late"_s;
        QTest::newRow("5 min") << 5 * kMinute << u"5 min late"_s;
        QTest::newRow("59:59") << 60 * kMinute - 1000 << u"59 min late"_s;
        QTest::newRow("60 min") << 60 * kMinute << u"1h late"_s;
        QTest::newRow("23:59") << 24 * kHour - kMinute << u"23h late"_s;
        QTest::newRow("24 h") << 24 * kHour << u"1d late"_s;
        QTest::newRow("49 h") << 49 * kHour << u"2d late"_s;
        QTest::newRow("from the future") << -5 * kMinute << u"0 min late"_s;
    }
    void lateness()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QString, text);
        QCOMPARE(_describeAge(ageMs), text);
    }

    void summaryTexts()
    {
        // The newest title is trimmed before it is put into the sentence. The blank title further
        // down trims to nothing and is replaced by "Missed alert".
        const MissedSummary summary = missedSummary(3, 2 * kHour, u"  Door open \n"_s);
        QCOMPARE(summary.title, u"3 alerts arrived while this device was off"_s);
        QCOMPARE(summary.body,
                 u"Newest: Door open \u00B7 2h late. \u00B7 All of them are in the app."_s);
        QCOMPARE(missedSummary(2, 0, u"   "_s).body,
                 u"Newest: Missed alert \u00B7 0 min late. \u00B7 All of them are in the app."_s);
    }

    void singleNotice_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("noticeTitle");
        QTest::addColumn<QString>("noticeBody");
        QTest::newRow("with texts")
            << u"Door open"_s << u"Back door"_s << u"Door open"_s
            << u"Back door \u00B7 Arrived 5 min late, while this device was offline."_s;
        // Without a title the notice falls back to "Missed alert"; without a body the separating
        // dot is left out too, so the lateness sentence stands alone.
        QTest::newRow("empty texts") << QString() << QString() << u"Missed alert"_s
                                     << u"Arrived 5 min late, while this device was offline."_s;
    }
    void singleNotice()
    {
        QFETCH(QString, title);
        QFETCH(QString, where);
        QFETCH(QString, noticeTitle);
        QFETCH(QString, noticeBody);
        RingerFixture f;
        f.init();
        // Five minutes late when the notice goes out, 3 s after the ring.
        const RingEvent event = f.staleEvent(u"m1"_s, 5 * kMinute - 3000, texts(title, where));
        // The event is 297,000 ms old at this point, which would read as 4 min late. The expected
        // 5 min holds only if the age is worked out when the notice is posted.
        QCOMPARE(f.ring(event, RingerFixture::chime(kTemplates)), RingOutcome::silent);

        // Stops 1 ms short of the delay and then takes the last one, so a notice that is early or
        // late by a millisecond fails.
        f.clock.advance(2999);
        QVERIFY(f.notifications.shown.isEmpty());
        f.clock.advance(1);
        QCOMPARE(f.notifications.shown.size(), 1);
        const auto notice = f.notifications.shown.first();
        QCOMPARE(notice.id, notificationIdFor(u"m1"_s)); // the alert's own notification id
        QCOMPARE(notice.title, noticeTitle);
        QCOMPARE(notice.body, noticeBody);
        QCOMPARE(notice.payload, std::optional(u"m1"_s));
        QVERIFY(!notice.attributes);
        QVERIFY(!f.ringer->active());
        QVERIFY(f.audio.plays.isEmpty());
    }

    void burstGetsOneSummary()
    {
        RingerFixture f;
        f.init();
        const ChimeSpec spec = RingerFixture::chime(kTemplates);
        // Arrival order is not age order: the second ring is the newest alert.
        f.ring(f.staleEvent(u"a"_s, 3 * kHour, texts(u"Window"_s, {})), spec);
        f.clock.advance(1000);
        // This alert is 1 s short of two hours old when it rings, and the flush comes 4 s later,
        // at 2 h and 3 s. The summary must therefore say 2h; an age taken at the ring would give
        // 1h.
        f.ring(f.staleEvent(u"b"_s, 2 * kHour - 1000, texts(u"Door open"_s, {})), spec);
        f.clock.advance(1000);
        f.ring(f.staleEvent(u"c"_s, 4 * kHour, texts(u"Garage"_s, {})), spec);

        // Counting from the first ring, this reaches 4999 ms. A delay that was not restarted by
        // later rings would have run out at 3000 ms.
        f.clock.advance(2999); // the burst is flushed 3 s after its last ring
        QVERIFY(f.notifications.shown.isEmpty());
        f.clock.advance(1);
        QCOMPARE(f.notifications.shown.size(), 1);
        const auto notice = f.notifications.shown.first();
        QCOMPARE(notice.id, 1002);
        QCOMPARE(notice.title, u"3 alerts arrived while this device was off"_s);
        QCOMPARE(notice.body,
                 u"Newest: Door open \u00B7 2h late. \u00B7 All of them are in the app."_s);
        // The single notice carries its event id as payload; the summary, which covers three
        // alerts, carries none.
        QVERIFY(!notice.payload);

        // A stale ring after the flush starts a burst of its own.
        f.clock.advance(2000);
        f.ring(f.staleEvent(u"d"_s, 10 * kMinute, texts(u"Late one"_s, {})), spec);
        f.clock.advance(3000);
        QCOMPARE(f.notifications.shown.size(), 2);
        // The alert's own title shows that the count began again at one; left over from the first
        // burst, it would have produced another summary.
        QCOMPARE(f.notifications.shown.last().title, u"Late one"_s);
        // Grouping affects only the notification: all four stale alerts are still in the store.
        QCOMPARE(f.store.recentAlerts().size(), 4);
    }

    void equalTimesFavourTheLastAdded()
    {
        MissedBurst burst;
        // An alert replaces the newest one when its time is equal or later, so the second wins the
        // tie at 500 and the third, at 499, only adds to the count.
        burst.add(MissedAlert(u"1"_s, u"first"_s, {}, 500));
        burst.add(MissedAlert(u"2"_s, u"second"_s, {}, 500));
        burst.add(MissedAlert(u"3"_s, u"older"_s, {}, 499));
        const MissedBurst::Taken taken = burst.take();
        QCOMPARE(taken.count, 3);
        QCOMPARE(taken.newest->title(), u"second"_s);
        // Taking the burst also empties it, so the next alert starts from nothing.
        QCOMPARE(burst.count(), 0);
        QVERIFY(!burst.newest());
    }

    void withoutNotificationsTheBurstIsStillFlushed()
    {
        RingerFixture f;
        f.notifications.failInitialize = u"no daemon"_s;
        f.init();
        // Drops whatever init logged, so the comparison below sees only what the ring and the
        // flush write.
        f.log.clear();
        f.ring(f.staleEvent(u"a"_s, 2 * kMinute), RingerFixture::chime("{}"));
        f.clock.advance(3000);
        // The timer has run and none was started again. After the failed initialize no show is
        // attempted, and the flush logs nothing.
        QCOMPARE(f.clock.pendingTimers(), 0);
        QCOMPARE(f.notifications.calls, QStringList{u"initialize"_s});
        QCOMPARE(f.log.lines(), QStringList{u"event a is past its 60s ttl; posting it silently"_s});
    }

    void postingFailuresAreLogged()
    {
        RingerFixture f;
        f.init();
        f.notifications.failShow = u"daemon gone"_s;
        // One ring ends in a single notice and the next two in a summary, so both failure messages
        // are reached. The second also shows that a failed post does not stop later bursts.
        f.ring(f.staleEvent(u"a"_s, 2 * kMinute), RingerFixture::chime("{}"));
        f.clock.advance(3000);
        f.ring(f.staleEvent(u"b"_s, 2 * kMinute), RingerFixture::chime("{}"));
        f.ring(f.staleEvent(u"c"_s, 2 * kMinute), RingerFixture::chime("{}"));
        f.clock.advance(3000);
        QCOMPARE(f.log.startingWith(u"could not"_s),
                 (QStringList{u"could not post the missed alert: daemon gone"_s,
                              u"could not post the missed summary: daemon gone"_s}));
    }
};

QTEST_GUILESS_MAIN(TestMissedAlerts)
#include "tst_missed_alerts.moc"
