// The notification adapter against a notification server of the test's own on a private bus: what
// it posts, and how the server's activation token reaches the app with the choice it came with.
#include "await_task.h"
#include "private_bus.h"

#include "platform/linux/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QTest>
#include <QVariantMap>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        uint replacesId = 0;
        QStringList actions;
        int urgency = -1;
        int timeoutMs = 0;
        bool resident = false;
    };
    QList<Posted> notified;

public Q_SLOTS:
    QStringList GetCapabilities() { return {u"actions"_s, u"body"_s}; }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &, const QString &,
                const QStringList &actions, const QVariantMap &hints, int timeoutMs)
    {
        notified << Posted{replacesId, actions, hints.value(u"urgency"_s).toInt(), timeoutMs,
                           hints.value(u"resident"_s).toBool()};
        return replacesId != 0 ? replacesId : ++_next;
    }
    void CloseNotification(uint) {}

private:
    uint _next = 40;
};

void emitSignal(QDBusConnection &bus, const QString &name, uint id, const QString &text)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                     u"org.freedesktop.Notifications"_s, name);
    signal << id << text;
    bus.send(signal);
}

} // namespace

class TestNotificationServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void activationTokenComesWithTheChoice()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        QDBusConnection desktop = bus.connect(u"desktop"_s);
        FakeServer server;
        QVERIFY(desktop.registerObject(u"/org/freedesktop/Notifications"_s, &server,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(u"org.freedesktop.Notifications"_s));

        FreedesktopNotifications notifications(bus.connect(u"app"_s));
        QList<NotificationResponse> chosen;
        test::await(notifications.initialize(NotificationInitSettings{
            u"Tallowin"_s, {}, {}, [&](NotificationResponse r) { chosen << r; }}));

        NotificationAttributes ringing;
        ringing.requireAck = true;
        ringing.withCard = true;
        ringing.actions = {{u"acknowledge"_s, u"Acknowledge"_s}};
        test::await(notifications.show(5, u"Smoke"_s, u"Kitchen"_s, ringing, u"s5"_s));
        const uint serverId = *notifications.serverIdFor(5);
        QCOMPARE(server.notified.last().actions, (QStringList{u"default"_s, u"Open Tallowin"_s,
                                                              u"acknowledge"_s, u"Acknowledge"_s}));
        QCOMPARE(server.notified.last().urgency, 2);
        QCOMPARE(server.notified.last().timeoutMs, 0);
        // Chosen, it stays with its card: the server does not take it away on a click.
        QVERIFY(server.notified.last().resident);

        // The server hands out the token right before it reports the click.
        emitSignal(desktop, u"ActivationToken"_s, serverId, u"token-1"_s);
        emitSignal(desktop, u"ActionInvoked"_s, serverId, u"default"_s);
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).activationToken, u"token-1"_s);
        QVERIFY(!chosen.at(0).actionId);
        // A token belongs to its one choice; another notification's token is not ours.
        emitSignal(desktop, u"ActivationToken"_s, serverId + 100, u"not-ours"_s);
        emitSignal(desktop, u"ActionInvoked"_s, serverId, u"acknowledge"_s);
        QTRY_COMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).activationToken, QString());
        QCOMPARE(chosen.at(1).actionId, std::optional<QString>(u"acknowledge"_s));

        // Kept after its alarm: replaced in place with nothing to choose, and a click on it (a
        // server may still send one) goes nowhere.
        NotificationAttributes kept = ringing;
        kept.kept = true;
        test::await(notifications.show(5, u"Smoke"_s, u"Kitchen"_s, kept, u"s5"_s));
        QCOMPARE(server.notified.last().replacesId, serverId);
        QCOMPARE(server.notified.last().actions, QStringList());
        QCOMPARE(server.notified.last().urgency, 1);
        QCOMPARE(server.notified.last().timeoutMs, -1);
        QVERIFY(!server.notified.last().resident);
        emitSignal(desktop, u"ActivationToken"_s, serverId, u"token-2"_s);
        emitSignal(desktop, u"ActionInvoked"_s, serverId, u"default"_s);
        QTest::qWait(200);
        QCOMPARE(chosen.size(), 2);
    }
};

QTEST_MAIN(TestNotificationServer)
#include "tst_notification_server.moc"
