// Rings in a row through the real program, each with the default 1 s chime: does it survive?
//   tests/e2e/desktop-session.sh build/bench/bench_ring_burst [rings] [spacingMs] [runs]
// Defaults: 100 rings 1 s apart, 10 runs, a fresh program each run. Exit status 0 only when every
// run kept the program alive and every ring got its "rang" receipt.
#include "bench_common.h"

#include <QHash>

using namespace tallowin;
using namespace tallowin::bench;

// Each run builds its own hub and program, sends the rings one by one and collects receipts by
// ring id, then checks the process before stopping it. A run counts only if the program was still
// running, stopped cleanly and reported "rang" for each id. A missing desktop exits with 2, to
// keep it apart from a failed run's 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    const int rings = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    const int spacingMs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1'000;
    const int runs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 10;
    int survived = 0;
    for (int run = 1; run <= runs; ++run) {
        Hub hub;
        if (!hub.listen())
            return 1;
        hub.defineChime(kBenchChime);
        const Hub::Device device = hub.addDevice(u"Burst desktop"_s);
        QHash<QString, QString> outcome;
        // Connected before the program starts, so no receipt can come too early. Keying by id
        // means a repeated receipt overwrites its entry instead of raising the count.
        QObject::connect(&hub, &Hub::receiptReceived, &hub,
                         [&](const QString &, const QJsonObject &frame) {
                             outcome.insert(frame.value(u"id"_s).toString(),
                                            frame.value(u"outcome"_s).toString());
                         });
        ProgramRun program;
        program.prepare(hub, device, QJsonArray{kBenchChime});
        if (!program.start() || !waitUntil([&] { return hub.isConnected(device.id); }, 15'000)) {
            out() << "run " << run << ": tallowin did not connect" << Qt::endl;
            // Skipping still fails the whole bench, because survived then stays below runs.
            continue;
        }
        QStringList ids;
        for (int n = 0; n < rings; ++n) {
            ids << hub.ring(device.id, {{u"chime"_s, u"bench"_s},
                                        {u"chime_version"_s, 1},
                                        {u"title"_s, u"Burst %1"_s.arg(n)}})
                       .value(u"id"_s)
                       .toString();
            // The condition never holds, so this is a plain pause, also after the last ring: 100
            // rings at 1000 ms take at least 100 s per run.
            waitUntil([] { return false; }, spacingMs);
        }
        // A timeout is not an error here; an id without a receipt yields an empty outcome below
        // and is not counted.
        waitUntil([&] { return outcome.size() >= rings; }, 10'000);
        int rang = 0;
        for (const QString &id : ids)
            rang += outcome.value(id) == u"rang"_s ? 1 : 0;
        // Read before stop(), which ends the process; a program that already died is never asked
        // to stop.
        const bool alive = program.process.state() == QProcess::Running;
        const bool clean = alive && program.stop();
        QString state = u"alive, stopped cleanly"_s;
        if (!alive)
            state = u"CRASHED (exit %1)"_s.arg(program.process.exitCode());
        else if (!clean)
            state = u"alive, did not stop cleanly"_s;
        out() << "run " << run << ": " << rang << " of " << rings << " rang, program " << state
              << Qt::endl;
        if (alive && clean && rang == rings)
            ++survived;
    }
    out() << survived << " of " << runs << " runs survived " << rings << " rings " << spacingMs
          << " ms apart" << Qt::endl;
    return survived == runs ? 0 : 1;
}
