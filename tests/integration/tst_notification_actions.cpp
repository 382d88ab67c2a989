// The ringing notification as a second view of the alarm: the shell, the alarm service and the
// in-process hub, with fake notifications, audio, window and tray.
#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_clock.h"
#include "fake_notifications.h"
#include "fake_tray_service.h"
#include "fake_window.h"
#include "find_widget.h"
#include "store_fixture.h"

#include "desktop/desktop_tray.h"
#include "hub.h"
#include "models/active_alarm.h"
#include "shell/obrin_shell.h"
#include "ui/alarm/alarm_overlay.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

QJsonObject chime(const QString &slug, const QJsonObject &visual)
{
    const QJsonObject audio{
        {u"source"_s, u"tones"_s}, {u"tones"_s, QJsonArray{QJsonArray{880, 200}}}, {u"loop"_s, 5}};
    return {{u"slug"_s, slug},
            {u"name"_s, slug},
            {u"version"_s, 1},
            {u"spec"_s, QJsonObject{{u"audio"_s, audio},
                                    {u"visual"_s, visual},
                                    {u"notify"_s, QJsonObject{{u"requireAck"_s, true}}}}}};
}

// A paired computer running the whole app against the hub: the shell with its card and the
// in-process alarm service.
struct Rig {
    test::FakeClock clock;
    test::StoreFixture storeFixture;
    test::FakeNotifications notifications;
    test::FakeAudioPlayer audio;
    test::FakeWindow window;
    test::FakeTrayService *traySide = new test::FakeTrayService;
    DesktopTray tray{std::unique_ptr<TrayService>(traySide), [](int) {}};
    Hub hub;
    Hub::Device device;
    std::unique_ptr<ObrinShell> shell;

    Rig()
    {
        hub.setTimeSource([this] { return clock.nowMs(); });
        if (!hub.listen())
            qFatal("hub did not listen");
        device = hub.addDevice(u"Desk"_s);
        hub.defineChime(chime(u"door"_s, {{u"mode"_s, u"steady"_s}}));
        hub.defineChime(chime(u"note"_s, {{u"mode"_s, u"none"_s}}));
        Store store = storeFixture.store();
        test::await(store.setBaseUrl(hub.baseUrl()));
        test::await(store.savePairing(device.id, device.name, device.token));
        DesktopTray::setInstance(&tray);
        shell = std::make_unique<ObrinShell>(store, ThemeMode::system, nullptr);
        shell->resize(900, 700);
        shell->show();
        shell->start();
    }
    ~Rig()
    {
        test::await(shell->shutdown());
        shell.reset();
        DesktopTray::setInstance(nullptr);
    }

    [[nodiscard]] bool live()
    {
        return QTest::qWaitFor(
            [&] {
                return hub.isConnected(device.id) && storeFixture.store().chime(u"note"_s) &&
                       notifications.settings.onResponse;
            },
            5000);
    }

    QString ring(const QString &slug)
    {
        const QString id = hub.ring(device.id, {{u"chime"_s, slug}, {u"title"_s, u"Front door"_s}})
                               .value(u"id"_s)
                               .toString();
        if (!QTest::qWaitFor([&] { return !receipts(id, u"rang"_s).isEmpty(); }, 5000))
            qWarning("no rang receipt for %s", qPrintable(id));
        return id;
    }

    QList<QJsonObject> receipts(const QString &id, const QString &outcome) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &receipt : hub.receipts(device.id)) {
            if (receipt.value(u"id"_s) == id && receipt.value(u"outcome"_s) == outcome)
                out << receipt;
        }
        return out;
    }

    std::optional<qint64> acknowledgedAt(const QString &id)
    {
        for (const AlertRecord &record : storeFixture.store().recentAlerts()) {
            if (record.id() == id)
                return record.acknowledgedAtMs();
        }
        return std::nullopt;
    }

    bool cardShows(const QString &id) const
    {
        return shell->activeAlarm() && shell->activeAlarm()->event().id() == id &&
               shell->overlay()->isVisible();
    }
};

} // namespace

class TestNotificationActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "Acknowledge" on the notification does what the card's button does, once; a late action for
    // that alert changes nothing, also while another alarm rings.
    void acknowledgeOnTheNotificationIsTheCardsButton()
    {
        Rig rig;
        QVERIFY(rig.live());
        const QString a = rig.ring(u"door"_s);
        QTRY_VERIFY(rig.cardShows(a));
        QTRY_VERIFY(rig.window.visible);
        const int notice = notificationIdFor(a);
        QVERIFY(rig.notifications.showing.contains(notice));
        QCOMPARE(rig.notifications.showing.value(notice).attributes->actions,
                 (QList<NotificationAction>{{u"acknowledge"_s, u"Acknowledge"_s}}));
        QVERIFY(rig.audio.isPlaying());

        QVERIFY(rig.notifications.choose(notice, u"acknowledge"_s));
        QTRY_COMPARE(rig.receipts(a, u"acknowledged"_s).size(), 1);
        QTRY_VERIFY(rig.acknowledgedAt(a).has_value());
        QCOMPARE(*rig.acknowledgedAt(a),
                 rig.receipts(a, u"acknowledged"_s).first().value(u"at"_s).toInteger());
        QTRY_VERIFY(!rig.audio.isPlaying());
        QTRY_VERIFY(!rig.notifications.showing.contains(notice));
        QVERIFY(!rig.shell->activeAlarm());
        QVERIFY(!rig.shell->overlay()->isVisible());
        // Raised for the alarm, so put away again.
        QTRY_VERIFY(!rig.window.visible);
        QCOMPARE(rig.window.calls.last(), u"hide"_s);

        // Another alarm rings; the first one's action comes in late (the daemon had it queued).
        const QString b = rig.ring(u"door"_s);
        QTRY_VERIFY(rig.cardShows(b));
        const QString cancelA = u"cancel %1"_s.arg(notice);
        const qsizetype cancelsOfA = rig.notifications.calls.count(cancelA);
        rig.notifications.settings.onResponse(
            NotificationResponse{notice, a, std::optional<QString>(u"acknowledge"_s), {}});
        // Handled once the service has made sure that its notification is gone.
        QTRY_COMPARE(rig.notifications.calls.count(cancelA), cancelsOfA + 1);
        QVERIFY(rig.cardShows(b));
        QVERIFY(rig.audio.isPlaying());
        QVERIFY(rig.notifications.showing.contains(notificationIdFor(b)));
        QVERIFY(rig.window.visible);
        // The user acknowledges the second card: its receipt comes after anything the late action
        // could have sent.
        QTest::mouseClick(test::named<QPushButton>(*rig.shell->overlay(), u"Acknowledge"_s),
                          Qt::LeftButton);
        QTRY_COMPARE(rig.receipts(b, u"acknowledged"_s).size(), 1);
        QCOMPARE(rig.receipts(a, u"acknowledged"_s).size(), 1);
        QCOMPARE(rig.receipts(b, u"rang"_s).size(), 1);
        // Raised for the second alarm as well: put away again. (Left pending, the hide would
        // reach whichever window holds the channel next.)
        QTRY_VERIFY(!rig.window.visible);
        QCOMPARE(rig.window.calls.last(), u"hide"_s);
    }

    // A click on the notification brings the window forward; "Acknowledge" on an alarm without a
    // card acknowledges it and leaves the window as the user put it.
    void clickPresentsAndAcknowledgeWorksWithoutACard()
    {
        Rig rig;
        QVERIFY(rig.live());
        const QString id = rig.ring(u"note"_s);
        const int notice = notificationIdFor(id);
        QTRY_VERIFY(rig.notifications.showing.contains(notice));
        QVERIFY(!rig.shell->activeAlarm());
        QVERIFY(rig.window.calls.isEmpty());

        // With the server's activation token: the window may take the focus.
        QVERIFY(rig.notifications.choose(notice, std::nullopt, u"server-token"_s));
        QTRY_COMPARE(rig.window.calls, QStringList{u"present"_s});
        QCOMPARE(rig.window.presentTokens, QStringList{u"server-token"_s});
        QVERIFY(rig.window.visible);
        QVERIFY(rig.audio.isPlaying());
        QVERIFY(rig.receipts(id, u"acknowledged"_s).isEmpty());

        QVERIFY(rig.notifications.choose(notice, u"acknowledge"_s));
        QTRY_COMPARE(rig.receipts(id, u"acknowledged"_s).size(), 1);
        QTRY_VERIFY(!rig.audio.isPlaying());
        QTRY_VERIFY(!rig.notifications.showing.contains(notice));
        QTRY_VERIFY(rig.acknowledgedAt(id).has_value());
        QVERIFY(rig.window.visible);
        QCOMPARE(rig.window.calls, QStringList{u"present"_s});
    }
};

QTEST_MAIN(TestNotificationActions)
#include "tst_notification_actions.moc"
