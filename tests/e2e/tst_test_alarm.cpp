// The test alarm on a real desktop: the home screen's button, the alarm service in this process
// against an in-process hub, the notification daemon of the session and a PulseAudio null sink
// whose monitor is recorded. Runs inside tests/e2e/desktop-session.sh; skipped elsewhere.
#include "fake_tray_service.h"
#include "fake_window.h"
#include "find_widget.h"
#include "notification_monitor.h"
#include "sink_recorder.h"
#include "store_fixture.h"

#include "await_task.h"
#include "core/clock.h"
#include "desktop/desktop_tray.h"
#include "hub.h"
#include "platform/notification_server_info.h"
#include "shell/obrin_shell.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/home/about_dialog.h"
#include "ui/home/home_screen.h"
#include "ui/home/home_test_alarm_card.h"

#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tallowin;
using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

qint64 nowUs()
{
    return Clock::instance().nowUs();
}

// Rings until acknowledged: each play outlasts the checks below, so a stop that leaves the sound
// playing is heard.
const QJsonObject kSiren{
    {u"slug"_s, u"siren"_s},
    {u"name"_s, u"Siren"_s},
    {u"version"_s, 3},
    {u"spec"_s,
     QJsonObject{
         {u"audio"_s, QJsonObject{{u"source"_s, u"tones"_s},
                                  {u"tones"_s, QJsonArray{QJsonArray{660, 3000}}},
                                  {u"loop"_s, 20},
                                  {u"gapMs"_s, 100}}},
         {u"notify"_s, QJsonObject{{u"title"_s, u"Siren: {{title}}"_s}, {u"requireAck"_s, true}}}}},
};

} // namespace

class TestTestAlarm : public QObject {
    Q_OBJECT

    NotificationMonitor _notifications;
    SinkRecorder _sink;

    bool _soundAfter(qint64 fromUs, qint64 windowUs = 4'000'000)
    {
        (void)QTest::qWaitFor([&] { return _sink.firstLoudAfter(fromUs, windowUs).has_value(); },
                              int(windowUs / 1000) + 1000);
        return _sink.firstLoudAfter(fromUs, windowUs).has_value();
    }
    bool _silentAfter(qint64 fromUs, qint64 windowUs)
    {
        (void)QTest::qWaitFor([&] { return _sink.recordedUntilUs() > fromUs + windowUs; },
                              int(windowUs / 1000) + 3000);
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
    }

    void cleanupTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TALLOWIN_DESKTOP"))
            return;
        _sink.stop();
        _notifications.stop();
    }

    // The button on the home screen rings the chosen chime here: the card over the window
    // brought forward, the notification at the daemon, the sound at the sink; "Acknowledge"
    // ends all three. The hub receives no frame and no request, the history stays empty and
    // the cursor where it was.
    void testAlarmRingsThisComputerOnly()
    {
        StoreFixture storeFixture;
        Store store = storeFixture.store();
        Hub hub;
        QVERIFY(hub.listen());
        const Hub::Device device = hub.addDevice(u"E2E test alarm"_s);
        hub.defineChime(kSiren);
        test::await(store.setBaseUrl(hub.baseUrl()));
        test::await(store.savePairing(device.id, device.name, device.token));

        auto *traySide = new FakeTrayService;
        DesktopTray tray{std::unique_ptr<TrayService>(traySide), [](int) {}};
        DesktopTray::setInstance(&tray);
        FakeWindow window;
        auto shell = std::make_unique<ObrinShell>(store, ThemeMode::system, nullptr);
        auto cleanup = qScopeGuard([&] {
            shell.reset();
            DesktopTray::setInstance(nullptr);
        });
        shell->resize(900, 700);
        shell->show();
        shell->start();
        QVERIFY(QTest::qWaitFor(
            [&] { return hub.isConnected(device.id) && store.chime(u"siren"_s).has_value(); },
            10'000));
        QVERIFY(QTest::qWaitFor([&] { return shell->homeScreen() != nullptr; }, 5'000));
        shell->homeScreen()->refresh();
        auto *card = shell->homeScreen()->findChild<HomeTestAlarmCard *>();
        QVERIFY(card);
        QCOMPARE(card->chosenChime(), u"siren"_s);

        // Only this test may sound from here on, or the checks below prove nothing.
        QVERIFY(_silentAfter(nowUs(), 500'000));
        QTest::qWait(300); // whatever going live sent has reached the hub
        const qsizetype framesBefore = hub.framesIn(device.id).size();
        const qsizetype requestsBefore = hub.requests().size();
        const qint64 cursorBefore = store.cursor();
        window.calls.clear();

        const qint64 pressUs = nowUs();
        QTest::mouseClick(card->ringButton(), Qt::LeftButton);
        QVERIFY(
            QTest::qWaitFor([&] { return shell->overlay() && shell->overlay()->alarm(); }, 5'000));
        AlarmOverlay *overlay = shell->overlay();
        QCOMPARE(overlay->sourceText(), u"Test alarm"_s);
        QCOMPARE(overlay->slugText(), u"siren"_s);
        QCOMPARE(overlay->headlineText(), u"This is a test"_s);
        // The window comes forward for it (the channel answers on a later turn).
        QVERIFY(QTest::qWaitFor([&] { return window.calls.contains(u"present"_s); }, 3'000));
        const auto notice = _notifications.waitForPosted(
            [](const NotificationMonitor::Posted &p) {
                return p.summary == u"Siren: This is a test"_s;
            },
            5'000);
        QVERIFY(notice);
        QVERIFY2(_soundAfter(pressUs), "no sound reached the null sink");

        QTest::mouseClick(test::named<QPushButton>(*overlay, u"Acknowledge"_s), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !shell->overlay() || !shell->overlay()->alarm(); },
                                3'000));
        QVERIFY(QTest::qWaitFor(
            [&] { return _notifications.closeCalls().contains(notice->serverId); }, 3'000));
        const qint64 stoppedUs = nowUs();
        QVERIFY2(_silentAfter(stoppedUs + 500'000, 1'000'000), "the sound went on");

        QTest::qWait(500); // time for anything sent to arrive
        QCOMPARE(hub.framesIn(device.id).size(), framesBefore);
        QCOMPARE(hub.requests().size(), requestsBefore);
        QVERIFY(test::await(Store::open()).recentAlerts().isEmpty());
        QVERIFY(store.pendingDismissals().isEmpty());
        QCOMPARE(store.cursor(), cursorBefore);
    }

    // The session's notification server answers for itself, and "Copy diagnostics" reports it.
    void diagnosticsNameTheNotificationServer()
    {
        const NotificationServerInfo info =
            test::await(queryNotificationServer(QDBusConnection::sessionBus()));
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QCOMPARE(info.name, u"dunst"_s);
        QVERIFY(info.capabilities.contains(u"body"_s));

        StoreFixture storeFixture;
        AboutDialog dialog(storeFixture.store(), LinkStatus::offline(), {});
        dialog.show();
        QSignalSpy copied(&dialog, &AboutDialog::copied);
        QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(copied.size(), 1, 5'000);
        const QString text = copied.first().first().toString();
        QVERIFY2(text.contains(u"\nNotification server: dunst "_s + info.version + u" ("_s +
                               info.vendor + u", protocol "_s + info.specVersion + u")\n"_s),
                 qPrintable(text));
        QVERIFY2(text.contains(u"\nCapabilities: "_s + info.capabilities.join(u", "_s) + u'\n'),
                 qPrintable(text));
    }
};

QTEST_MAIN(TestTestAlarm)
#include "tst_test_alarm.moc"
