// Ring latency of the real program: from the hub sending a ring frame to
//   1. the hub receiving the "rang" receipt (500 fresh rings of a cached chime, 50 ms apart);
//   2. the notification's Notify call reaching the notification daemon (a bus monitor's time);
//   3. the first audible sample at the null sink (its monitor recorded from before the first ring)
// (2 and 3 over rings 1.5 s apart, so each sound starts from silence).
// Run inside the test desktop: tests/e2e/desktop-session.sh build/bench/bench_ring_latency [rings]
#include "bench_common.h"
#include "notification_monitor.h"
#include "sink_recorder.h"

#include <QHash>
#include <QMap>

using namespace tallowin;
using namespace tallowin::bench;
using namespace Qt::StringLiterals;

namespace {

// Sends `count` rings `spacingMs` apart on a precise timer; returns id -> send time (µs).
QHash<QString, qint64> ringSeries(Hub &hub, const QString &deviceId, int count, int spacingMs,
                                  const QString &titlePrefix, QHash<QString, QString> *titles)
{
    QHash<QString, qint64> sent;
    int n = 0;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(spacingMs);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const QString title = titlePrefix + QString::number(n);
        const qint64 sentUs = wallUs();
        const QJsonObject frame = hub.ring(
            deviceId, {{u"chime"_s, u"bench"_s}, {u"chime_version"_s, 1}, {u"title"_s, title}});
        const QString id = frame.value(u"id"_s).toString();
        sent.insert(id, sentUs);
        if (titles)
            titles->insert(id, title);
        if (++n == count)
            loop.quit();
    });
    timer.start();
    loop.exec();
    return sent;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    const int rings = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    const int audibleRings = qEnvironmentVariableIntValue("BENCH_AUDIBLE") > 0
                                 ? qEnvironmentVariableIntValue("BENCH_AUDIBLE")
                                 : 30;

    Hub hub;
    if (!hub.listen()) {
        out() << "hub cannot listen" << Qt::endl;
        return 1;
    }
    hub.defineChime(kBenchChime);
    const Hub::Device device = hub.addDevice(u"Bench desktop"_s);

    QHash<QString, qint64> receiptUs;
    QHash<QString, QString> outcome;
    QObject::connect(&hub, &Hub::receiptReceived, &hub,
                     [&](const QString &, const QJsonObject &frame) {
                         const qint64 now = wallUs();
                         const QString id = frame.value(u"id"_s).toString();
                         if (!receiptUs.contains(id)) {
                             receiptUs.insert(id, now);
                             outcome.insert(id, frame.value(u"outcome"_s).toString());
                         }
                     });

    test::NotificationMonitor notifications;
    test::SinkRecorder sink;
    if (!notifications.start() || !sink.start(qEnvironmentVariable("TALLOWIN_NULL_SINK"))) {
        out() << "cannot watch the notification daemon or record the null sink" << Qt::endl;
        return 1;
    }

    ProgramRun program;
    program.prepare(hub, device, QJsonArray{kBenchChime});
    if (!program.start() || !waitUntil([&] { return hub.isConnected(device.id); }, 15'000)) {
        out() << "tallowin did not connect:\n" << program.log() << Qt::endl;
        return 1;
    }
    // Let the start-up chime sync and the first status settle.
    waitUntil([] { return false; }, 1'500);

    // 1. Receipts.
    const QHash<QString, qint64> sent = ringSeries(hub, device.id, rings, 50, u"Ring "_s, nullptr);
    waitUntil(
        [&] {
            for (auto it = sent.begin(); it != sent.end(); ++it) {
                if (!receiptUs.contains(it.key()))
                    return false;
            }
            return true;
        },
        60'000);
    std::vector<qint64> receipt;
    QMap<QString, int> outcomes;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (receiptUs.contains(it.key())) {
            receipt.push_back(receiptUs.value(it.key()) - it.value());
            outcomes[outcome.value(it.key())]++;
        } else {
            outcomes[u"(none)"_s]++;
        }
    }
    out() << "ring -> receipt, " << rings << " rings 50 ms apart: " << summary(receipt) << Qt::endl;
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        out() << "  outcome " << it.key() << ": " << it.value() << Qt::endl;

    // 2 and 3. Notification and sound, from silence. Each rapid ring stopped the sound of the
    // one before; what still sounds after the last one is its own chime.
    qint64 lastSentUs = 0;
    for (const qint64 t : sent)
        lastSentUs = qMax(lastSentUs, t);
    waitUntil([] { return false; }, 5'000);
    qint64 quietFromUs = lastSentUs;
    for (qint64 t = lastSentUs; t < lastSentUs + 5'000'000; t += 100'000) {
        if (sink.peakBetween(t, t + 100'000) >= 200)
            quietFromUs = t + 100'000;
    }
    if (qEnvironmentVariableIsSet("BENCH_DUMP")) {
        const QString dir = qEnvironmentVariable("BENCH_DUMP");
        const qint64 anchor = sink.dump(dir + u"/sink.raw"_s);
        QFile times(dir + u"/sent.txt"_s);
        if (times.open(QIODevice::WriteOnly)) {
            times.write(QByteArray::number(anchor) + '\n');
            for (const qint64 t : sent)
                times.write(QByteArray::number(t) + '\n');
        }
    }
    out() << "sound after the last rapid ring: " << (quietFromUs - lastSentUs) / 1000 << " ms"
          << Qt::endl;
    QHash<QString, QString> titles;
    const QHash<QString, qint64> audible =
        ringSeries(hub, device.id, audibleRings,
                   qEnvironmentVariableIntValue("BENCH_SPACING_MS") > 0
                       ? qEnvironmentVariableIntValue("BENCH_SPACING_MS")
                       : 1'500,
                   u"Audible "_s, &titles);
    waitUntil([] { return false; }, 2'000);
    std::vector<qint64> notified;
    std::vector<qint64> notifiedReply;
    std::vector<qint64> sounded;
    std::vector<qint64> arrived;
    int notSilentBefore = 0;
    for (auto it = audible.begin(); it != audible.end(); ++it) {
        const QString title = titles.value(it.key());
        const auto posted = notifications.postedMatching(
            [&](const test::NotificationMonitor::Posted &p) { return p.summary == title; });
        if (!posted.isEmpty()) {
            notified.push_back(posted.first().callUs - it.value());
            if (posted.first().replyUs > 0)
                notifiedReply.push_back(posted.first().replyUs - it.value());
        }
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
            const auto onset = sink.firstLoudAfter(it.value(), 1'400'000);
            out() << title << ": peak before " << sink.peakBetween(it.value() - 200'000, it.value())
                  << ", onset " << (onset ? (*onset - it.value()) / 1000 : -1) << " ms; envelope";
            for (qint64 t = -500'000; t < 1'500'000; t += 100'000)
                out() << ' ' << sink.peakBetween(it.value() + t, it.value() + t + 100'000) / 1000;
            out() << Qt::endl;
        }
        // Upper bound, for every ring: when the read carrying the onset reached the recorder. The
        // previous ring's sound has ended 400 ms before, so an onset stamped a little before the
        // send (the sample clock's anchoring error) is still this ring's own.
        if (const auto own = sink.firstLoudAfter(it.value() - 300'000, 1'300'000))
            arrived.push_back(sink.arrivalOf(*own) - it.value());
        if (sink.peakBetween(it.value() - 200'000, it.value()) >= 200) {
            ++notSilentBefore;
            continue;
        }
        if (const auto onset = sink.firstLoudAfter(it.value(), 1'000'000))
            sounded.push_back(*onset - it.value());
    }
    out() << "ring -> Notify at the daemon: " << summary(notified) << Qt::endl;
    out() << "ring -> the daemon's answer:  " << summary(notifiedReply) << Qt::endl;
    out() << "ring -> first audible sample: " << summary(sounded)
          << (notSilentBefore
                  ? u" (%1 rings skipped: sink not silent before)"_s.arg(notSilentBefore)
                  : QString())
          << Qt::endl;
    out() << "ring -> read carrying the first audible sample (upper bound): " << summary(arrived)
          << Qt::endl;

    if (!program.stop())
        out() << "tallowin did not stop cleanly:\n" << program.log() << Qt::endl;
    else if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        out() << program.log() << Qt::endl;
    return 0;
}
