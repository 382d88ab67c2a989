#include "platform/linux/system_wake_monitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Stands in for logind and NetworkManager on a private bus.
struct SystemServices {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"wake"_s);
    bool owned = false;

    SystemServices()
    {
        owned = bus.isConnected() && bus.registerService(u"org.freedesktop.NetworkManager"_s) &&
                bus.registerService(u"org.freedesktop.login1"_s);
    }
    ~SystemServices() { QDBusConnection::disconnectFromBus(u"wake"_s); }

    // Each signal reaches the bus before the next is sent: a round trip to the bus after it.
    void emitInOrder(const QDBusMessage &signal)
    {
        bus.send(signal);
        bus.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s,
                                                u"/org/freedesktop/DBus"_s,
                                                u"org.freedesktop.DBus"_s, u"GetId"_s));
    }
    void networkState(uint state)
    {
        emitInOrder(QDBusMessage::createSignal(u"/org/freedesktop/NetworkManager"_s,
                                               u"org.freedesktop.NetworkManager"_s,
                                               u"StateChanged"_s)
                    << state);
    }
    void prepareForSleep(bool sleeping)
    {
        emitInOrder(QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                               u"org.freedesktop.login1.Manager"_s,
                                               u"PrepareForSleep"_s)
                    << sleeping);
    }
};

} // namespace

class TestWakeMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void comingBackOnlineAndWakingUpAreTold()
    {
        SystemServices services;
        if (!services.owned)
            QSKIP("needs a session bus with the system services' names free");
        SystemWakeMonitor monitor(QDBusConnection::sessionBus());
        QSignalSpy online(&monitor, &WakeMonitor::networkOnline);
        QSignalSpy resumed(&monitor, &WakeMonitor::resumed);

        // Online from the start: nothing to tell. Connecting, local and site-only connections
        // are not online; each return to a global connection is told once.
        for (const uint state : {70u, 20u, 40u, 70u, 70u, 60u, 70u})
            services.networkState(state);
        services.prepareForSleep(true);
        services.prepareForSleep(false);
        QTRY_COMPARE(resumed.size(), 1);
        QCOMPARE(online.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWakeMonitor)
#include "tst_wake_monitor.moc"
