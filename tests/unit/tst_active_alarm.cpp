#include "fake_clock.h"

#include "models/active_alarm.h"

#include <QJsonDocument>
#include <QTest>

using namespace tallowin;

namespace {

RingEvent ring(const QByteArray &json)
{
    const auto event =
        RingEvent::tryParse(QJsonDocument::fromJson(json).object(), Clock::instance().nowUs());
    if (!event)
        qFatal("test frame did not parse");
    return *event;
}

ChimeSpec chime(const QByteArray &json)
{
    return ChimeSpec::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

class TestActiveAlarm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notificationIdIsAFixedStableHash()
    {
        // FNV-1a, 32 bits, over the UTF-8 bytes of "alert-1": start from the offset basis
        // 0x811C9DC5; for each byte, xor it in, then multiply by the prime 0x01000193 modulo 2^32:
        //   'a' -> 0xE40C292C (the published FNV-1a value of "a"), 'l' -> 0x3F24EFC0,
        //   'e' -> 0x0C2540BF, 'r' -> 0xEBA502B7, 't' -> 0xB7C358F9, '-' -> 0x1C84D5BC,
        //   '1' -> 0x721C2CF7. The low 31 bits: 0x721C2CF7 = 1914449143.
        // A constant here, rather than two calls compared, proves the id is not seeded per run.
        QCOMPARE(notificationIdFor(u"alert-1"_qs), 1914449143);
        // No bytes: the offset basis itself, top bit dropped: 0x011C9DC5.
        QCOMPARE(notificationIdFor(QString()), 0x011C9DC5);
        // Non-ASCII text hashes its UTF-8 bytes (C3 A9 for "é"), not its UTF-16 code units.
        quint32 h = 0x811C9DC5u;
        for (const quint8 byte : {quint8(0xC3), quint8(0xA9)}) {
            h ^= byte;
            h *= 0x01000193u;
        }
        QCOMPARE(notificationIdFor(u"é"_qs), int(h & 0x7FFFFFFFu));
    }

    void notificationIdsAreNonNegative31BitValues()
    {
        QSet<int> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString id = u"alert-%1-ünï"_qs.arg(i);
            const int value = notificationIdFor(id);
            QVERIFY(value >= 0);
            QCOMPARE(value, notificationIdFor(id));
            seen.insert(value);
        }
        QVERIFY(seen.size() > 1990); // a hash, not a constant
        QVERIFY(notificationIdFor(QString(100000, u'x')) >= 0);
        QVERIFY(notificationIdFor(u"alert-1"_qs) != kListeningStoppedId);
    }

    void channels()
    {
        const ChimeSpec critical = chime(R"({"priority":"critical"})");
        QCOMPARE(channelFor(critical), u"tallowin_critical");
        QCOMPARE(channelName(channelFor(critical)), u"Critical alerts");
        QCOMPARE(channelFor(ChimeSpec::defaultChime()), u"tallowin_alerts");
        QCOMPARE(channelName(channelFor(ChimeSpec::defaultChime())), u"Alerts");
        QCOMPARE(channelFor(chime(R"({"priority":"Critical"})")), u"tallowin_alerts");
        QCOMPARE(channelName(kLinkLostChannel), u"Listening stopped");
        QCOMPARE(channelName(u"anything else"_qs), u"Critical alerts");
    }

    void notificationTexts_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("spec");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        QTest::newRow("default chime")
            << QByteArray(R"({"t":"ring","id":"a","chime":"door","title":"Door","body":"B2"})")
            << QByteArray("{}") << u"Door"_qs << u"B2"_qs << u"Door"_qs << u"B2"_qs;
        QTest::newRow("nothing to render")
            << QByteArray(R"({"t":"ring","id":"a","chime":"door"})") << QByteArray("{}")
            << u"Tallowin"_qs << u"door"_qs << u"door"_qs << QString();
        QTest::newRow("templates with vars")
            << QByteArray(R"({"t":"ring","id":"a","chime":"door","vars":{"room":"B2"}})")
            << QByteArray(R"({"visual":{"text":"Room {{vars.room}}"},
                              "notify":{"title":"{{vars.room}}!","body":"  {{vars.gone}} "}})")
            << u"B2!"_qs << u"door"_qs << u"Room B2"_qs << QString();
    }

    void notificationTexts()
    {
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, spec);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        test::FakeClock clock;
        const RingEvent e = ring(event);
        const ChimeSpec s = chime(spec);
        QCOMPARE(titleFor(e, s), title);
        QCOMPARE(bodyFor(e, s), body);
        const ActiveAlarm alarm(e, s, clock.nowMs());
        QCOMPARE(alarm.headline(), headline);
        QCOMPARE(alarm.detail(), detail);
        QCOMPARE(alarm.startedAtMs(), clock.nowMs());
    }
};

QTEST_GUILESS_MAIN(TestActiveAlarm)
#include "tst_active_alarm.moc"
