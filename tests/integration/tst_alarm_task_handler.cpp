/*
 * Tests the alarm service end to end: ring frames leave an in-process hub, pass through the
 * handler and its ringer, and come out as receipts at the hub, messages to the screens, fake
 * notifications and sound, and history in the store. The tests build a fresh ServiceFixture, bring
 * the link up with startLive(), then act either as the hub (ring, sendAnswered) or as the screens
 * (send). Network and coroutine work runs on the real event loop, so results are polled with QTRY
 * macros, while expiry, muting and retries follow the fake clock and move when a test advances it.
 */
#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_clock.h"
#include "fake_notifications.h"
#include "log_capture.h"
#include "store_fixture.h"

#include "alarm/alarm_task_handler.h"
#include "alarm/ringer.h"
#include "alarm/test_alarm.h"
#include "hub.h"
#include "link/obrin_connection.h"
#include "models/active_alarm.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace tallowin;

namespace {

const QString kDoor = QStringLiteral("door");

// Builds a chime definition whose slug is the same for all versions, so defining it again on the
// hub replaces the earlier one. The title is plain text without placeholders, which lets a test
// tell from the notification which version rang, "Door v1" or "Door v2".
QJsonObject doorChime(int version, const QString &title, const QString &priority = u"normal"_qs,
                      bool requireAck = false)
{
    return QJsonObject{
        {u"slug"_qs, kDoor},
        {u"name"_qs, u"Door"_qs},
        {u"version"_qs, version},
        {u"spec"_qs, QJsonObject{{u"priority"_qs, priority},
                                 {u"notify"_qs, QJsonObject{{u"title"_qs, title},
                                                            {u"requireAck"_qs, requireAck}}}}},
    };
}

// One alarm service against the in-process hub, with fake notifications and audio and virtual
// time for everything the service schedules.
struct ServiceFixture {
    // Declared first and therefore destroyed last: the hub's time source reads this clock through
    // the fixture.
    test::FakeClock clock;
    test::StoreFixture storeFixture;
    test::FakeNotifications notifications;
    test::FakeAudioPlayer audio;
    test::LogCapture log;
    Hub hub;
    Hub::Device device;
    // A test that ends the service itself moves this pointer out with std::exchange. The
    // destructor then finds it empty and does not call onDestroy a second time, while the test can
    // still inspect the handler's link and ringer.
    std::shared_ptr<AlarmTaskHandler> handler;
    // Messages to the screens in the order they came, collected from construction on and not
    // cleared. Tests therefore compare running totals, or note the size before a step.
    QList<ServiceMessage> toUi;
    // Declared after toUi, so it is destroyed before the list that its callback appends to.
    StreamSubscription subscription;

    // Prepares hub, chime and store before the handler exists, but does not start the service.
    // With paired false the hub still knows the device while the store has no pairing, so a test
    // can save the pairing later and watch the link come up.
    explicit ServiceFixture(bool paired = true)
    {
        // Hub and service must share one virtual clock. A ring's age is measured against its "at"
        // time, and with the hub on real time the expiry tests would compare two unrelated clocks.
        hub.setTimeSource([this] { return clock.nowMs(); });
        if (!hub.listen())
            qFatal("hub did not listen");
        device = hub.addDevice(QStringLiteral("Desk"));
        hub.defineChime(doorChime(1, QStringLiteral("Door v1")));
        Store store = storeFixture.store();
        test::await(store.setBaseUrl(hub.baseUrl()));
        if (paired)
            test::await(store.savePairing(device.id, device.name, device.token));
        // Listening starts before the handler is made, so that nothing it sends is missed.
        subscription = InProcessHost::instance().messages().listen(
            [this](const ServiceMessage &message) { toUi.append(message); });
        handler = std::make_shared<AlarmTaskHandler>(InProcessHost::instance());
    }

    // Shuts the service down before the members it uses go away. The second argument of onDestroy
    // says whether the system timed the service out; false keeps the listening-stopped notice from
    // being posted.
    ~ServiceFixture()
    {
        if (handler)
            test::await(handler->onDestroy(QDateTime::currentDateTime(), false));
    }

    Store store() { return storeFixture.store(); }

    // Starts the service and waits until it is live and the initial sync stored the chimes.
    [[nodiscard]] bool startLive()
    {
        // Being live is not enough: a ring that arrives before the chime is cached would trigger a
        // sync of its own and upset the tests that count syncs. Both waits are real time, up to
        // five seconds each, and the result is false if either runs out.
        test::await(handler->onStart(QDateTime::currentDateTime()));
        return QTest::qWaitFor([&] { return handler->link()->state() == LinkState::live; }, 5000) &&
               QTest::qWaitFor([&] { return store().chime(kDoor).has_value(); }, 5000);
    }

    // Counts from the hub's start and so includes the sync made while the service came up. Compare
    // it with a value taken just before the step under test.
    int syncRequests() const
    {
        int count = 0;
        for (const HubRequest &request : hub.requests())
            count += request.path == u"/v1/device/sync";
        return count;
    }

    // Rings through the hub and returns once a first receipt of whatever outcome is in. After five
    // seconds without one it logs a warning and returns the frame all the same. Where the receipt
    // is held back or must not come, as with held notifications, held sync replies or a ring
    // answered elsewhere, tests call hub.ring() directly instead.
    QJsonObject ring(const QJsonObject &fields)
    {
        const QJsonObject frame = hub.ring(device.id, fields);
        const QString id = frame.value(u"id"_qs).toString();
        // Callers check the receipt itself; this only waits for it.
        if (!QTest::qWaitFor([&] { return receiptFor(id).has_value(); }, 5000))
            qWarning("no receipt for %s", qPrintable(id));
        return frame;
    }

    // Returns the earliest match. An acknowledged alert has two receipts under one id, first
    // "rang" and then "acknowledged", so without an outcome the "rang" one is found; pass the
    // outcome to ask for the later one.
    std::optional<QJsonObject> receiptFor(const QString &id, const QString &outcome = {}) const
    {
        for (const QJsonObject &receipt : hub.receipts(device.id)) {
            if (receipt.value(u"id"_qs) == id &&
                (outcome.isEmpty() || receipt.value(u"outcome"_qs) == outcome))
                return receipt;
        }
        return std::nullopt;
    }

    // Filters by the "t" field, which names the kind of message: "ring", "answered" or "status" in
    // these tests.
    QList<ServiceMessage> messagesOfKind(const QString &kind) const
    {
        QList<ServiceMessage> out;
        for (const ServiceMessage &message : toUi) {
            if (message.value(u"t"_qs) == kind)
                out.append(message);
        }
        return out;
    }

    // Hands the handler a message as the screens would. The call returns before asynchronous work
    // such as a receipt or a store write is done, so check its effects with a QTRY macro.
    void send(const QVariantMap &message) { handler->onReceiveData(message); }
};

QString idOf(const QJsonObject &frame)
{
    return frame.value(u"id"_qs).toString();
}

// Gives nullopt while the alert is not in the history. Tests that dereference the result first
// make sure that the ring was recorded. The history runs from newest to oldest, which is why other
// tests use first() for the latest ring and last() for the oldest.
std::optional<AlertRecord> recordOf(const Store &store, const QString &id)
{
    for (const AlertRecord &record : store.recentAlerts()) {
        if (record.id() == id)
            return record;
    }
    return std::nullopt;
}

} // namespace

// The id of the alarm that rings now, or an empty text while none does.
template <typename Fixture>
QString activeId(Fixture &f)
{
    const auto &active = f.handler->ringer()->active();
    return active ? active->event().id() : QString();
}

// The tests share no state: each builds its own fixture, and those that need two runs of the
// service build one per run.
class TestAlarmTaskHandler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one ring with a current chime through all its outputs: receipt, message to the
    // screens, log, notification and ringer.
    void freshRingIsRungReceiptedAndForwarded()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        // The start has already synced once, so the check below is for no further sync, not for
        // zero.
        const int syncsBefore = f.syncRequests();
        const QJsonObject frame = f.ring({{u"chime"_qs, kDoor},
                                          {u"chime_version"_qs, 1},
                                          {u"title"_qs, u"Front"_qs},
                                          {u"vars"_qs, QJsonObject{{u"room"_qs, u"B2"_qs}}}});
        // Dereferenced without a check, which relies on ring() having waited for the receipt.
        const QJsonObject receipt = *f.receiptFor(idOf(frame));
        QCOMPARE(receipt.value(u"outcome"_qs).toString(), u"rang"_qs);
        QVERIFY(!receipt.contains(u"reason"_qs));
        // A "rang" receipt carries no time; "at" belongs to acknowledgements, as stopMessages()
        // shows.
        QVERIFY(!receipt.contains(u"at"_qs));
        QCOMPARE(f.syncRequests(), syncsBefore); // the cached chime was current

        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 1);
        const ServiceMessage message = f.messagesOfKind(u"ring"_qs).first();
        QCOMPARE(message.value(u"id"_qs).toString(), idOf(frame));
        QCOMPARE(message.value(u"chime"_qs).toString(), kDoor);
        QCOMPARE(message.value(u"title"_qs).toString(), u"Front"_qs);
        QVERIFY(message.value(u"body"_qs).isNull());
        // The variables travel as a list of name and value pairs, not as a map, because a map
        // would lose the order in which the hub sent them.
        QCOMPARE(message.value(u"vars"_qs).toList(),
                 (QVariantList{QVariantList{u"room"_qs, u"B2"_qs}}));
        QCOMPARE(message.value(u"at"_qs).toLongLong(), frame.value(u"at"_qs).toInteger());
        QCOMPARE(message.value(u"seq"_qs).toLongLong(), frame.value(u"seq"_qs).toInteger());
        QCOMPARE(message.value(u"app_was_open"_qs).toBool(), true);
        // The screens parse the message back into the same event.
        const std::optional<RingEvent> parsed =
            RingEvent::tryParse(message, Clock::instance().nowUs());
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->id(), idOf(frame));

        QVERIFY(f.log.contains(u"ring "_qs + idOf(frame) + u": appWasOpen=true"_qs));
        QCOMPARE(f.notifications.shown.last().title, u"Door v1"_qs);
        QVERIFY(f.handler->ringer()->active().has_value());
    }

    // A test alarm rings through the ringer like an alert (card message, notification, sound)
    // but the hub hears nothing of it, not even when the user acknowledges or dismisses it, and
    // neither the history nor the ring cursor moves.
    void testAlarmRingsHereAndTellsTheHubNothing_data()
    {
        // "chosen" is the slug the screen sends and "chime" the one expected to ring. They differ
        // in the last two rows, where an empty or uncached choice ends at the built-in sound.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("chime");
        QTest::addColumn<QString>("title");
        QTest::newRow("cached chime") << kDoor << false << kDoor << u"Door v1"_qs;
        // Muting keeps alerts quiet; a test the user asked for rings all the same.
        QTest::newRow("cached chime, muted") << kDoor << true << kDoor << u"Door v1"_qs;
        QTest::newRow("built-in sound")
            << QString() << false << TestAlarm::builtinChime << u"This is a test"_qs;
        // Gone from the cache since the screen offered it: the built-in sound, and no sync.
        QTest::newRow("no longer cached")
            << u"gone"_qs << false << TestAlarm::builtinChime << u"This is a test"_qs;
    }

    void testAlarmRingsHereAndTellsTheHubNothing()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, muted);
        QFETCH(QString, chime);
        QFETCH(QString, title);
        ServiceFixture f;
        QVERIFY(f.startLive());
        Store store = f.store();
        if (muted) {
            // The fifth argument is the time until which alerts are muted, here one virtual hour
            // (3,600,000 ms) ahead. The four nullopts pass no new value for the settings before
            // it.
            test::await(store.saveSettings(store.settings().copyWith(std::nullopt, std::nullopt,
                                                                     std::nullopt, std::nullopt,
                                                                     f.clock.nowMs() + 3'600'000)));
        }
        // Something the hub replays is in the history, so the cursor has a value to keep.
        const QJsonObject earlier = f.ring({{u"chime"_qs, kDoor}});
        QTRY_COMPARE(f.store().recentAlerts().size(), 1);
        // Clears the earlier alarm so that the test alarm is the one found active below. With
        // byUser false nothing is acknowledged, so no late receipt can arrive after framesBefore
        // has been taken.
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, false}});
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        const qsizetype framesBefore = f.hub.framesIn(f.device.id).size();
        const qsizetype requestsBefore = f.hub.requests().size();
        const qint64 cursorBefore = store.cursor();
        const qsizetype shownBefore = f.notifications.shown.size();
        const qsizetype playsBefore = f.audio.plays.size();

        f.send({{u"t"_qs, u"test"_qs}, {u"chime"_qs, chosen}});
        QTRY_VERIFY(f.handler->ringer()->active().has_value());
        const RingEvent event = f.handler->ringer()->active()->event();
        // A test alarm is recognised by its id alone, which is how later steps such as a stop or a
        // dismissal can tell it from a real alert.
        QVERIFY(TestAlarm::isTestAlarm(event.id()));
        QCOMPARE(event.chime(), chime);
        QCOMPARE(event.sourceName(), std::optional<QString>(u"Test alarm"_qs));
        // The first of the two messages belongs to the earlier real ring, hence last() for the
        // test alarm's.
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 2);
        const ServiceMessage message = f.messagesOfKind(u"ring"_qs).last();
        QCOMPARE(message.value(u"id"_qs).toString(), event.id());
        QCOMPARE(message.value(u"source_name"_qs).toString(), u"Test alarm"_qs);
        QCOMPARE(f.notifications.shown.size(), shownBefore + 1);
        QCOMPARE(f.notifications.shown.last().title, title);
        QTRY_COMPARE(f.audio.plays.size(), playsBefore + 1);

        // Acknowledged on its card, then its notification dismissed at the desktop.
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}, {u"id"_qs, event.id()}});
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        QVERIFY(f.notifications.cancelled.contains(notificationIdFor(event.id())));
        // Calls the dismissal callback directly, as if the desktop had reported it. For a real
        // alert this may have to reach the hub; for a test alarm it must not even leave a pending
        // dismissal in the store, which is checked below.
        test::await(onNotificationDismissed({0, event.id(), std::nullopt, {}}));

        // A real alert afterwards gets its receipt: the link was there to carry one.
        const QJsonObject later = f.ring({{u"chime"_qs, kDoor}});
        // This receipt is also the marker for the checks that follow: frames from the device
        // arrive in order, so one sent earlier for the test alarm would be at the hub by now.
        QVERIFY(f.receiptFor(idOf(later)).has_value());
        for (const QJsonObject &frame : f.hub.framesIn(f.device.id))
            QVERIFY2(frame.value(u"id"_qs) != event.id(), qPrintable(event.id()));
        QCOMPARE(f.hub.framesIn(f.device.id).size(), framesBefore + 1); // the later one's receipt
        // Unchanged in all rows, so even the chime that is no longer cached caused no sync
        // request.
        QCOMPARE(f.hub.requests().size(), requestsBefore);
        store = f.store();
        QCOMPARE(store.recentAlerts().size(), 2);
        QCOMPARE(store.recentAlerts().at(0).id(), idOf(later));
        QCOMPARE(store.recentAlerts().at(1).id(), idOf(earlier));
        QVERIFY(store.pendingDismissals().isEmpty());
        // The cursor moved by the later real ring and nothing else. If the earlier ring had number
        // 7, cursorBefore is 7, the later ring gets 8 and the cursor ends at 8; a test alarm that
        // took part in the numbering would leave a gap.
        QCOMPARE(store.cursor(), later.value(u"seq"_qs).toInteger());
        QCOMPARE(later.value(u"seq"_qs).toInteger(), cursorBefore + 1);
    }

    void ringMessageKeepsTheHubsOrderOfVars()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        // Written by hand: the hub's own frames go through QJsonObject, which sorts.
        const QStringList names{u"zone"_qs, u"room"_qs,  u"floor"_qs, u"area"_qs,
                                u"wing"_qs, u"badge"_qs, u"door"_qs,  u"camera"_qs};
        // Becomes the text "zone":"ZONE","room":"ROOM" and so on. The names are deliberately out
        // of alphabetical order: a step that sorts them would put "area" first and fail the
        // comparison.
        QString vars;
        RingVars expected;
        for (const QString &name : names) {
            vars += (vars.isEmpty() ? u""_qs : u","_qs) + u"\""_qs + name + u"\":\""_qs +
                    name.toUpper() + u"\""_qs;
            expected.append({name, name.toUpper()});
        }
        // Chime version 1 is the one already cached, so the ring goes straight to the ringer
        // without a sync.
        f.hub.sendRaw(
            f.device.id,
            uR"({"t":"ring","id":"ordered","chime":"door","chime_version":1,"vars":{)"_qs + vars +
                u"}}"_qs);
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 1);
        const std::optional<RingEvent> shown =
            RingEvent::tryParse(f.messagesOfKind(u"ring"_qs).first(), Clock::instance().nowUs());
        // Checks the order on both paths, the message to the screens and the event held by the
        // ringer, since either could lose it alone.
        QCOMPARE(shown->vars(), expected);
        QCOMPARE(f.handler->ringer()->active()->event().vars(), expected);
    }

    void unknownChimeSyncsOnceThenRingsTheDefault()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        const int syncsBefore = f.syncRequests();
        const QJsonObject frame = f.ring({{u"chime"_qs, u"nope"_qs}, {u"title"_qs, u"Hello"_qs}});
        // Exactly one more: the sync is tried because the slug is not cached, and when the hub
        // does not know it either, the ring goes on with the default chime instead of asking
        // again.
        QCOMPARE(f.syncRequests(), syncsBefore + 1);
        QCOMPARE(f.receiptFor(idOf(frame))->value(u"outcome"_qs).toString(), u"rang"_qs);
        // The default chime's title template is the event's title.
        QCOMPARE(f.notifications.shown.last().title, u"Hello"_qs);
    }

    void newerChimeVersionSyncsAndFallsBackToTheCachedOneOnFailure()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        // The start stored version 1, so the ring naming version 2 finds the cached chime too old
        // and syncs before it rings.
        f.hub.defineChime(doorChime(2, QStringLiteral("Door v2")));
        f.ring({{u"chime"_qs, kDoor}, {u"chime_version"_qs, 2}});
        QCOMPARE(f.notifications.shown.last().title, u"Door v2"_qs);

        f.hub.defineChime(doorChime(3, QStringLiteral("Door v3")));
        // The sync for version 3 now fails with a server error. The alert must still ring, with
        // the outdated version 2, because an old sound is better than none; the log line shows
        // that the sync was tried.
        f.hub.scriptReply(u"/v1/device/sync"_qs, 500, "{}");
        f.ring({{u"chime"_qs, kDoor}, {u"chime_version"_qs, 3}});
        QVERIFY(f.log.contains(u"sync before ring failed: Request failed (500)."_qs));
        QCOMPARE(f.notifications.shown.last().title, u"Door v2"_qs);
    }

    void outcomesAndReasons_data()
    {
        // The rows pair a cause with the receipt it must give. Muting suppresses a normal chime
        // but not a critical one, and an alert past its lifetime is recorded silently.
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("priority");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("muted normal")
            << true << u"normal"_qs << qint64(0) << u"suppressed"_qs << u"muted"_qs;
        QTest::newRow("muted critical")
            << true << u"critical"_qs << qint64(0) << u"rang"_qs << QString();
        // The ring below has a ttl of 300 seconds, that is 300,000 ms, so an age of 301,000 ms is
        // one second too old.
        QTest::newRow("stale") << false << u"normal"_qs << qint64(301'000) << u"silent"_qs
                               << u"expired"_qs;
    }
    void outcomesAndReasons()
    {
        QFETCH(bool, muted);
        QFETCH(QString, priority);
        QFETCH(qint64, ageMs);
        ServiceFixture f;
        // Replaces the fixture's chime before the service starts. The version stays 1, so a cached
        // copy would count as current and the new priority would not be fetched; here the initial
        // sync brings it.
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), priority));
        if (muted) {
            Store store = f.store();
            test::await(store.saveSettings(
                store.settings().copyWith({}, {}, {}, {}, f.clock.nowMs() + 3'600'000)));
        }
        QVERIFY(f.startLive());
        // "at" is in milliseconds and "ttl" in seconds. The age is made by dating the ring back,
        // not by advancing the clock, so the alert is already stale when it arrives.
        const QJsonObject frame =
            f.ring({{u"chime"_qs, kDoor}, {u"ttl"_qs, 300}, {u"at"_qs, f.clock.nowMs() - ageMs}});
        const QJsonObject receipt = *f.receiptFor(idOf(frame));
        QTEST(receipt.value(u"outcome"_qs).toString(), "outcome");
        // A receipt without a reason reads as an empty text, which is what the "muted critical"
        // row expects.
        QTEST(receipt.value(u"reason"_qs).toString(), "reason");
        // The screens hear of every ring, whatever its outcome.
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 1);
    }

    void stopMessages()
    {
        ServiceFixture f;
        // Defined before the start so that the initial sync already brings the chime that requires
        // an acknowledgement.
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), u"normal"_qs, true));
        QVERIFY(f.startLive());

        // Nothing rings: a stop by the user acknowledges nothing.
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}});
        const QJsonObject first = f.ring({{u"chime"_qs, kDoor}});
        QTRY_VERIFY(f.handler->ringer()->active().has_value());
        // byUser must be the boolean true.
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, u"true"_qs}});
        // The alarm stops even though byUser is malformed; the text "true" merely does not count
        // as the user's doing, so no acknowledgement follows.
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        QVERIFY(!f.receiptFor(idOf(first), u"acknowledged"_qs));

        const QJsonObject second = f.ring({{u"chime"_qs, kDoor}});
        QTRY_VERIFY(f.handler->ringer()->active().has_value());
        // Moves time on so that the moment of the stop differs from that of the ring. The receipt
        // and the history must both carry the time of the press.
        f.clock.advance(1'500);
        const qint64 stoppedAt = f.clock.nowMs();
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}});
        QTRY_VERIFY(f.receiptFor(idOf(second), u"acknowledged"_qs).has_value());
        QCOMPARE(f.receiptFor(idOf(second), u"acknowledged"_qs)->value(u"at"_qs).toInteger(),
                 stoppedAt);
        QTRY_COMPARE(f.store().recentAlerts().first().acknowledgedAtMs(),
                     std::optional<qint64>(stoppedAt));
        QVERIFY(!f.handler->ringer()->active().has_value());
        // The total also shows that the very first stop, sent while nothing rang, produced no
        // receipt.
        QCOMPARE(f.hub.receipts(f.device.id).size(), 3); // two "rang", one "acknowledged"
    }

    void ackMessages()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        // An empty id and, in the next line, an id that is not text are ignored. A time that is
        // not a number is only left out: "a1" is still acknowledged, without "at".
        f.send({{u"t"_qs, u"ack"_qs}, {u"id"_qs, QString()}, {u"at"_qs, 5}});
        f.send({{u"t"_qs, u"ack"_qs}, {u"id"_qs, 42}, {u"at"_qs, 5}});
        f.send({{u"t"_qs, u"ack"_qs}, {u"id"_qs, u"a1"_qs}, {u"at"_qs, u"5"_qs}});
        f.send({{u"t"_qs, u"ack"_qs}, {u"id"_qs, u"a2"_qs}, {u"at"_qs, qint64(1'700'000'000'123)}});
        QTRY_COMPARE(f.hub.receipts(f.device.id).size(), 2);
        const QList<QJsonObject> receipts = f.hub.receipts(f.device.id);
        // The two ignored messages were sent first, so finding "a1" at the front shows that no
        // receipt went out for them.
        QCOMPARE(receipts[0], (QJsonObject{{u"t"_qs, u"ack"_qs},
                                           {u"id"_qs, u"a1"_qs},
                                           {u"outcome"_qs, u"acknowledged"_qs}}));
        QCOMPARE(receipts[1].value(u"at"_qs).toInteger(), 1'700'000'000'123);
    }

    // An "active" message asks the service to repeat the ring message of the current alarm, as a
    // screen would that opens while it rings.
    void activeReplaysOnlyAnUnexpiredAlarm()
    {
        ServiceFixture f;
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), u"normal"_qs, true));
        QVERIFY(f.startLive());
        const QJsonObject frame = f.ring({{u"chime"_qs, kDoor}, {u"ttl"_qs, 60}});
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 1);
        f.send({{u"t"_qs, u"active"_qs}});
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 2);
        QVERIFY(f.log.contains(u"active replay "_qs + idOf(frame) + u": appWasOpen=true"_qs));
        // The ttl is 60 seconds, so 61,000 ms puts the alarm just past its lifetime and the next
        // request must go unanswered.
        f.clock.advance(61'000);
        f.send({{u"t"_qs, u"active"_qs}});
        // Short real wait that gives an unwanted replay the time to show up; without it the count
        // would be read too early to prove anything.
        QTest::qWait(20);
        QCOMPARE(f.messagesOfKind(u"ring"_qs).size(), 2);
    }

    void answeredElsewhere()
    {
        ServiceFixture f;
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), u"normal"_qs, true));
        QVERIFY(f.startLive());
        const QJsonObject older = f.ring({{u"chime"_qs, kDoor}});
        // The second ring takes over from the first, which stays in the history unacknowledged.
        const QJsonObject ringing = f.ring({{u"chime"_qs, kDoor}});
        QTRY_COMPARE(activeId(f), idOf(ringing));

        // Not the ringing one: the alarm goes on, the history entry is marked.
        f.hub.sendAnswered(f.device.id, idOf(older));
        QTRY_COMPARE(f.messagesOfKind(u"answered"_qs).size(), 1);
        QVERIFY(f.handler->ringer()->active().has_value());
        // last() is the older ring, as the history starts with the newest; the ringing one is
        // first() below.
        QCOMPARE(f.store().recentAlerts().last().state(), AlertState::acknowledged);

        f.hub.sendAnswered(f.device.id, idOf(ringing));
        QTRY_COMPARE(f.messagesOfKind(u"answered"_qs).size(), 2);
        QCOMPARE(f.messagesOfKind(u"answered"_qs).last().value(u"id"_qs).toString(), idOf(ringing));
        QVERIFY(!f.handler->ringer()->active().has_value());
        QCOMPARE(f.store().recentAlerts().first().state(), AlertState::acknowledged);
        // The hub already knows: only the two "rang" receipts.
        QCOMPARE(f.hub.receipts(f.device.id).size(), 2);
    }

    // A press carries the id of the card it was made on. This checks that the id decides what is
    // acknowledged, not whichever alarm is active when the message arrives.
    void aUsersPressActsOnTheAlarmTheySaw()
    {
        ServiceFixture f;
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), u"normal"_qs, true));
        QVERIFY(f.startLive());
        const QString a = idOf(f.ring({{u"chime"_qs, kDoor}}));
        QTRY_COMPARE(f.messagesOfKind(u"ring"_qs).size(), 1); // A's card shows

        // B is still posting its notification when the user acknowledges A's card.
        f.notifications.hold();
        // Not f.ring(), which would wait for a receipt: B's "rang" is not sent until the held
        // notification is released.
        const QString b = idOf(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}}));
        QTRY_COMPARE(activeId(f), b);
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}, {u"id"_qs, a}});
        // A's acknowledgement reaches the hub while B still holds up the ringer, so the user's
        // answer does not wait for a slow notification server.
        QTRY_VERIFY(f.receiptFor(a, u"acknowledged"_qs).has_value());
        f.notifications.releaseHeld();
        QTRY_VERIFY(f.receiptFor(b, u"rang"_qs).has_value());
        // The press had its turn at the ringer after B: it took A's notification away (again,
        // after B's ring had cancelled it) and left B ringing.
        const QString cancelA = u"cancel "_qs + QString::number(notificationIdFor(a));
        QTRY_COMPARE(f.notifications.calls.count(cancelA), 2);
        QCOMPARE(f.handler->ringer()->active()->event().id(), b);
        QVERIFY(!f.receiptFor(b, u"acknowledged"_qs));
        QTRY_COMPARE(recordOf(f.store(), a)->state(), AlertState::acknowledged);
        QCOMPARE(recordOf(f.store(), b)->state(), AlertState::waiting);

        // A second press on A's card sends nothing more; B's own card stops B.
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}, {u"id"_qs, a}});
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, true}, {u"id"_qs, b}});
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        QTRY_VERIFY(f.receiptFor(b, u"acknowledged"_qs).has_value());
        QTRY_COMPARE(recordOf(f.store(), b)->state(), AlertState::acknowledged);
        // Counted after B's acknowledgement has arrived. B's press was sent after the second one
        // on A, so this is late enough to notice a duplicate for A.
        int acknowledgedA = 0;
        for (const QJsonObject &receipt : f.hub.receipts(f.device.id))
            acknowledgedA +=
                receipt.value(u"id"_qs) == a && receipt.value(u"outcome"_qs) == u"acknowledged"_qs;
        QCOMPARE(acknowledgedA, 1);
        // A card that times out stops its alarm and acknowledges nothing.
        const QString c = idOf(f.ring({{u"chime"_qs, kDoor}}));
        QTRY_COMPARE(activeId(f), c);
        f.send({{u"t"_qs, u"stop"_qs}, {u"byUser"_qs, false}, {u"id"_qs, c}});
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        QVERIFY(!f.receiptFor(c, u"acknowledged"_qs));
    }

    // Shutdown can fall between an await and the code after it. Both cases let a pending step
    // resume after onDestroy and check that it changes nothing.
    void aDestroyedServiceActsNoMoreAfterItsAwaits()
    {
        {
            // A ring waits for its chime sync while the service goes away.
            ServiceFixture f;
            QVERIFY(f.startLive());
            f.hub.defineChime(doorChime(2, QStringLiteral("Door v2")));
            const int syncsBefore = f.syncRequests();
            // Keeps the hub's sync reply back, so that the ring is certain to be waiting for it
            // when the service is destroyed.
            f.hub.setHoldReplies(true);
            const QString id =
                idOf(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}, {u"chime_version"_qs, 2}}));
            QTRY_COMPARE(f.syncRequests(), syncsBefore + 1);
            // The fixture must no longer own the handler, or its destructor would destroy the
            // service again. The local pointer keeps the object alive for the checks below.
            std::shared_ptr<AlarmTaskHandler> handler = std::exchange(f.handler, nullptr);
            test::await(handler->onDestroy(QDateTime::currentDateTime(), false));
            f.hub.setHoldReplies(false);
            f.hub.releaseHeldReplies();
            // The sync ends one way or the other; the ring goes no further.
            QTRY_VERIFY(f.store().chime(kDoor)->version() == 2 ||
                        !f.log.startingWith(u"sync before ring failed: "_qs).isEmpty());
            // The sync result is visible slightly before a resumed ring could act on it; this
            // leaves time for a wrong notification, record or message to appear.
            QTest::qWait(50);
            QVERIFY(!f.notifications.showing.contains(notificationIdFor(id)));
            QVERIFY(!handler->ringer()->active().has_value());
            QVERIFY(f.store().recentAlerts().isEmpty());
            QVERIFY(f.messagesOfKind(u"ring"_qs).isEmpty());
        }
        {
            // New settings arrive just before the service goes away: the link stays down.
            ServiceFixture f;
            QVERIFY(f.startLive());
            f.send({{u"t"_qs, u"settings"_qs}});
            std::shared_ptr<AlarmTaskHandler> handler = std::exchange(f.handler, nullptr);
            test::await(handler->onDestroy(QDateTime::currentDateTime(), false));
            // Long enough in real time for a reconnect over the local connection to show, had the
            // settings message started one.
            QTest::qWait(200);
            QCOMPARE(handler->link()->state(), LinkState::offline);
            QVERIFY(!f.hub.isConnected(f.device.id));
        }
    }

    void aRingAnsweredElsewhereWhileItWaitsDoesNotRing()
    {
        ServiceFixture f;
        f.hub.defineChime(doorChime(1, QStringLiteral("Door"), u"normal"_qs, true));
        QVERIFY(f.startLive());
        // Defined after startLive(), so version 1 is the cached one and a ring naming version 2
        // has to wait for a sync.
        f.hub.defineChime(doorChime(2, QStringLiteral("Door v2"), u"normal"_qs, true));

        // Answered while its chime sync is under way.
        const int syncsBefore = f.syncRequests();
        f.hub.setHoldReplies(true);
        const QString id =
            idOf(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}, {u"chime_version"_qs, 2}}));
        QTRY_COMPARE(f.syncRequests(), syncsBefore + 1);
        f.hub.sendAnswered(f.device.id, id);
        // The screens are told of the answer at once, although they have not yet heard of the
        // ring.
        QTRY_COMPARE(f.messagesOfKind(u"answered"_qs).size(), 1);
        f.hub.setHoldReplies(false);
        f.hub.releaseHeldReplies();
        QTRY_VERIFY(recordOf(f.store(), id).has_value());
        QCOMPARE(recordOf(f.store(), id)->state(), AlertState::acknowledged);
        // The alert is still recorded, so the history is complete, but as "silent" and already
        // acknowledged. The hub gets no receipt, as it was the one to report the answer.
        QCOMPARE(recordOf(f.store(), id)->outcome(), u"silent"_qs);
        QVERIFY(!f.handler->ringer()->active().has_value());
        QVERIFY(!f.notifications.showing.contains(notificationIdFor(id)));
        QVERIFY(f.messagesOfKind(u"ring"_qs).isEmpty());
        QVERIFY(f.hub.receipts(f.device.id).isEmpty());

        // Answered while it waits for the ringer, behind a ring whose notification is slow.
        f.notifications.hold();
        const QString first = idOf(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}}));
        QTRY_COMPARE(activeId(f), first);
        const QString second = idOf(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}}));
        // The log line is written before the ring queues for the ringer. Waiting for it makes sure
        // that the answer below meets a ring that is already under way.
        QTRY_VERIFY(f.log.contains(u"ring "_qs + second + u": appWasOpen=true"_qs));
        f.hub.sendAnswered(f.device.id, second);
        // Lets the answer reach the service while the first ring still blocks the ringer; released
        // sooner, the second might ring before it is known to be answered.
        QTest::qWait(50);
        f.notifications.releaseHeld();
        QTRY_COMPARE(f.messagesOfKind(u"answered"_qs).size(), 2);
        QTRY_COMPARE(recordOf(f.store(), second)->state(), AlertState::acknowledged);
        // No alarm is left, not even the first one, although only the second was answered.
        QTRY_VERIFY(!f.handler->ringer()->active().has_value());
        QVERIFY(!f.notifications.showing.contains(notificationIdFor(second)));
        QVERIFY(!f.receiptFor(second).has_value());
        QCOMPARE(f.messagesOfKind(u"ring"_qs).size(), 1); // the first one's
    }

    // Pushed when what it carries changes (a ring's cursor, a lost connection), never on a clock.
    void statusFollowsTheLink()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        const auto statuses = [&] { return f.messagesOfKind(u"status"_qs); };
        QTRY_VERIFY(!statuses().isEmpty());
        QTRY_COMPARE(statuses().last().value(u"state"_qs).toString(), u"live"_qs);
        // Delivers status messages still on their way, so that the idle count is final before the
        // clock moves.
        QCoreApplication::processEvents();
        const qsizetype idle = statuses().size();
        // Twenty virtual seconds without a change of state must add no status message.
        f.clock.advance(20'000);
        QCoreApplication::processEvents();
        QCOMPARE(statuses().size(), idle);

        const qint64 seq = f.ring({{u"chime"_qs, kDoor}}).value(u"seq"_qs).toInteger();
        QVERIFY(seq > 0);
        QTRY_COMPARE(statuses().last().value(u"cursor"_qs).toLongLong(), seq);
        QCOMPARE(statuses().last().value(u"state"_qs).toString(), u"live"_qs);
        QVERIFY(statuses().last().value(u"retry_in"_qs).isNull());

        // Set before the connection is cut. Otherwise the link could reconnect at once, and
        // "retrying" might pass too quickly to be seen.
        f.hub.setRefuseConnections(503);
        f.hub.abortConnections(f.device.id);
        QTRY_COMPARE(statuses().last().value(u"state"_qs).toString(), u"retrying"_qs);
        QVERIFY(statuses().last().value(u"retry_in"_qs).toLongLong() > 0);
    }

    // What a process killed in a burst leaves on disk: the cursor of the rings recorded, not of
    // those still waiting for the ringer, so the next run asks the hub for those again.
    void persistedCursorWaitsForRingsToBeRecorded()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        // Reads the cursor from the file on disk, not from the store in memory. It gives -1 while
        // the file has no number there, which matches no real one.
        const auto persisted = [&f] {
            return f.storeFixture.fileObject().value(u"cursor"_qs).toInteger(-1);
        };
        const qint64 first = f.ring({{u"chime"_qs, kDoor}}).value(u"seq"_qs).toInteger();
        QTRY_COMPARE(persisted(), first);

        f.notifications.hold(); // the burst's first ring holds the ringer
        // A failed check returns from the test early. The guard is declared after the fixture and
        // so runs before its destructor, which awaits the service's shutdown, and lets the held
        // ring finish first.
        const auto release = qScopeGuard([&f] { f.notifications.releaseHeld(); });
        QList<QJsonObject> burst;
        for (int i = 0; i < 3; ++i)
            burst.append(f.hub.ring(f.device.id, {{u"chime"_qs, kDoor}}));
        const qint64 last = burst.last().value(u"seq"_qs).toInteger();
        // The link's own cursor runs ahead of the one on disk. If the first ring was number 1, the
        // burst takes it to 4 while the file must stay at 1; a cursor saved as 4 now would lose
        // the rings still queued.
        QTRY_COMPARE(f.handler->link()->cursor(), last);
        QTRY_COMPARE(activeId(f), idOf(burst.first()));
        QCOMPARE(persisted(), first);

        f.notifications.releaseHeld();
        QTRY_COMPARE(persisted(), last);
        // The first ring and the three of the burst: none was lost or recorded twice.
        QCOMPARE(f.store().recentAlerts().size(), 4);
    }

    // A volume moved step by step sends a settings message per step: the link stays up through
    // them all. Only a new check-in interval, which the heartbeat runs on, reconnects.
    void settingsReconnectOnlyForANewCheckInInterval()
    {
        ServiceFixture f;
        QVERIFY(f.startLive());
        QTRY_VERIFY(!f.messagesOfKind(u"status"_qs).isEmpty());
        QTRY_COMPARE(f.messagesOfKind(u"status"_qs).last().value(u"state"_qs).toString(),
                     u"live"_qs);
        QCoreApplication::processEvents();
        // Made once the link is live, so it counts reconnections and not the first connection.
        QSignalSpy connected(&f.hub, &Hub::deviceConnected);
        Store store = f.store();
        const auto settingsApplied = [&f](qsizetype statusesBefore, int messages) {
            // Each settings message ends with a status push once it is applied.
            return QTest::qWaitFor(
                [&] { return f.messagesOfKind(u"status"_qs).size() >= statusesBefore + messages; },
                5000);
        };

        qsizetype before = f.messagesOfKind(u"status"_qs).size();
        for (int step = 1; step <= 10; ++step) {
            // Takes the volume down in steps of 0.05, from 0.95 to 0.50, so that each message
            // finds a setting that really changed.
            test::await(store.saveSettings(store.settings().copyWith(1.0 - step * 0.05)));
            f.send({{u"t"_qs, u"settings"_qs}});
        }
        QVERIFY(settingsApplied(before, 10));
        QTest::qWait(50);
        QCOMPARE(connected.size(), 0);
        QCOMPARE(f.hub.connectionCount(f.device.id), 1);
        QCOMPARE(f.handler->link()->state(), LinkState::live);
        // Looks at the statuses pushed since the first step: a short drop and return in between
        // would leave one that is not "live", even if the final state looks right.
        for (const ServiceMessage &status : f.messagesOfKind(u"status"_qs).mid(before))
            QCOMPARE(status.value(u"state"_qs).toString(), u"live"_qs);

        before = f.messagesOfKind(u"status"_qs).size();
        // The fourth argument is the check-in interval; the empty ones before it pass no new
        // value.
        test::await(store.saveSettings(store.settings().copyWith({}, {}, {}, 120)));
        f.send({{u"t"_qs, u"settings"_qs}});
        QVERIFY(settingsApplied(before, 1));
        QTRY_COMPARE(connected.size(), 1);
        QTRY_COMPARE(f.handler->link()->state(), LinkState::live);
        // The old connection is closed as well: a reconnect must not leave the device connected
        // twice.
        QCOMPARE(f.hub.connectionCount(f.device.id), 1);
    }

    void repeatEventRestartsAnOfflineLink()
    {
        // Starts without a pairing. The service then comes up with its link offline and a reason
        // to show, and does not fail the start.
        ServiceFixture f(false);
        test::await(f.handler->onStart(QDateTime::currentDateTime()));
        QCOMPARE(f.handler->link()->state(), LinkState::offline);
        QCOMPARE(f.handler->link()->error(), std::optional<QString>(u"Not paired yet."_qs));
        Store store = f.store();
        test::await(store.savePairing(f.device.id, f.device.name, f.device.token));
        // The pairing went into the store without a message to the service. The repeat event is
        // what makes it look again and connect.
        f.handler->onRepeatEvent(QDateTime::currentDateTime());
        QTRY_VERIFY(f.handler->link()->state() == LinkState::live);
    }

    void destroyPostsTheListeningStoppedNoticeOnlyOnTimeOut()
    {
        // Runs both cases with a fixture of their own, as a service that was destroyed is not
        // started again.
        for (const bool timedOut : {false, true}) {
            ServiceFixture f;
            QVERIFY(f.startLive());
            std::shared_ptr<AlarmTaskHandler> handler = std::exchange(f.handler, nullptr);
            test::await(handler->onDestroy(QDateTime::currentDateTime(), timedOut));
            QCOMPARE(f.notifications.showing.contains(kListeningStoppedId), timedOut);
            QCOMPARE(handler->link()->state(), LinkState::offline);
        }
    }

    // Right after login the keyring may not be there yet: the service waits for it instead of
    // going unpaired, and rings as soon as it answers.
    void pairedServiceWaitsForTheKeyringThenRings()
    {
        ServiceFixture f;
        f.storeFixture.restart(); // the next start of the program
        f.storeFixture.secrets().available = false;
        // Not awaited here: the start is suspended until the keyring answers, and its retries run
        // on the fake clock, which this function has to advance. Awaiting it now would wait
        // forever.
        QCoro::Task<void> start = f.handler->onStart(QDateTime::currentDateTime());
        // Ten steps of two seconds, so the service has retried repeatedly over twenty virtual
        // seconds by the time of the checks.
        for (int i = 0; i < 10; ++i)
            f.clock.advance(2000);
        QVERIFY(Store::waitingForKeyring());
        // While it waits there is no link object at all, so anything that asks for the link during
        // the start has to expect null.
        QCOMPARE(f.handler->link(), nullptr);
        // Logged once for the whole wait, not at each retry.
        QCOMPARE(f.log.startingWith(u"waiting for the system keyring: "_qs).size(), 1);

        f.storeFixture.secrets().available = true;
        // One more step of two seconds is enough for the next retry to find the keyring and let
        // the start go on.
        f.clock.advance(2000);
        test::await(std::move(start));
        QVERIFY(!Store::waitingForKeyring());
        QVERIFY(
            QTest::qWaitFor([&] { return f.handler->link()->state() == LinkState::live; }, 5000));
        const QJsonObject frame = f.ring({{u"chime"_qs, kDoor}, {u"title"_qs, u"Front"_qs}});
        QCOMPARE(f.receiptFor(idOf(frame))->value(u"outcome"_qs).toString(), u"rang"_qs);
    }
};

// Runs with a core application and no display: the service, the hub and the fakes need an event
// loop but no windows.
QTEST_GUILESS_MAIN(TestAlarmTaskHandler)
#include "tst_alarm_task_handler.moc"
