// The alarm service end to end: tallowin-hub as a process, the live link, the task handler, the
// ringer with the real notification and audio adapters, a notification daemon (dunst) and an audio
// server (a PulseAudio null sink), and the receipts back at the hub.
//
// The first group runs the real `tallowin` program. It has no screens yet, so the flows that start
// on a screen ("stop" after the user acknowledged, "settings" after a change) run the same service
// in this process through createAlarmRuntime() and toAlarm().
#include "await_task.h"
#include "hub_process.h"
#include "notification_monitor.h"
#include "sink_recorder.h"

#include "alarm/alarm_runtime.h"
#include "alarm/alarm_task_handler.h"
#include "core/clock.h"
#include "store/store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tallowin;
using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

qint64 nowUs()
{
    return Clock::instance().nowUs();
}

// Runs `body` with the process-wide store opened on another configuration folder.
template <typename Body>
void withStoreAt(const QString &configHome, Body body)
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    Store::resetShared();
    Store store = test::await(Store::open());
    body(store);
    Store::resetShared();
    qputenv("XDG_CONFIG_HOME", previous);
}

// One running `tallowin` with a paired scratch configuration of its own.
class Program {
public:
    QTemporaryDir config;
    QString deviceId;
    QProcess process;

    bool pair(HubProcess &hub, const QString &name, QString *failure)
    {
        deviceId = pairWithTool(hub, config.path(), name, failure);
        return !deviceId.isEmpty();
    }

    bool start(HubProcess &hub)
    {
        process.setProcessEnvironment(programEnvironment(config.path()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        return process.waitForStarted(5'000) &&
               QTest::qWaitFor([&] { return hub.isConnected(deviceId); }, 15'000);
    }

    // Ends it the way a service manager would; true when it left with status 0.
    bool terminate()
    {
        if (process.state() == QProcess::NotRunning)
            return false;
        process.terminate();
        return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString log() { return QString::fromUtf8(process.readAll()); }
};

QJsonObject chime(const QString &slug, int version, const QJsonObject &spec)
{
    return {{u"slug"_s, slug}, {u"name"_s, slug}, {u"version"_s, version}, {u"spec"_s, spec}};
}

// A short sound, so that one ring's sound has ended before the next test looks for silence.
const QJsonObject kShortAudio{{u"source"_s, u"tones"_s},
                              {u"tones"_s, QJsonArray{QJsonArray{880, 250}}}};
// A sound that goes on until the alarm is stopped. Each play outlasts the silence checks' grace
// period, so a stop that only ends the repeating, not the sound, is heard.
const QJsonObject kLongAudio{{u"source"_s, u"tones"_s},
                             {u"tones"_s, QJsonArray{QJsonArray{660, 3000}}},
                             {u"loop"_s, 20},
                             {u"gapMs"_s, 100}};

} // namespace

class AlarmServiceTest : public QObject {
    Q_OBJECT

private:
    HubProcess _hub;
    NotificationMonitor _notifications;
    SinkRecorder _sink;
    Program _program; // a device as it comes
    Program _muted;   // a device muted for the next hour

    QJsonObject _ring(Program &program, const QJsonObject &fields)
    {
        return _hub.ring(program.deviceId, fields);
    }
    std::optional<NotificationMonitor::Posted> _waitForNotice(const QString &summary,
                                                              int timeoutMs = 5'000)
    {
        return _notifications.waitForPosted(
            [&](const NotificationMonitor::Posted &p) { return p.summary == summary; }, timeoutMs);
    }
    bool _noticeSeen(const QString &summary)
    {
        return !_notifications
                    .postedMatching(
                        [&](const NotificationMonitor::Posted &p) { return p.summary == summary; })
                    .isEmpty();
    }
    // Whether the sink carried sound within the window after `fromUs`.
    bool _soundAfter(qint64 fromUs, qint64 windowUs = 3'000'000)
    {
        (void)QTest::qWaitFor([&] { return _sink.firstLoudAfter(fromUs, windowUs).has_value(); },
                              int(windowUs / 1000) + 2'000);
        return _sink.firstLoudAfter(fromUs, windowUs).has_value();
    }
    // Peaks per 100 ms around a moment, for failure messages.
    QByteArray _envelope(qint64 aroundUs)
    {
        QString text = u"sink peaks per 100 ms from -1 s:"_s;
        for (qint64 t = aroundUs - 1'000'000; t < aroundUs + 2'000'000; t += 100'000)
            text += u' ' + QString::number(_sink.peakBetween(t, t + 100'000));
        return text.toUtf8();
    }
    // Whether the sink stayed silent for the window after `fromUs` (waits until it is recorded).
    bool _silentAfter(qint64 fromUs, qint64 windowUs)
    {
        (void)QTest::qWaitFor([&] { return _sink.recordedUntilUs() > fromUs + windowUs; },
                              int(windowUs / 1000) + 3'000);
        return _sink.peakBetween(fromUs, fromUs + windowUs) < 200;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop of tests/e2e/desktop-session.sh");
        QVERIFY(_notifications.start());
        QVERIFY2(_sink.start(qEnvironmentVariable("TALLOWIN_NULL_SINK")),
                 "no samples from the null sink's monitor");
        QVERIFY2(_hub.start(), qPrintable(_hub.failure()));

        const QJsonObject bellNotify{{u"title"_s, u"Bell: {{title}}"_s}};
        _hub.defineChime(
            chime(u"bell"_s, 1, {{u"audio"_s, kShortAudio}, {u"notify"_s, bellNotify}}));
        // Rings until stopped; its notification goes when the alarm stops.
        _hub.defineChime(chime(u"siren"_s, 1,
                               {{u"audio"_s, kLongAudio},
                                {u"notify"_s, QJsonObject{{u"title"_s, u"Siren: {{title}}"_s},
                                                          {u"requireAck"_s, true}}}}));
        // Stays at the daemon until someone removes it. Removing it there records a dismissal
        // but leaves the alarm ringing, so its sound repeats for 1 s only: it must not reach the
        // silence checks of later tests.
        _hub.defineChime(chime(u"keep"_s, 1,
                               {{u"audio"_s, kShortAudio},
                                {u"notify"_s, QJsonObject{{u"title"_s, u"Keep: {{title}}"_s},
                                                          {u"persistent"_s, true},
                                                          {u"requireAck"_s, true},
                                                          {u"ringSeconds"_s, 1}}}}));
        _hub.defineChime(chime(u"alarm"_s, 1,
                               {{u"audio"_s, kShortAudio},
                                {u"priority"_s, u"critical"_s},
                                {u"notify"_s, QJsonObject{{u"title"_s, u"Alarm: {{title}}"_s}}}}));

        QString failure;
        QVERIFY2(_program.pair(_hub, u"E2E desktop"_s, &failure), qPrintable(failure));
        QVERIFY2(_muted.pair(_hub, u"E2E muted desktop"_s, &failure), qPrintable(failure));
        // Muting is a local setting: written into the device's store before it starts.
        withStoreAt(_muted.config.path(), [](Store &store) {
            const qint64 hourFromNow = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
            test::await(store.saveSettings(store.settings().copyWith(
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, hourFromNow)));
        });
        QVERIFY2(_program.start(_hub), qPrintable(_program.log()));
        QVERIFY2(_muted.start(_hub), qPrintable(_muted.log()));
        // Its first chime sync has landed once the device knows the chimes; give it a moment.
        QVERIFY(
            QTest::qWaitFor([&] { return _hub.requestCount(u"/v1/device/sync"_s) >= 2; }, 10'000));
    }

    void cleanupTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TALLOWIN_DESKTOP"))
            return;
        // SIGTERM stops the service cleanly: status 0.
        QVERIFY2(_program.terminate(), qPrintable(_program.log()));
        QVERIFY2(_muted.terminate(), qPrintable(_muted.log()));
        _sink.stop();
        _notifications.stop();
        _hub.stop();
    }

    // A fresh ring of a cached chime: notification at the daemon, sound at the sink, "rang".
    void freshRingRings()
    {
        const qint64 sentUs = nowUs();
        const QJsonObject frame = _ring(_program, {{u"chime"_s, u"bell"_s},
                                                   {u"title"_s, u"Front door"_s},
                                                   {u"body"_s, u"Someone is at the door"_s}});
        const QString id = frame.value(u"id"_s).toString();

        const QJsonObject receipt = _hub.waitForReceipt(_program.deviceId, id, u"rang"_s, 5'000);
        QVERIFY2(!receipt.isEmpty(), qPrintable(_program.log()));
        QVERIFY(!receipt.contains(u"reason"_s));
        QVERIFY(!receipt.contains(u"at"_s));

        const auto notice = _waitForNotice(u"Bell: Front door"_s);
        QVERIFY(notice);
        QCOMPARE(notice->body, u"Someone is at the door"_s);
        QVERIFY(notice->callUs >= sentUs);
        // It stands for the card: no expiry of the daemon's own, gone when the alarm ends; an
        // ordinary urgency, since nobody has to acknowledge it.
        QCOMPARE(notice->expireTimeoutMs, 0);
        QCOMPARE(notice->urgency, 1);
        QVERIFY2(_soundAfter(sentUs), "no sound reached the null sink");
    }

    // A chime the device has not cached: one sync before ringing, then the new chime rings.
    void unknownChimeSyncsOnceThenRings()
    {
        _hub.defineChime(chime(u"late"_s, 1,
                               {{u"audio"_s, kShortAudio},
                                {u"notify"_s, QJsonObject{{u"title"_s, u"Late: {{title}}"_s}}}}));
        const int syncsBefore = _hub.requestCount(u"/v1/device/sync"_s);
        const QString id =
            _ring(_program,
                  {{u"chime"_s, u"late"_s}, {u"chime_version"_s, 1}, {u"title"_s, u"Garage"_s}})
                .value(u"id"_s)
                .toString();

        QVERIFY(!_hub.waitForReceipt(_program.deviceId, id, u"rang"_s, 5'000).isEmpty());
        QCOMPARE(_hub.requestCount(u"/v1/device/sync"_s), syncsBefore + 1);
        // The synced chime's title template, not the default chime's.
        QVERIFY(_waitForNotice(u"Late: Garage"_s));
    }

    // A ring past its time to live: "silent"/"expired" at once, the missed notice 3 s later.
    void staleRingIsSilentThenAnnounced()
    {
        const qint64 raisedMs = QDateTime::currentMSecsSinceEpoch() - 10 * 60'000;
        const QString id = _ring(_program, {{u"chime"_s, u"bell"_s},
                                            {u"title"_s, u"Back door"_s},
                                            {u"body"_s, u"Left open"_s},
                                            {u"at"_s, raisedMs},
                                            {u"ttl"_s, 60}})
                               .value(u"id"_s)
                               .toString();
        const QJsonObject receipt = _hub.waitForReceipt(_program.deviceId, id, u"silent"_s, 5'000);
        QVERIFY(!receipt.isEmpty());
        QCOMPARE(receipt.value(u"reason"_s).toString(), u"expired"_s);
        const qint64 receiptUs = nowUs();

        const auto notice = _waitForNotice(u"Bell: Back door"_s, 8'000);
        QVERIFY(notice);
        QCOMPARE(notice->body,
                 u"Left open · Arrived 10 min late, while this device was offline."_s);
        // Gathered for 3 s after the last stale ring; an alert that rang would have shown at once.
        const qint64 delayMs = (notice->callUs - receiptUs) / 1000;
        QVERIFY2(delayMs >= 2'500 && delayMs <= 4'500, qPrintable(QString::number(delayMs)));
    }

    // A muted device: a normal chime is only recorded ("suppressed"/"muted"); a critical one rings.
    void mutedDeviceSuppressesAllButCritical()
    {
        const qint64 sentUs = nowUs();
        const QString quiet = _ring(_muted, {{u"chime"_s, u"bell"_s}, {u"title"_s, u"Hush"_s}})
                                  .value(u"id"_s)
                                  .toString();
        const QJsonObject receipt =
            _hub.waitForReceipt(_muted.deviceId, quiet, u"suppressed"_s, 5'000);
        QVERIFY2(!receipt.isEmpty(), qPrintable(_muted.log()));
        QCOMPARE(receipt.value(u"reason"_s).toString(), u"muted"_s);
        QVERIFY(_silentAfter(sentUs, 1'500'000));
        QVERIFY(!_noticeSeen(u"Bell: Hush"_s));

        const qint64 criticalUs = nowUs();
        const QString loud = _ring(_muted, {{u"chime"_s, u"alarm"_s}, {u"title"_s, u"Smoke"_s}})
                                 .value(u"id"_s)
                                 .toString();
        QVERIFY(!_hub.waitForReceipt(_muted.deviceId, loud, u"rang"_s, 5'000).isEmpty());
        const auto notice = _waitForNotice(u"Alarm: Smoke"_s);
        QVERIFY(notice);
        QCOMPARE(notice->urgency, 2); // critical
        QVERIFY(_soundAfter(criticalUs));
    }

    // Answered on another device: the alarm stops here (notification removed, sound ends) and this
    // device sends nothing more for it.
    void answeredElsewhereStopsWithoutReceipt()
    {
        const qint64 sentUs = nowUs();
        const QString id = _ring(_program, {{u"chime"_s, u"siren"_s}, {u"title"_s, u"Intruder"_s}})
                               .value(u"id"_s)
                               .toString();
        QVERIFY(!_hub.waitForReceipt(_program.deviceId, id, u"rang"_s, 5'000).isEmpty());
        const auto notice = _waitForNotice(u"Siren: Intruder"_s);
        QVERIFY(notice);
        QVERIFY(_soundAfter(sentUs));

        _hub.answered(_program.deviceId, id);
        QVERIFY(QTest::qWaitFor(
            [&] { return _notifications.closeCalls().contains(notice->serverId); }, 5'000));
        const qint64 closedUs = nowUs();
        // The sound ends with the alarm (allow the sink's buffer to drain).
        QVERIFY2(_silentAfter(closedUs + 500'000, 1'500'000), _envelope(closedUs).constData());
        QCOMPARE(_hub.receipts(_program.deviceId, id).size(), 1);
    }

    // An alarm whose notification stays (persistent, waits for acknowledgement) is answered on
    // another device: the notification stays to show that it rang, replaced in place by one that
    // offers no "Acknowledge" and no longer claims the urgency of a waiting alarm.
    void answeredElsewhereKeepsANotificationThatOffersNothing()
    {
        const QString id = _ring(_program, {{u"chime"_s, u"keep"_s}, {u"title"_s, u"Letter"_s}})
                               .value(u"id"_s)
                               .toString();
        QVERIFY(!_hub.waitForReceipt(_program.deviceId, id, u"rang"_s, 5'000).isEmpty());
        const auto notice = _waitForNotice(u"Keep: Letter"_s);
        QVERIFY(notice);
        QVERIFY2(notice->actions.contains(u"acknowledge"_s),
                 qPrintable(notice->actions.join(u',')));
        QCOMPARE(notice->urgency, 2);
        QCOMPARE(notice->expireTimeoutMs, 0);

        _hub.answered(_program.deviceId, id);
        const auto kept = _notifications.waitForPosted(
            [&](const NotificationMonitor::Posted &p) {
                return p.replacesId == notice->serverId && p.callUs > notice->callUs;
            },
            5'000);
        QVERIFY2(kept, qPrintable(_program.log()));
        QCOMPARE(kept->serverId, notice->serverId);
        QCOMPARE(kept->summary, notice->summary);
        QCOMPARE(kept->body, notice->body);
        QCOMPARE(kept->actions, QStringList());
        QCOMPARE(kept->urgency, 1);
        QCOMPARE(kept->expireTimeoutMs, 0);
        QVERIFY(!_notifications.closeCalls().contains(notice->serverId));
        QCOMPARE(_hub.receipts(_program.deviceId, id).size(), 1);
        QCOMPARE(QProcess::execute(u"dunstctl"_s, {u"close-all"_s}), 0);
    }

    // The program is stopped while alarms ring: what it leaves at the daemon offers nothing that
    // would need the program. A replaced alarm of an ordinary chime was taken away, the kept one
    // replaced in place.
    void stoppedWhileRingingLeavesNothingToPress()
    {
        Program stopping;
        QString failure;
        QVERIFY2(stopping.pair(_hub, u"E2E stopping desktop"_s, &failure), qPrintable(failure));
        QVERIFY2(stopping.start(_hub), qPrintable(stopping.log()));
        _ring(stopping, {{u"chime"_s, u"siren"_s}, {u"title"_s, u"Stairs"_s}});
        const auto sirenNotice = _waitForNotice(u"Siren: Stairs"_s);
        QVERIFY(sirenNotice);
        _ring(stopping, {{u"chime"_s, u"keep"_s}, {u"title"_s, u"Attic"_s}});
        const auto keepNotice = _waitForNotice(u"Keep: Attic"_s);
        QVERIFY(keepNotice);
        QVERIFY(QTest::qWaitFor(
            [&] { return _notifications.closeCalls().contains(sirenNotice->serverId); }, 5'000));

        QVERIFY2(stopping.terminate(), qPrintable(stopping.log()));
        const auto kept = _notifications.waitForPosted(
            [&](const NotificationMonitor::Posted &p) {
                return p.replacesId == keepNotice->serverId;
            },
            5'000);
        QVERIFY2(kept, qPrintable(stopping.log()));
        QCOMPARE(kept->summary, u"Keep: Attic"_s);
        QCOMPARE(kept->actions, QStringList());
        QCOMPARE(kept->urgency, 1);
        QVERIFY(!_notifications.closeCalls().contains(keepNotice->serverId));
        QCOMPARE(QProcess::execute(u"dunstctl"_s, {u"close-all"_s}), 0);
    }

    // The user removes a notification at the daemon: the device sends "dismissed" with the time
    // on its next connection.
    void dismissalAtDaemonSentAfterReconnect()
    {
        const QString id = _ring(_program, {{u"chime"_s, u"keep"_s}, {u"title"_s, u"Parcel"_s}})
                               .value(u"id"_s)
                               .toString();
        QVERIFY(!_hub.waitForReceipt(_program.deviceId, id, u"rang"_s, 5'000).isEmpty());
        const auto notice = _waitForNotice(u"Keep: Parcel"_s);
        QVERIFY(notice);
        QCOMPARE(notice->expireTimeoutMs, 0); // stays until removed

        // The user clears the notifications at the daemon.
        QCOMPARE(QProcess::execute(u"dunstctl"_s, {u"close-all"_s}), 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto &c : _notifications.closedSignals()) {
                    if (c.serverId == notice->serverId)
                        return true;
                }
                return false;
            },
            5'000));
        qint64 closedMs = 0;
        for (const auto &c : _notifications.closedSignals()) {
            if (c.serverId == notice->serverId) {
                QCOMPARE(c.reason, 2u); // dismissed by the user
                closedMs = c.timeUs / 1000;
            }
        }
        // Nothing is sent while the link stays up.
        QTest::qWait(500);
        QVERIFY(_hub.receipts(_program.deviceId, id).size() == 1);

        const int connectsBefore = _hub.connectCount(_program.deviceId);
        _hub.dropConnections(_program.deviceId);
        const QJsonObject dismissed =
            _hub.waitForReceipt(_program.deviceId, id, u"dismissed"_s, 15'000);
        QVERIFY2(!dismissed.isEmpty(), qPrintable(_program.log()));
        QVERIFY(_hub.connectCount(_program.deviceId) > connectsBefore);
        QVERIFY(dismissed.value(u"at"_s).isDouble());
        const qint64 atMs = dismissed.value(u"at"_s).toInteger();
        QVERIFY2(qAbs(atMs - closedMs) < 1'000, qPrintable(QString::number(atMs - closedMs)));

        // The history entry carries the dismissal too.
        withStoreAt(_program.config.path(), [&](Store &store) {
            bool marked = false;
            for (const AlertRecord &r : store.recentAlerts()) {
                if (r.id() == id)
                    marked = r.dismissedAtMs() == atMs;
            }
            QVERIFY(marked);
        });
    }

    // The flows that start on a screen, with the service in this process: "stop" after the user
    // acknowledged, and "settings" after the device settings changed.
    void screenMessagesInProcess()
    {
        Program device; // only its configuration: the service runs here
        QString failure;
        QVERIFY2(device.pair(_hub, u"E2E in-process"_s, &failure), qPrintable(failure));
        const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", device.config.path().toUtf8());
        Store::resetShared();
        auto restore = qScopeGuard([&] {
            Store::resetShared();
            qputenv("XDG_CONFIG_HOME", previousConfig);
        });

        std::unique_ptr<AlarmRuntime> runtime = createAlarmRuntime();
        QList<ServiceMessage> messages;
        QObject receiver;
        runtime->listen(&receiver, [&](const ServiceMessage &m) { messages.append(m); });
        test::await(runtime->start());
        auto stopRuntime = qScopeGuard([&] { test::await(runtime->stop()); });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device.deviceId); }, 10'000));

        // Only this device may sound from here on, or the silence check below proves nothing.
        QVERIFY2(_silentAfter(nowUs(), 700'000), _envelope(nowUs()).constData());

        // The user acknowledges on the alarm card.
        const qint64 sentUs = nowUs();
        const QString id =
            _hub.ring(device.deviceId, {{u"chime"_s, u"siren"_s}, {u"title"_s, u"Water leak"_s}})
                .value(u"id"_s)
                .toString();
        QVERIFY(!_hub.waitForReceipt(device.deviceId, id, u"rang"_s, 5'000).isEmpty());
        const auto notice = _waitForNotice(u"Siren: Water leak"_s);
        QVERIFY(notice);
        QVERIFY(_soundAfter(sentUs));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const ServiceMessage &m : messages) {
                    if (m.value(u"t"_s) == u"ring"_s && m.value(u"id"_s) == id)
                        return m.value(u"app_was_open"_s).toBool();
                }
                return false;
            },
            2'000));

        const qint64 beforeMs = QDateTime::currentMSecsSinceEpoch();
        runtime->toAlarm(QVariantMap{{u"t"_s, u"stop"_s}, {u"byUser"_s, true}});
        const qint64 afterMs = QDateTime::currentMSecsSinceEpoch();
        const QJsonObject ack = _hub.waitForReceipt(device.deviceId, id, u"acknowledged"_s, 5'000);
        QVERIFY(!ack.isEmpty());
        const qint64 atMs = ack.value(u"at"_s).toInteger(-1);
        QVERIFY(atMs >= beforeMs && atMs <= afterMs);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const AlertRecord &r : test::await(Store::open()).recentAlerts()) {
                    if (r.id() == id)
                        return r.acknowledgedAtMs() == atMs;
                }
                return false;
            },
            3'000));
        QVERIFY(QTest::qWaitFor(
            [&] { return _notifications.closeCalls().contains(notice->serverId); }, 3'000));
        const qint64 stoppedUs = nowUs();
        QVERIFY2(_silentAfter(stoppedUs + 500'000, 1'000'000), _envelope(stoppedUs).constData());

        // New settings from the home screen: stored, then announced; they apply at once, over
        // the same connection (only a new check-in interval needs another one).
        Store store = test::await(Store::open());
        const qint64 hourFromNow = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
        test::await(store.saveSettings(store.settings().copyWith(
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, hourFromNow)));
        const int connectsBefore = _hub.connectCount(device.deviceId);
        const qsizetype messagesBefore = messages.size();
        runtime->toAlarm(QVariantMap{{u"t"_s, u"settings"_s}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (qsizetype i = messagesBefore; i < messages.size(); ++i) {
                    if (messages.at(i).value(u"t"_s) == u"status"_s &&
                        messages.at(i).value(u"state"_s) == u"live"_s)
                        return true;
                }
                return false;
            },
            10'000));
        QCOMPARE(_hub.connectCount(device.deviceId), connectsBefore);
        const QString quiet =
            _hub.ring(device.deviceId, {{u"chime"_s, u"bell"_s}, {u"title"_s, u"Quiet now"_s}})
                .value(u"id"_s)
                .toString();
        const QJsonObject suppressed =
            _hub.waitForReceipt(device.deviceId, quiet, u"suppressed"_s, 5'000);
        QVERIFY(!suppressed.isEmpty());
        QCOMPARE(suppressed.value(u"reason"_s).toString(), u"muted"_s);
    }
};

QTEST_MAIN(AlarmServiceTest)
#include "tst_alarm_service.moc"
