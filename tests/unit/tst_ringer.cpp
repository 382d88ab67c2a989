#include "ringer_fixture.h"

#include "platform/notification_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;
using test::RingerFixture;

// These enums travel through QTest's data tables as meta-types. The macro specialises a Qt
// template, so it has to stand at global scope, outside any namespace, with the enum names fully
// qualified.
Q_DECLARE_METATYPE(tallowin::RingOutcome)
Q_DECLARE_METATYPE(tallowin::NotificationFate)

namespace {

// An alarm with this chime gets no ring timer and lasts until it is stopped or replaced, so tests
// can advance the clock without ending it.
const char *kAckChime = R"({"notify": {"requireAck": true}})";
// Persistent together with requireAck is the combination for which fateOnStop() gives release:
// when the alarm ends without the user, its notification is replaced by a kept copy.
const char *kKeptChime = R"({"notify": {"requireAck": true, "persistent": true}})";
using FakeShown = test::FakeNotifications::Shown;

} // namespace

// QTest runs the private slots and pairs each table with its test by name, decision_data() with
// decision(), so both must be renamed together. The class has no fields, so tests share nothing
// through it.
class TestRinger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the order of the checks. Staleness comes before the mute, so an event that is
    // both ends as silent with the stale line, not the muted one. Critical priority gets through a
    // mute but does not rescue a stale event; only ringWhenStale does that.
    void decision_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<RingOutcome>("outcome");
        QTest::addColumn<QString>("logLine");
        const QString staleLine = u"event a1 is past its 60s ttl; posting it silently"_s;
        const QString mutedLine = u"dropping a1: device muted"_s;
        QTest::newRow("fresh") << false << false << QByteArray("{}") << RingOutcome::rang
                               << QString();
        QTest::newRow("stale") << true << false << QByteArray("{}") << RingOutcome::silent
                               << staleLine;
        QTest::newRow("stale, rings when stale")
            << true << false << QByteArray(R"({"ringWhenStale": true})") << RingOutcome::rang
            << QString();
        QTest::newRow("stale critical")
            << true << false << QByteArray(R"({"priority": "critical"})") << RingOutcome::silent
            << staleLine;
        QTest::newRow("muted") << false << true << QByteArray("{}") << RingOutcome::suppressed
                               << mutedLine;
        QTest::newRow("muted critical")
            << false << true << QByteArray(R"({"priority": "critical"})") << RingOutcome::rang
            << QString();
        QTest::newRow("stale and muted")
            << true << true << QByteArray("{}") << RingOutcome::silent << staleLine;
    }
    // Runs one row through a real ring and checks each visible effect: the active alarm,
    // notification, sound, pending timer, log and history.
    void decision()
    {
        QFETCH(bool, stale);
        QFETCH(bool, muted);
        QFETCH(QByteArray, chime);
        QFETCH(RingOutcome, outcome);
        QFETCH(QString, logLine);
        RingerFixture f;
        f.init();
        // The mute is an end time in the settings, here one minute ahead of the fixture's clock.
        // It must be saved before the ring, which decides by the stored settings.
        if (muted)
            f.saveSettings(f.store.settings().copyWith({}, {}, {}, {}, f.clock.nowMs() + 60'000));
        // An age of 61 s is one second past the 60 s ttl named in the expected log line.
        const RingEvent event = stale ? f.staleEvent(u"a1"_s, 61'000) : f.event(u"a1"_s);

        QCOMPARE(f.ring(event, RingerFixture::chime(chime.constData())), outcome);

        const bool rang = outcome == RingOutcome::rang;
        QCOMPARE(f.ringer->active().has_value(), rang);
        QCOMPARE(f.notifications.shown.size(), rang ? 1 : 0);
        QCOMPARE(f.audio.plays.size(), rang ? 1 : 0);
        // The condition groups as (rang || stale) ? 1 : 0. A stale event that rings has the ring
        // timer alone, a silent one has the flush alone, and a muted one leaves no timer, so the
        // count never reaches 2.
        QCOMPARE(f.clock.pendingTimers(), rang || stale ? 1 : 0); // ring timer, or missed flush
        // Only log lines that mention a1 are compared, and the whole line must match. An empty
        // logLine stands for no such line at all.
        QCOMPARE(f.log.lines().filter(u"a1"_s),
                 logLine.isEmpty() ? QStringList() : QStringList{logLine});
        // Every outcome leaves exactly one history record, including suppressed, where nothing was
        // shown or played.
        const QList<AlertRecord> history = f.store.recentAlerts();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().id(), u"a1"_s);
        QCOMPARE(history.first().outcome(), ringOutcomeName(outcome));
    }

    // Pins the call order of one ordinary ring. The fakes append to lists, so swapping two steps
    // fails here even if the end state is the same.
    void ringStepsInOrder()
    {
        RingerFixture f;
        f.init();
        QStringList told;
        // The listener reads active() at the moment it is told, so the list shows which alarm was
        // current at each notice; "-" means none was.
        f.ringer->addListener(f.ringer.get(), [&] {
            told << (f.ringer->active() ? f.ringer->active()->event().id() : u"-"_s);
        });
        const RingEvent event = f.event(u"a1"_s, {{u"title"_s, u"Door"_s}, {u"body"_s, u"Back"_s}});
        QCOMPARE(f.ring(event, RingerFixture::chime(R"({"notify": {"autoExpireSec": 30}})")),
                 RingOutcome::rang);

        // Starting an alarm tells listeners once, and active() already holds the new alarm by
        // then.
        QCOMPARE(told, QStringList{u"a1"_s});
        QCOMPARE(f.ringer->active()->startedAtMs(), f.clock.nowMs());
        const int id = notificationIdFor(u"a1"_s);
        QCOMPARE(f.notifications.calls, (QStringList{u"initialize"_s, u"show %1"_s.arg(id)}));
        const auto shown = f.notifications.shown.first();
        QCOMPARE(shown.title, u"Door"_s);
        QCOMPARE(shown.body, u"Back"_s);
        // The payload is the event id. When the notification is closed, this is what leads back to
        // the history record.
        QCOMPARE(shown.payload, std::optional(u"a1"_s));
        QVERIFY(shown.attributes);
        QCOMPARE(shown.attributes->channelId, u"tallowin_alerts"_s);
        QCOMPARE(shown.attributes->channelName, u"Alerts"_s);
        QVERIFY(!shown.attributes->critical);
        QCOMPARE(shown.attributes->autoExpireSec, 30);
        QVERIFY(shown.attributes->reportDismissal);
        QVERIFY(shown.attributes->withCard);
        QVERIFY(!shown.attributes->kept);
        // Nothing to acknowledge: no action.
        QVERIFY(shown.attributes->actions.isEmpty());
        // The releaseMode call belongs to init(); the other four belong to the ring. Old sound is
        // stopped, and context and volume are set, before play, so the chime starts with the right
        // settings.
        QCOMPARE(f.audio.calls, (QStringList{u"releaseMode 2"_s, u"stop"_s, u"context alarm"_s,
                                             u"volume 0.8"_s, u"play sounds/chime.wav 0.8"_s}));
        QCOMPARE(f.store.recentAlerts().first().outcome(), u"rang"_s);
    }

    // Critical priority selects a separate channel, and requireAck adds the Acknowledge button
    // that the ordinary ring above lacks. The need for acknowledgement is also written to history.
    void criticalNotification()
    {
        RingerFixture f;
        f.init();
        f.ring(f.event(u"c1"_s), RingerFixture::chime(R"({"priority": "critical",
            "notify": {"persistent": true, "requireAck": true},
            "visual": {"fullScreen": true}})"));
        const auto attributes = f.notifications.shown.first().attributes;
        QCOMPARE(attributes->channelId, u"tallowin_critical"_s);
        QCOMPARE(attributes->channelName, u"Critical alerts"_s);
        QVERIFY(attributes->critical);
        QVERIFY(attributes->fullScreen);
        QVERIFY(attributes->persistent && attributes->requireAck);
        QCOMPARE(attributes->actions,
                 (QList<NotificationAction>{{kAcknowledgeAction, u"Acknowledge"_s}}));
        QCOMPARE(f.store.recentAlerts().first().requiresAck(), true);
    }

    // The rows amount to an ordered rule. A positive expiry wins and becomes milliseconds;
    // otherwise a showing card that is not a kept copy gives 0; otherwise persistent with
    // requireAck gives 0; the rest give -1. To the notification server 0 means never expire and -1
    // means its own default.
    void freedesktopTimeouts_data()
    {
        QTest::addColumn<qint64>("autoExpireSec");
        QTest::addColumn<bool>("persistent");
        QTest::addColumn<bool>("requireAck");
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("expiry") << qint64(30) << false << false << false << false << 30'000;
        QTest::newRow("expiry wins over staying")
            << qint64(2) << true << true << true << false << 2'000;
        QTest::newRow("stays until acknowledged")
            << qint64(0) << true << true << false << false << 0;
        // Zero and negative expiries both count as no expiry, so this row falls through to the
        // persistent and requireAck rule.
        QTest::newRow("negative expiry, stays")
            << qint64(-4) << true << true << false << false << 0;
        QTest::newRow("persistent only") << qint64(0) << true << false << false << false << -1;
        QTest::newRow("acknowledgement only") << qint64(0) << false << true << false << false << -1;
        // The server's default would take it away while the card still shows.
        QTest::newRow("card showing") << qint64(0) << false << false << true << false << 0;
        QTest::newRow("card showing, acknowledgement")
            << qint64(0) << false << true << true << false << 0;
        // What is kept of an ended alarm: no card to stand for any more.
        QTest::newRow("kept, was on a card") << qint64(0) << true << false << true << true << -1;
        QTest::newRow("kept, persistent and acknowledged")
            << qint64(0) << true << true << false << true << 0;
        QTest::newRow("kept, what was left of the expiry")
            << qint64(7) << false << true << true << true << 7'000;
        // 2'147'484 s would be 2'147'484'000 ms, above the int32 maximum of 2'147'483'647. The
        // result is capped at 2'147'483'000, the last whole second that fits, where a plain
        // conversion to int would not hold the value.
        QTest::newRow("just past int32 ms")
            << qint64(2'147'484) << false << false << false << false << 2'147'483'000;
        QTest::newRow("huge expiry")
            << qint64(1'000'000'000'000) << false << false << false << false << 2'147'483'000;
    }
    void freedesktopTimeouts()
    {
        QFETCH(qint64, autoExpireSec);
        QFETCH(bool, persistent);
        QFETCH(bool, requireAck);
        QFETCH(bool, withCard);
        QFETCH(bool, kept);
        QFETCH(int, timeoutMs);
        NotificationAttributes attributes;
        attributes.autoExpireSec = autoExpireSec;
        attributes.persistent = persistent;
        attributes.requireAck = requireAck;
        attributes.withCard = withCard;
        attributes.kept = kept;
        QCOMPARE(freedesktopTimeoutMs(attributes), timeoutMs);
        // Missing attributes mean the server's default. The listening-stopped notice is posted
        // that way.
        QCOMPARE(freedesktopTimeoutMs(std::nullopt), -1);
    }

    // Critical urgency gets past do-not-disturb: for a critical chime, and for an alarm that
    // someone must acknowledge, as long as it waits.
    void freedesktopUrgency_data()
    {
        QTest::addColumn<bool>("critical");
        QTest::addColumn<bool>("requireAck");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("urgent");
        QTest::newRow("ordinary") << false << false << false << false;
        QTest::newRow("critical chime") << true << false << false << true;
        QTest::newRow("waits for acknowledgement") << false << true << false << true;
        // The same requireAck as in the row before, but a kept copy belongs to an ended alarm, so
        // it loses the urgency. Critical priority keeps it, as the next row shows.
        QTest::newRow("kept, nothing waits") << false << true << true << false;
        QTest::newRow("kept critical chime") << true << true << true << true;
    }
    void freedesktopUrgency()
    {
        QFETCH(bool, critical);
        QFETCH(bool, requireAck);
        QFETCH(bool, kept);
        QFETCH(bool, urgent);
        NotificationAttributes attributes;
        attributes.critical = critical;
        attributes.requireAck = requireAck;
        attributes.kept = kept;
        QCOMPARE(freedesktopUrgent(attributes), urgent);
    }

    // The alarm lasts 400 ms longer than the card it shows: a durationMs of 1000 ends it at 1400.
    // Without a card, whether through a zero duration or mode none, a fixed 6400 applies. With
    // requireAck there is no timer.
    void ringTimer_data()
    {
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<qint64>("endsAfterMs"); // -1: never
        QTest::newRow("default card") << QByteArray("{}") << qint64(4400);
        QTest::newRow("short card")
            << QByteArray(R"({"visual": {"durationMs": 1000}})") << qint64(1400);
        QTest::newRow("no card") << QByteArray(R"({"visual": {"durationMs": 0}})") << qint64(6400);
        QTest::newRow("card mode none")
            << QByteArray(R"({"visual": {"mode": "none"}})") << qint64(6400);
        QTest::newRow("waits for acknowledgement") << QByteArray(kAckChime) << qint64(-1);
    }
    void ringTimer()
    {
        QFETCH(QByteArray, chime);
        QFETCH(qint64, endsAfterMs);
        RingerFixture f;
        f.init();
        int told = 0;
        f.ringer->addListener(f.ringer.get(), [&] { ++told; });
        f.ring(f.event(u"a1"_s), RingerFixture::chime(chime.constData()));
        // Only a card keeps the notification from expiring before the alarm ends.
        QCOMPARE(f.notifications.shown.first().attributes->withCard, endsAfterMs != 6400);
        // An hour passes without the alarm ending, and the single notice is the one from its
        // start.
        if (endsAfterMs < 0) {
            f.clock.advance(3'600'000);
            QVERIFY(f.ringer->active());
            QCOMPARE(told, 1);
            return;
        }
        // Steps to one millisecond before the end and then onto it, for example 4399 and 4400, so
        // a timer that is early or late by 1 ms fails. The second notice is the end of the alarm.
        f.clock.advance(endsAfterMs - 1);
        QVERIFY(f.ringer->active());
        f.clock.advance(1);
        QVERIFY(!f.ringer->active());
        QCOMPARE(told, 2);
        QCOMPARE(f.audio.calls.last(), u"stop"_s);
    }

    // A stop by the user cancels whatever the chime says. Otherwise a positive expiry leaves the
    // notification, persistent with requireAck releases it, persistent alone leaves it, and
    // anything else cancels it. The fate column is the rule's answer; the after column is what the
    // notification service ends up showing.
    void fateOnStop_data()
    {
        QTest::addColumn<QByteArray>("notify");
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<NotificationFate>("fate");
        // After the stop: "gone", "as posted", or "kept" (replaced by one that offers nothing).
        QTest::addColumn<QString>("after");
        QTest::newRow("by the user") << QByteArray(R"({"persistent": true, "autoExpireSec": 9})")
                                     << true << NotificationFate::cancel << u"gone"_s;
        QTest::newRow("acknowledged by the user")
            << QByteArray(R"({"persistent": true, "requireAck": true})") << true
            << NotificationFate::cancel << u"gone"_s;
        QTest::newRow("default, by its timer")
            << QByteArray("{}") << false << NotificationFate::cancel << u"gone"_s;
        QTest::newRow("persistent and acknowledged")
            << QByteArray(R"({"persistent": true, "requireAck": true})") << false
            << NotificationFate::release << u"kept"_s;
        QTest::newRow("persistent") << QByteArray(R"({"persistent": true})") << false
                                    << NotificationFate::leave << u"as posted"_s;
        QTest::newRow("expires by itself") << QByteArray(R"({"autoExpireSec": 30})") << false
                                           << NotificationFate::leave << u"as posted"_s;
        // The fate is leave, yet the notification is replaced: the posted one offers Acknowledge,
        // which means nothing once the alarm has ended. Only a notification without that button
        // stays as posted.
        QTest::newRow("expires by itself, acknowledgement")
            << QByteArray(R"({"autoExpireSec": 30, "requireAck": true})") << false
            << NotificationFate::leave << u"kept"_s;
        QTest::newRow("negative expiry") << QByteArray(R"({"autoExpireSec": -4})") << false
                                         << NotificationFate::cancel << u"gone"_s;
    }
    // Checks the rule by itself first, then a real alarm stopped in the same way, so a ringer that
    // ignores its own rule also fails.
    void fateOnStop()
    {
        QFETCH(QByteArray, notify);
        QFETCH(bool, byUser);
        QFETCH(NotificationFate, fate);
        QFETCH(QString, after);
        const QByteArray json = "{\"notify\": " + notify + "}";
        const ChimeSpec spec = RingerFixture::chime(json.constData());
        QCOMPARE(Ringer::fateOnStop(spec, byUser), fate);

        RingerFixture f;
        f.init();
        f.ring(f.event(u"a1"_s, {{u"title"_s, u"Door"_s}}), spec);
        const int id = notificationIdFor(u"a1"_s);
        // Copied before the stop, because a replacement is shown under the same id and would take
        // its place.
        const FakeShown posted = f.notifications.showing.value(id);
        f.stop(byUser);
        QVERIFY(!f.ringer->active());
        QCOMPARE(f.notifications.cancelled, after == u"gone"_s ? QList<int>{id} : QList<int>{});
        if (after == u"gone"_s)
            return;
        QVERIFY(f.notifications.showing.contains(id));
        const FakeShown now = f.notifications.showing.value(id);
        if (after == u"as posted"_s) {
            // Still one show call, so the notification was left alone and not posted again with
            // equal contents.
            QCOMPARE(f.notifications.shown.size(), 1);
            return;
        }
        // Replaced in place: the same texts and alert, nothing left to press, and nothing that
        // says someone still waits on it.
        QCOMPARE(f.notifications.shown.size(), 2);
        QCOMPARE(now.title, posted.title);
        QCOMPARE(now.body, posted.body);
        QCOMPARE(now.payload, posted.payload);
        QVERIFY(now.attributes->kept);
        QVERIFY(now.attributes->actions.isEmpty());
        QVERIFY(!freedesktopUrgent(*now.attributes));
        // The clock has not moved since the ring, so the full 30 s remain for the row with an
        // expiry. The other kept row is persistent with requireAck, which never expires and gives
        // 0.
        QCOMPARE(freedesktopTimeoutMs(now.attributes),
                 spec.notify().autoExpireSec() > 0 ? 30'000 : 0);
        // With no action left on the kept copy, there is nothing for the fake to press.
        QVERIFY(!f.notifications.choose(id));
    }

    // The kept copy expires when the first would have: the server starts its clock anew.
    void keptNotificationKeepsWhatWasLeftOfItsExpiry()
    {
        const ChimeSpec spec =
            RingerFixture::chime(R"({"notify": {"autoExpireSec": 30, "requireAck": true}})");
        RingerFixture f;
        f.init();
        f.ring(f.event(u"a1"_s), spec);
        f.clock.advance(12'500);
        f.stop(false);
        const int id = notificationIdFor(u"a1"_s);
        // 30 s less 12.5 s leaves 17.5 s, rounded up to 18. The requireAck matters here: an
        // ordinary alarm would have ended by its timer at 4.4 s.
        QCOMPARE(f.notifications.showing.value(id).attributes->autoExpireSec, 18);

        // Stopped after its expiry: nothing is left to keep.
        f.ring(f.event(u"a2"_s), spec);
        // Exactly the whole expiry has passed, so 0 s remain. Posting a copy with 0 would mean no
        // expiry at all, so the notification is cancelled instead.
        f.clock.advance(30'000);
        f.stop(false);
        QVERIFY(!f.notifications.showing.contains(notificationIdFor(u"a2"_s)));
        QCOMPARE(f.notifications.cancelled.last(), notificationIdFor(u"a2"_s));
    }

    // A new ring replaces an alarm whose notification is kept: the kept copy is made, and the
    // new alarm's notification is not held up behind it.
    void newRingKeepsThePreviousNotification()
    {
        RingerFixture f;
        f.init();
        const ChimeSpec kept = RingerFixture::chime(kKeptChime);
        f.ring(f.event(u"a1"_s), kept);
        f.ring(f.event(u"a2"_s), kept);
        // Polled with QTRY_VERIFY, because the second ring may finish before the kept copy of the
        // first has been shown. The checks on a2 need no such wait.
        QTRY_VERIFY(f.notifications.showing.value(notificationIdFor(u"a1"_s)).attributes->kept);
        QVERIFY(!f.notifications.showing.value(notificationIdFor(u"a2"_s)).attributes->kept);
        QCOMPARE(f.notifications.showing.value(notificationIdFor(u"a2"_s)).attributes->actions,
                 (QList<NotificationAction>{{kAcknowledgeAction, u"Acknowledge"_s}}));
    }

    // Without an active alarm a stop neither cancels a notification nor tells listeners; the only
    // service call is the one from init().
    void stopWhileIdleTouchesNoNotification()
    {
        RingerFixture f;
        f.init();
        int told = 0;
        f.ringer->addListener(f.ringer.get(), [&] { ++told; });
        f.stop(true);
        QCOMPARE(f.notifications.calls, QStringList{u"initialize"_s});
        QCOMPARE(told, 0);
        QCOMPARE(f.audio.calls.last(), u"stop"_s); // the sound state is reset all the same
    }

    void mutedRingLeavesTheAlarmAlone()
    {
        RingerFixture f;
        f.init();
        // This alarm waits for acknowledgement, so no timer can end it and any change seen below
        // comes from the later rings.
        f.ring(f.event(u"first"_s), RingerFixture::chime(kAckChime));
        f.saveSettings(f.store.settings().copyWith({}, {}, {}, {}, f.clock.nowMs() + 60'000));
        const QStringList audioBefore = f.audio.calls;

        // Suppression is decided before anything of the current alarm is touched: its sound, its
        // notification and active() all stay as they were.
        QCOMPARE(f.ring(f.event(u"quiet"_s), RingerFixture::chime("{}")), RingOutcome::suppressed);
        QCOMPARE(f.ringer->active()->event().id(), u"first"_s);
        QCOMPARE(f.audio.calls, audioBefore);
        QVERIFY(f.notifications.cancelled.isEmpty());

        // A critical chime rings through the mute and replaces the alarm.
        QCOMPARE(f.ring(f.event(u"loud"_s), RingerFixture::chime(R"({"priority": "critical"})")),
                 RingOutcome::rang);
        QCOMPARE(f.ringer->active()->event().id(), u"loud"_s);
        // The replaced alarm asks for acknowledgement but is not persistent and has no expiry, so
        // its notification is cancelled and not kept.
        QCOMPARE(f.notifications.cancelled, QList<int>{notificationIdFor(u"first"_s)});
    }

    // Rings run one after another even when they are requested together. The second must not start
    // its sound or notification while the first is still being set up.
    void overlappingRingsTakeTurns()
    {
        RingerFixture f;
        f.init();
        QStringList told;
        f.ringer->addListener(f.ringer.get(), [&] {
            told << (f.ringer->active() ? f.ringer->active()->event().id() : u"-"_s);
        });
        const int first = notificationIdFor(u"first"_s);
        const int second = notificationIdFor(u"second"_s);

        // The first ring waits on a slow notification service when the second arrives.
        f.notifications.hold();
        auto one = f.ringer->ring(f.event(u"first"_s), RingerFixture::chime("{}"));
        auto two = f.ringer->ring(f.event(u"second"_s), RingerFixture::chime("{}"));
        // Gives the second ring a chance to run ahead. It must not: only the first show call has
        // been made, and mid(1) skips the initialize call.
        QCoreApplication::processEvents();
        QCOMPARE(f.notifications.calls.mid(1), QStringList{u"show %1"_s.arg(first)});
        QCOMPARE(told, QStringList{u"first"_s});

        f.notifications.releaseHeld();
        QCOMPARE(test::await(std::move(one)), RingOutcome::rang);
        QCOMPARE(test::await(std::move(two)), RingOutcome::rang);
        // The "-" in the middle shows that the first alarm is fully ended, and listeners told,
        // before the second becomes active. Both rings still report rang, though the first was
        // replaced at once.
        QCOMPARE(told, (QStringList{u"first"_s, u"-"_s, u"second"_s}));
        QCOMPARE(f.notifications.calls.mid(1),
                 (QStringList{u"show %1"_s.arg(first), u"cancel %1"_s.arg(first),
                              u"show %1"_s.arg(second)}));
        QCOMPARE(f.audio.calls.filter(u"play"_s).size(), 2);
        // Takes the one audio call right after the first play, which must be the stop that
        // silences the first alarm.
        QCOMPARE(f.audio.calls.mid(f.audio.calls.indexOf(u"play sounds/chime.wav 0.8"_s) + 1, 1),
                 QStringList{u"stop"_s});
    }

    // The first timer is due at 4400 and the second alarm, started at 2000, at 6400. The clock
    // stops at both times. If replacing an alarm did not retire its timer, the second would end
    // 2000 ms early.
    void earlierTimerDoesNotEndTheNextAlarm()
    {
        RingerFixture f;
        f.init();
        f.ring(f.event(u"first"_s), RingerFixture::chime("{}"));
        f.clock.advance(2000);
        f.ring(f.event(u"second"_s), RingerFixture::chime("{}"));
        f.clock.advance(2400); // when the first alarm's timer would have fired
        QCOMPARE(f.ringer->active()->event().id(), u"second"_s);
        f.clock.advance(2000);
        QVERIFY(!f.ringer->active());
    }

    // This notice is not an alert. It has the fixed id 1001 and carries no payload or attributes,
    // so closing it cannot be taken for the dismissal of an alarm.
    void listeningStoppedNotice()
    {
        RingerFixture f;
        f.init();
        test::await(f.ringer->notifyLinkStopped());
        QCOMPARE(f.notifications.shown.size(), 1);
        const auto notice = f.notifications.shown.first();
        QCOMPARE(notice.id, 1001);
        QCOMPARE(notice.title, u"Tallowin stopped listening"_s);
        QCOMPARE(notice.body, u"Android ended the connection and will not restart it on its own. "
                              u"Open the app to start receiving alarms again."_s);
        QVERIFY(!notice.attributes);
        QVERIFY(!notice.payload);
        test::await(f.ringer->clearLinkStopped());
        QCOMPARE(f.notifications.cancelled, QList<int>{1001});

        // Failures to post or clear the notice are logged, one line each with the service's own
        // reason.
        f.notifications.failShow = u"bus gone"_s;
        f.notifications.failCancel = u"bus gone"_s;
        test::await(f.ringer->notifyLinkStopped());
        test::await(f.ringer->clearLinkStopped());
        QCOMPARE(f.log.lines(),
                 (QStringList{u"could not post the listening-stopped notice: bus gone"_s,
                              u"could not clear the listening-stopped notice: bus gone"_s}));
        test::await(f.ringer->reconcileNotifications());
    }

    void withoutNotifications()
    {
        RingerFixture f;
        // Set before init(), since that is when the service is initialized. The failure is logged
        // and init() still completes, unlike a failure of the audio player.
        f.notifications.failInitialize = u"no daemon"_s;
        f.init();
        QCOMPARE(f.log.lines(), QStringList{u"notifications unavailable: no daemon"_s});
        QVERIFY(!f.ringer->notificationsReady());

        // The alarm still rings, with sound and timer, but posts nothing.
        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime("{}")), RingOutcome::rang);
        QCOMPARE(f.audio.plays.size(), 1);
        test::await(f.ringer->notifyLinkStopped());
        test::await(f.ringer->clearLinkStopped());
        f.clock.advance(4400);
        QVERIFY(!f.ringer->active());
        // Stopping still clears the alert's notification: cancelling never waits for readiness.
        QCOMPARE(f.notifications.calls,
                 (QStringList{u"initialize"_s, u"cancel %1"_s.arg(notificationIdFor(u"a1"_s))}));
    }

    // The player is set up before notifications, and its failure leaves init() as an exception.
    // That is why the service has seen no call and notifications are not ready.
    void playerSetUpFailureEndsInit()
    {
        RingerFixture f;
        f.audio.failReleaseMode = u"no player"_s;
        QVERIFY_THROWS_EXCEPTION(Failure, f.init());
        QVERIFY(f.notifications.calls.isEmpty());
        QVERIFY(!f.ringer->notificationsReady());
    }

    // A notification that cannot be shown or cleared does not change the ring's outcome or silence
    // it.
    void platformFailuresAreOneLineEach()
    {
        RingerFixture f;
        f.init();
        f.notifications.failShow = u"daemon said no"_s;
        f.notifications.failCancel = u"daemon gone"_s;
        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime("{}")), RingOutcome::rang);
        QCOMPARE(f.audio.plays.size(), 1); // the ring goes on
        // A stop by the user cancels the notification, which provokes the second failure.
        f.stop(true);
        QCOMPARE(f.log.lines(),
                 (QStringList{u"notification failed: daemon said no"_s,
                              u"could not clear notification for a1: daemon gone"_s}));
    }

    // A history record that cannot be written costs one log line and nothing else: the alarm still
    // rings and stays active. The folder is broken only after init(), so set-up itself succeeds.
    void historyFailureIsLogged()
    {
        RingerFixture f;
        f.init();
        // The preference folder turns into a file: no write can succeed, not even as root.
        const QString folder = QFileInfo(f.storeFixture.filePath()).path();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime("{}")), RingOutcome::rang);
        // Matched by its beginning because the rest of the line is the reason for the failed
        // write. The count over the whole log then rules out further lines.
        const QStringList lines = f.log.startingWith(u"could not record a1 in history: "_s);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(f.log.lines().size(), 1);
        QVERIFY(f.ringer->active());
    }

    // Asking for permissions initializes the notification service again, so the count goes from
    // the 1 of init() to 2. A refusal is logged.
    void permissionAttempt()
    {
        RingerFixture f;
        f.init();
        test::await(requestAlarmPermissions());
        QCOMPARE(f.notifications.initializeCount, 2);
        f.notifications.failInitialize = u"denied"_s;
        test::await(requestAlarmPermissions());
        QCOMPARE(f.log.lines(), QStringList{u"notifications initialize failed: denied"_s});
    }

    // Needs only the store, so init() is not called. The text compared is the raw preference file,
    // so the key, the spacing and the value all have to match, and a false result is written out
    // too.
    void dndBypassIsStored()
    {
        RingerFixture f;
        QCOMPARE(test::await(syncDndBypassChannel(f.store)), false);
        QVERIFY(f.storeFixture.fileText().contains("\"dnd_bypass_ready\": false"));
    }

    // Follows a dismissal from the notification service to the history record and to the queue of
    // receipts.
    void dismissalIsRecordedAndQueued()
    {
        RingerFixture f;
        f.init();
        f.ring(f.event(u"a1"_s), RingerFixture::chime(R"({"notify": {"persistent": true}})"));
        // Called without an argument, this is a stop not made by the user; one by the user would
        // cancel the notification and leave nothing to dismiss.
        f.stop(); // a persistent notification stays after its alarm
        // Moves the clock so that the time of dismissal differs from the time of the ring and the
        // two cannot be mistaken for each other.
        f.clock.advance(10'000);
        const qint64 dismissedAt = f.clock.nowMs();

        // The user closes it: the service reports the payload to the callback given at set-up.
        f.notifications.dismiss(notificationIdFor(u"a1"_s));
        // The callback records the dismissal asynchronously, so the queue is polled. Reading it
        // straight after dismiss() could find it still empty.
        QTRY_VERIFY(!f.store.pendingDismissals().isEmpty());
        QCOMPARE(f.store.recentAlerts().first().dismissedAtMs(), std::optional(dismissedAt));
        const QJsonObject receipt = f.store.pendingDismissals().first();
        QCOMPARE(receipt.value(u"id"_s).toString(), u"a1"_s);
        QCOMPARE(receipt.value(u"at"_s).toInteger(), dismissedAt);

        // A response without payload is not an alert's.
        test::await(
            onNotificationDismissed(NotificationResponse{1001, std::nullopt, std::nullopt, {}}));
        test::await(onNotificationDismissed(NotificationResponse{1001, u""_s, std::nullopt, {}}));
        QCOMPARE(f.store.pendingDismissals().size(), 1);
        QVERIFY(f.log.lines().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, which gives them the event loop that processEvents()
// and QTRY_VERIFY need, without a display. The moc include below is required because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestRinger)
#include "tst_ringer.moc"
