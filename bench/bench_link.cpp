// Soak of the live link: 10,000 rings over one connection, then 500 forced reconnects (half
// dropped by the hub, half restarted by the app), against an in-process hub on 127.0.0.1 with
// virtual time for the backoff. Prints resident memory before and after each phase; any growth
// beyond noise means something of a connection outlives it. Run it in an ASan build too.

#include "fake_clock.h"
#include "fake_wake_monitor.h"
#include "link_servers.h"
#include "store_fixture.h"

#include "link/obrin_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWebSocket>

#include <cstdio>
#include <functional>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

qint64 rssKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Nothing runs an event loop here, so objects let go with deleteLater need a nudge.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Real time, only for loopback I/O; virtual time stands still meanwhile.
bool waitUntil(const std::function<bool()> &done, int limitMs = 10'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        settle();
    }
    return true;
}

QString ring(qint64 seq)
{
    return QStringLiteral("{\"t\":\"ring\",\"id\":\"r%1\",\"chime\":\"default\",\"title\":\"Door\","
                          "\"vars\":{\"room\":\"B2\"},\"seq\":%1}")
        .arg(seq);
}

struct Soak {
    test::StoreFixture fixture;
    test::FakeClock clock;
    test::FakeWakeMonitor wake;
    test::TestHubServer hub;
    Store store = fixture.store();
    std::unique_ptr<ObrinConnection> link;
    StreamSubscription events;
    qint64 received = 0;
    qint64 lastSeq = 0;
    bool inOrder = true;
    qint64 seq = 0;

    Soak()
    {
        hub.setAutoPong(true);
        QCoro::waitFor(store.setBaseUrl(hub.baseUrl()));
        QCoro::waitFor(store.savePairing(u"dev"_s, u"Soak"_s, u"soak token"_s));
        link = std::make_unique<ObrinConnection>(store);
        events = link->events().listen([this](const RingEvent &event) {
            inOrder = inOrder && event.seq() == lastSeq + 1;
            lastSeq = event.seq();
            ++received;
        });
    }

    bool live()
    {
        return waitUntil([this] { return link->state() == LinkState::live; });
    }

    bool rings(int count)
    {
        const qint64 target = received + count;
        for (int i = 0; i < count; ++i) {
            hub.send(ring(++seq));
            if (i % 100 == 99)
                settle();
        }
        return waitUntil([&] { return received == target; });
    }

    bool reconnect(int i)
    {
        const int before = hub.connections();
        if (i % 2 == 0) {
            hub.closeNewest();
            if (!waitUntil([this] { return link->state() == LinkState::retrying; }))
                return false;
            clock.advance(3'000); // the 2 s backoff plus at most 999 ms of jitter
        } else {
            QCoro::waitFor(link->restart());
        }
        return waitUntil([&] {
            return hub.connections() == before + 1 && link->state() == LinkState::live &&
                   hub.openConnections() == 1;
        });
    }

    int sockets() const { return int(link->findChildren<QWebSocket *>().size()); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Soak soak;
    soak.link->start();
    if (!soak.live()) {
        std::fprintf(stderr, "link did not come up\n");
        return 1;
    }

    // Warm-up: first-use allocations (JSON, store, sockets) are not growth.
    if (!soak.rings(1'000))
        return 1;
    for (int i = 0; i < 20; ++i) {
        if (!soak.reconnect(i))
            return 1;
    }
    soak.rings(10);
    settle();

    const qint64 ringsBefore = rssKb();
    QElapsedTimer timer;
    timer.start();
    if (!soak.rings(10'000)) {
        std::fprintf(stderr, "rings lost: %lld delivered\n", static_cast<long long>(soak.received));
        return 1;
    }
    const qint64 ringsMs = timer.elapsed();
    settle();
    const qint64 ringsAfter = rssKb();

    // In two halves: growth that belongs to the reconnects shows up in both.
    timer.restart();
    qint64 halfway = 0;
    for (int i = 0; i < 500; ++i) {
        if (!soak.reconnect(i)) {
            std::fprintf(stderr, "reconnect %d did not come back live\n", i);
            return 1;
        }
        if (i == 249) {
            settle();
            halfway = rssKb();
        }
    }
    const qint64 reconnectMs = timer.elapsed();
    if (!soak.rings(10))
        return 1;
    settle();
    const qint64 reconnectsAfter = rssKb();

    std::printf("rings: 10000 over one connection in %lld ms (%.0f rings/s), all in order: %s\n",
                static_cast<long long>(ringsMs), 10'000.0 * 1000.0 / qMax<qint64>(1, ringsMs),
                soak.inOrder ? "yes" : "NO");
    std::printf("RSS before rings %lld kB, after %lld kB (%+lld kB)\n",
                static_cast<long long>(ringsBefore), static_cast<long long>(ringsAfter),
                static_cast<long long>(ringsAfter - ringsBefore));
    std::printf(
        "reconnects: 500 (250 dropped by the hub, 250 restarts) in %lld ms (%.1f ms each)\n",
        static_cast<long long>(reconnectMs), reconnectMs / 500.0);
    std::printf("RSS before reconnects %lld kB, after 250 %lld kB (%+lld kB), after 500 %lld kB "
                "(%+lld kB)\n",
                static_cast<long long>(ringsAfter), static_cast<long long>(halfway),
                static_cast<long long>(halfway - ringsAfter),
                static_cast<long long>(reconnectsAfter),
                static_cast<long long>(reconnectsAfter - halfway));
    std::printf("sockets held by the link at the end: %d; hub connections: %d (open %d); "
                "cursor %lld\n",
                soak.sockets(), soak.hub.connections(), soak.hub.openConnections(),
                static_cast<long long>(soak.link->cursor()));

    QCoro::waitFor(soak.link->stop());
    settle();
    return soak.inOrder && soak.sockets() == 0 ? 0 : 1;
}
