// Backlog replay: the real program was offline while 1,000 rings were raised (all past their time
// to live by the time it comes back). It reconnects and the hub replays them. Measures the time
// from the connection to the last receipt, and checks that exactly one summary notice was posted
// and that the history holds the newest 50.
// Run inside the test desktop: tests/e2e/desktop-session.sh build/bench/bench_backlog [rings]
#include "bench_common.h"
#include "notification_monitor.h"

#include <QMap>
#include <QSet>

using namespace tallowin;
using namespace tallowin::bench;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    const int rings = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;

    Hub hub;
    if (!hub.listen()) {
        out() << "hub cannot listen" << Qt::endl;
        return 1;
    }
    hub.defineChime(kBenchChime);
    hub.setBacklogLimit(rings);
    const Hub::Device device = hub.addDevice(u"Bench desktop"_s);

    test::NotificationMonitor notifications;
    if (!notifications.start()) {
        out() << "cannot watch the notification daemon" << Qt::endl;
        return 1;
    }

    ProgramRun program;
    program.prepare(hub, device, QJsonArray{kBenchChime});

    // The device is offline while the rings are raised: two hours ago, five minutes to live.
    const qint64 raisedMs = QDateTime::currentMSecsSinceEpoch() - 2 * 3'600'000;
    QStringList ids;
    for (int i = 0; i < rings; ++i) {
        ids.append(hub.ring(device.id, {{u"chime"_s, u"bench"_s},
                                        {u"title"_s, u"Backlog "_s + QString::number(i)},
                                        {u"at"_s, raisedMs + i},
                                        {u"ttl"_s, 300}})
                       .value(u"id"_s)
                       .toString());
    }

    qint64 connectedUs = 0;
    qint64 lastReceiptUs = 0;
    QMap<QString, int> outcomes;
    QSet<QString> receipted;
    int replayed = 0;
    QObject::connect(&hub, &Hub::deviceConnected, &hub, [&](const QString &, const QString &) {
        if (!connectedUs)
            connectedUs = wallUs();
    });
    QObject::connect(&hub, &Hub::frameSent, &hub, [&](const QString &, const QJsonObject &frame) {
        if (frame.value(u"replay"_s).toBool())
            ++replayed;
    });
    QObject::connect(&hub, &Hub::receiptReceived, &hub,
                     [&](const QString &, const QJsonObject &frame) {
                         const QString id = frame.value(u"id"_s).toString();
                         if (receipted.contains(id))
                             return;
                         receipted.insert(id);
                         outcomes[frame.value(u"outcome"_s).toString() + u"/"_s +
                                  frame.value(u"reason"_s).toString()]++;
                         lastReceiptUs = wallUs();
                     });

    const qint64 startedUs = wallUs();
    if (!program.start()) {
        out() << "tallowin did not start" << Qt::endl;
        return 1;
    }
    const bool all = waitUntil([&] { return receipted.size() >= rings; }, 60'000);
    out() << "replayed frames: " << replayed << " of " << rings << Qt::endl;
    out() << "program start -> connection: " << (connectedUs - startedUs) / 1000 << " ms"
          << Qt::endl;
    out() << "connection -> " << (all ? "all " : "only ") << receipted.size()
          << " receipts: " << double(lastReceiptUs - connectedUs) / 1000.0 << " ms" << Qt::endl;
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        out() << "  outcome " << it.key() << ": " << it.value() << Qt::endl;

    // The missed-alert notice comes 3 s after the last stale ring.
    waitUntil([] { return false; }, 5'000);
    const QList<test::NotificationMonitor::Posted> posted = notifications.posted();
    int summaries = 0;
    for (const auto &p : posted) {
        out() << "notice: \"" << p.summary << "\" / \"" << p.body << "\"" << Qt::endl;
        if (p.summary == QString::number(rings) + u" alerts arrived while this device was off"_s)
            ++summaries;
    }
    out() << "summary notices: " << summaries << ", notices in all: " << posted.size() << Qt::endl;

    if (!program.stop())
        out() << "tallowin did not stop cleanly" << Qt::endl;
    program.inspect([&](Store &store) {
        const QList<AlertRecord> history = store.recentAlerts();
        QStringList newest;
        for (qsizetype i = ids.size() - 1; i >= 0 && newest.size() < 50; --i)
            newest.append(ids.at(i));
        QStringList held;
        for (const AlertRecord &r : history)
            held.append(r.id());
        out() << "history: " << history.size() << " entries, "
              << (held == newest ? "the newest 50, newest first" : "NOT the newest 50")
              << "; cursor " << store.cursor() << Qt::endl;
    });
    if (!all)
        out() << program.log() << Qt::endl;
    return 0;
}
