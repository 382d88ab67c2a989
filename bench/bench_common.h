#pragma once

#include <QJsonObject>

// Shared by the benchmarks: an in-process hub for exact send and receipt times, and the real
// `tallowin` program (a separate process) paired with it through a scratch configuration.
#include "await_task.h"
#include "hub.h"
#include "hub_process.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace tallowin::bench {

using namespace Qt::StringLiterals;

// The cached chime every ring of the benchmarks names: the default sound and card, the event's
// title on the notification.
inline const QJsonObject kBenchChime{
    {u"slug"_s, u"bench"_s},
    {u"name"_s, u"Bench"_s},
    {u"version"_s, 1},
    {u"spec"_s, QJsonObject{{u"notify"_s, QJsonObject{{u"title"_s, u"{{title}}"_s}}}}}};

// The same sound and notification with no card ("visual" mode "none"): what a ring costs apart
// from drawing the card.
inline const QJsonObject kBenchSoundChime{
    {u"slug"_s, u"bench-sound"_s},
    {u"name"_s, u"Bench sound"_s},
    {u"version"_s, 1},
    {u"spec"_s, QJsonObject{{u"notify"_s, QJsonObject{{u"title"_s, u"{{title}}"_s}}},
                            {u"visual"_s, QJsonObject{{u"mode"_s, u"none"_s}}}}}};

inline qint64 wallUs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Nearest-rank percentile of values in µs, printed in ms.
inline double percentileMs(std::vector<qint64> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return double(values[std::clamp<size_t>(rank, 1, values.size()) - 1]) / 1000.0;
}

inline QString summary(const std::vector<qint64> &values)
{
    if (values.empty())
        return u"no samples"_s;
    const qint64 max = *std::max_element(values.begin(), values.end());
    return u"n=%1 p50=%2 ms p99=%3 ms max=%4 ms"_s.arg(values.size())
        .arg(percentileMs(values, 50), 0, 'f', 2)
        .arg(percentileMs(values, 99), 0, 'f', 2)
        .arg(double(max) / 1000.0, 0, 'f', 2);
}

// Runs the event loop until the condition holds or the time is up. The loop sleeps in its poll
// between events, so the hub's socket events are handled (and stamped) the moment they arrive.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start();
    loop.exec();
    return met;
}

// The program under measurement, paired with an in-process hub's device.
class ProgramRun {
public:
    // BENCH_CONFIG_DIR puts the scratch configuration elsewhere (e.g. on tmpfs, to take the
    // disk's flushes out of the figures).
    QTemporaryDir config{qEnvironmentVariableIsSet("BENCH_CONFIG_DIR")
                             ? qEnvironmentVariable("BENCH_CONFIG_DIR") + u"/tallowin-XXXXXX"_s
                             : QDir::tempPath() + u"/tallowin-bench-XXXXXX"_s};
    QProcess process;
    // On the desktop's display (tray, windows) instead of the offscreen platform.
    bool onScreen = false;

    // Writes the pairing (and the chimes, as an earlier sync would have) into the scratch
    // configuration.
    void prepare(const Hub &hub, const Hub::Device &device, const QJsonArray &chimes)
    {
        if (qEnvironmentVariableIsSet("BENCH_LEGACY_INI")) {
            // A build from before the preference file became JSON: its INI file by hand (it
            // syncs the chimes itself at start).
            QDir(config.path()).mkpath(u"tallowin"_s);
            QFile ini(config.path() + u"/tallowin/tallowin.ini"_s);
            if (ini.open(QIODevice::WriteOnly))
                ini.write("[General]\nbase_url=" + hub.baseUrl().toUtf8() + "\ndevice_id=" +
                          device.id.toUtf8() + "\ndevice_name=" + device.name.toUtf8() +
                          "\ndevice_token=" + device.token.toUtf8() + "\n");
            return;
        }
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        Store::resetShared();
        Store store = test::await(Store::open());
        test::await(store.setBaseUrl(hub.baseUrl()));
        test::await(store.savePairing(device.id, device.name, device.token));
        test::await(store.saveChimes(chimes));
        Store::resetShared();
        qputenv("XDG_CONFIG_HOME", previous);
    }

    // Opens the program's store from this process (after it stopped).
    template <typename Body>
    void inspect(Body body)
    {
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        Store::resetShared();
        Store store = test::await(Store::open());
        body(store);
        Store::resetShared();
        qputenv("XDG_CONFIG_HOME", previous);
    }

    bool start()
    {
        QProcessEnvironment environment = test::programEnvironment(config.path());
        if (onScreen)
            environment.remove(u"QT_QPA_PLATFORM"_s);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(config.path() + u"/tallowin.log"_s, QIODevice::Append);
        process.setStandardErrorFile(config.path() + u"/tallowin.log"_s, QIODevice::Append);
        // BENCH_WRAP runs the program under a profiler, e.g. "perf record -g -o /tmp/p.data --".
        QStringList command = qEnvironmentVariable("BENCH_WRAP").split(u' ', Qt::SkipEmptyParts);
        // BENCH_PROGRAM measures another build of the program (e.g. an older one).
        command << (qEnvironmentVariableIsSet("BENCH_PROGRAM")
                        ? qEnvironmentVariable("BENCH_PROGRAM")
                        : test::builtProgram(u"src/host/tallowin"_s))
                << u"--hidden"_s;
        process.start(command.takeFirst(), command);
        return process.waitForStarted(5'000);
    }

    bool stop()
    {
        if (process.state() == QProcess::NotRunning)
            return false;
        process.terminate();
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10'000) &&
               process.exitCode() == 0;
    }

    QString log() const
    {
        QFile file(config.path() + u"/tallowin.log"_s);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

inline bool desktopPresent()
{
    if (!qEnvironmentVariableIsEmpty("TALLOWIN_DESKTOP"))
        return true;
    QTextStream(stderr) << "run inside the test desktop: tests/e2e/desktop-session.sh "
                        << QCoreApplication::arguments().value(0) << Qt::endl;
    return false;
}

} // namespace tallowin::bench
