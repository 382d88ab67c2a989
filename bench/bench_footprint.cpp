// What the program costs as a tray app that runs all day, and how fast a ring gets through it:
//   - CPU time and wake-ups (context switches of all its threads) over an idle stretch with the
//     link live, and the audio server's CPU time over the same stretch and with no program at all;
//   - start -> the program's link connected at the hub;
//   - memory when idle and again after the rings: private (Private_Clean + Private_Dirty, and
//     Private_Dirty alone), proportional (Pss) and resident (VmRSS); private dirty memory is what
//     the program really costs, since clean file-backed pages are shared or dropped under pressure;
//   - CPU time per ring of the default 1 s chime (beyond the idle rate) with its card, and of the
//     same chime without a card (a few rings after the others);
//   - hub frame -> receipt at the hub, frame -> Notify at the notification daemon, and frame ->
//     first audible sample at the output, which module-suspend-on-idle (loaded for the run)
//     suspends between rings. The output is recorded through its monitor with a stream that does
//     not keep it awake.
// Run inside the test desktop:
//   tests/e2e/desktop-session.sh build/bench/bench_footprint [rings] [idleSeconds] [spacingMs]
// Defaults: 35 rings 5 s apart, 60 s idle. BENCH_PROGRAM measures another build of tallowin;
// BENCH_REFERENCE=1 measures the minimal tray client (bench/reference/) instead, the least a Qt tray
// receiver can be, as the yardstick. The first ring after start is also shown on its own.
// With openbox and trayer installed, the desktop gets a window manager and a tray, so that the
// program waits in the tray with no window, as it does on a user's desktop; without a tray it
// shows its window. "0 600" measures ten idle minutes alone.
#include "bench_common.h"
#include "link/hub_protocol.h"
#include "notification_monitor.h"

#include <QDirIterator>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <QSocketNotifier>

#include <mutex>
#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace tallowin;
using namespace tallowin::bench;

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// CPU time (ns) and context switches of a process, threads that have ended included.
struct Usage {
    qint64 cpuNs = 0;
    qint64 switches = 0;
};

// The process's CPU clock counts every thread it ever had. Context switches are kept per thread
// and sampled every 100 ms, so that a thread that ends (an expired pool thread) keeps its count.
class UsageMeter : public QObject {
public:
    explicit UsageMeter(qint64 pid) : _pid(pid)
    {
        if (pid <= 0 || clock_getcpuclockid(pid_t(pid), &_clock) != 0)
            return;
        _valid = true;
        _sample();
        auto *timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] { _sample(); });
        timer->start(100);
    }

    Usage now()
    {
        Usage usage;
        if (!_valid)
            return usage;
        _sample();
        timespec ts{};
        if (clock_gettime(_clock, &ts) == 0)
            usage.cpuNs = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        for (const qint64 switches : std::as_const(_switches))
            usage.switches += switches;
        return usage;
    }

private:
    void _sample()
    {
        static const QRegularExpression switchesLine(u"^(non)?voluntary_ctxt_switches:\\s+(\\d+)"_s,
                                                     QRegularExpression::MultilineOption);
        QDirIterator tasks(u"/proc/%1/task"_s.arg(_pid), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QString task = tasks.next();
            const QString status = readText(task + u"/status"_s);
            if (status.isEmpty())
                continue; // ended between the listing and the read: keep its last count
            qint64 switches = 0;
            auto it = switchesLine.globalMatch(status);
            while (it.hasNext())
                switches += it.next().captured(2).toLongLong();
            _switches.insert(task, switches);
        }
    }

    qint64 _pid;
    clockid_t _clock{};
    bool _valid = false;
    QHash<QString, qint64> _switches; // by /proc/<pid>/task/<tid>
};

// A field of /proc/<pid>/status or smaps_rollup, in MiB.
double memoryMiB(qint64 pid, const QString &file, const QString &field)
{
    const QRegularExpression line(u"^"_s + field + u":\\s+(\\d+) kB"_s,
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(readText(u"/proc/%1/%2"_s.arg(pid).arg(file)));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : std::nan("");
}

// The memory line: private, private dirty, proportional and resident, in MiB.
QString memoryFigures(qint64 pid)
{
    const auto rollup = [pid](const QString &field) {
        return memoryMiB(pid, u"smaps_rollup"_s, field);
    };
    return u"private %1 MiB (dirty %2), Pss %3 MiB, VmRSS %4 MiB"_s
        .arg(rollup(u"Private_Clean"_s) + rollup(u"Private_Dirty"_s), 0, 'f', 2)
        .arg(rollup(u"Private_Dirty"_s), 0, 'f', 2)
        .arg(rollup(u"Pss"_s), 0, 'f', 2)
        .arg(memoryMiB(pid, u"status"_s, u"VmRSS"_s), 0, 'f', 2);
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool sinkSuspended()
{
    for (const QString &line : run(u"pactl"_s, {u"list"_s, u"short"_s, u"sinks"_s}).split(u'\n')) {
        if (line.contains(u"tallowin_null"_s))
            return line.contains(u"SUSPENDED"_s);
    }
    return false;
}

// Records the null sink's monitor without keeping the sink awake, and notes each onset: the first
// loud sample after at least 300 ms without one, timed by the arrival of the fragment carrying it
// less the samples that followed it in that fragment.
class OnsetRecorder {
public:
    static constexpr int kRate = 22050;

    bool start(const QByteArray &source)
    {
        _loop = pa_threaded_mainloop_new();
        if (!_loop || pa_threaded_mainloop_start(_loop) < 0)
            return false;
        pa_threaded_mainloop_lock(_loop);
        _context = pa_context_new(pa_threaded_mainloop_get_api(_loop), "bench recorder");
        pa_context_set_state_callback(
            _context,
            [](pa_context *, void *loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
            },
            _loop);
        pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(_context)) &&
               pa_context_get_state(_context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(_loop);
        bool ok = pa_context_get_state(_context) == PA_CONTEXT_READY;
        if (ok) {
            const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
            _stream = pa_stream_new(_context, "bench onsets", &spec, nullptr);
            pa_stream_set_read_callback(_stream, &OnsetRecorder::_onRead, this);
            pa_buffer_attr attr{};
            attr.maxlength = uint32_t(-1);
            attr.fragsize = uint32_t(pa_usec_to_bytes(5'000, &spec));
            ok = pa_stream_connect_record(_stream, source.constData(), &attr,
                                          pa_stream_flags_t(PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND |
                                                            PA_STREAM_ADJUST_LATENCY)) == 0;
        }
        pa_threaded_mainloop_unlock(_loop);
        return ok;
    }

    ~OnsetRecorder()
    {
        if (_loop)
            pa_threaded_mainloop_stop(_loop);
        if (_stream)
            pa_stream_unref(_stream);
        if (_context) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
        }
        if (_loop)
            pa_threaded_mainloop_free(_loop);
    }

    // The first onset in [fromUs, fromUs + windowUs).
    std::optional<qint64> onsetAfter(qint64 fromUs, qint64 windowUs)
    {
        std::lock_guard lock(_mutex);
        for (const qint64 onset : _onsets) {
            if (onset >= fromUs && onset < fromUs + windowUs)
                return onset;
        }
        return std::nullopt;
    }

private:
    static void _onRead(pa_stream *stream, size_t, void *data)
    {
        auto *self = static_cast<OnsetRecorder *>(data);
        const void *bytes = nullptr;
        size_t size = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &size) == 0) {
            if (size == 0)
                break;
            const qint64 arrived = wallUs();
            if (bytes) {
                const auto *samples = static_cast<const qint16 *>(bytes);
                const qint64 count = qint64(size / 2);
                for (qint64 i = 0; i < count; ++i) {
                    if (std::abs(int(samples[i])) <= 200)
                        continue;
                    const qint64 at = arrived - (count - i) * 1'000'000 / kRate;
                    if (at - self->_lastLoudUs > 300'000) {
                        std::lock_guard lock(self->_mutex);
                        self->_onsets.push_back(at);
                    }
                    self->_lastLoudUs = at;
                }
            }
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop *_loop = nullptr;
    pa_context *_context = nullptr;
    pa_stream *_stream = nullptr;
    std::mutex _mutex;
    std::vector<qint64> _onsets;
    qint64 _lastLoudUs = 0;
};

// Stamps each replacement of the program's store file (its writer renames a complete file over the
// old one): a ring's history write (which carries the cursor), seen from outside.
class StoreWrites {
public:
    bool start(const QString &folder)
    {
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd < 0 ||
            inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO) < 0)
            return false;
        _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                         [this] { _read(); });
        return true;
    }
    ~StoreWrites()
    {
        _notifier.reset();
        if (_fd >= 0)
            ::close(_fd);
    }

    std::vector<qint64> between(qint64 fromUs, qint64 toUs) const
    {
        std::vector<qint64> found;
        for (const qint64 at : _writes) {
            if (at >= fromUs && at <= toUs)
                found.push_back(at);
        }
        return found;
    }

private:
    void _read()
    {
        const qint64 now = wallUs();
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t size = ::read(_fd, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (char *at = buffer; at < buffer + size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0 && qstrcmp(event->name, "tallowin.json") == 0)
                    _writes.push_back(now);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::vector<qint64> _writes;
};

// Stamps the program's "card painted <id>" log lines as they are written: the first frame of an
// alarm's card, which the program paints only while its window is on screen.
class CardPaints {
public:
    bool start(const QString &logPath)
    {
        _file.setFileName(logPath);
        if (!_file.open(QIODevice::ReadOnly))
            return false;
        _file.seek(_file.size());
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd < 0 ||
            inotify_add_watch(_fd, QFile::encodeName(logPath).constData(), IN_MODIFY) < 0)
            return false;
        _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                         [this] { _read(); });
        return true;
    }
    ~CardPaints()
    {
        _notifier.reset();
        if (_fd >= 0)
            ::close(_fd);
    }

    // When the card of that alert was first painted, or 0.
    qint64 paintedAt(const QString &id) const { return _painted.value(id); }

private:
    void _read()
    {
        const qint64 now = wallUs();
        char events[4096];
        while (::read(_fd, events, sizeof events) > 0) {
        }
        _pending += _file.readAll();
        qsizetype end = 0;
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(end);
            _pending.remove(0, end + 1);
            static const QByteArray prefix = "card painted ";
            if (line.startsWith(prefix)) {
                const QString id = QString::fromUtf8(line.mid(prefix.size()));
                if (!_painted.contains(id))
                    _painted.insert(id, now);
            }
        }
    }

    QFile _file;
    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    QByteArray _pending;
    QHash<QString, qint64> _painted;
};

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    const int rings = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 35;
    const int idleS = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    const int spacingMs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 5'000;
    const qint64 serverPid =
        readText(qEnvironmentVariable("PULSE_RUNTIME_PATH") + u"/pid"_s).trimmed().toLongLong();
    UsageMeter serverUsage(serverPid);

    Hub hub;
    if (!hub.listen()) {
        out() << "hub cannot listen" << Qt::endl;
        return 1;
    }
    hub.defineChime(kBenchChime);
    hub.defineChime(kBenchSoundChime);
    const Hub::Device device = hub.addDevice(u"Bench desktop"_s);
    if (qEnvironmentVariableIntValue("BENCH_REFERENCE") == 1) {
        qputenv("MINIMAL_CLIENT_URL", hubSocketAddress(hub.baseUrl(), device.token, 0).toUtf8());
        qputenv("BENCH_PROGRAM",
                test::builtProgram(u"bench/minimal_tray_client"_s).toLocal8Bit());
    }
    QHash<QString, qint64> receiptUs;
    QObject::connect(&hub, &Hub::receiptReceived, &hub,
                     [&](const QString &, const QJsonObject &frame) {
                         const qint64 now = wallUs();
                         const QString id = frame.value(u"id"_s).toString();
                         if (!receiptUs.contains(id))
                             receiptUs.insert(id, now);
                     });

    // Real desktops suspend an output that nothing plays to.
    const QString module =
        run(u"pactl"_s, {u"load-module"_s, u"module-suspend-on-idle"_s, u"timeout=1"_s});
    const auto unload = qScopeGuard([&] {
        if (!module.isEmpty())
            run(u"pactl"_s, {u"unload-module"_s, module});
    });
    test::NotificationMonitor notifications;
    OnsetRecorder sound;
    if (!notifications.start() || !sound.start(qgetenv("TALLOWIN_NULL_SINK"))) {
        out() << "cannot watch the notification daemon or record the null sink" << Qt::endl;
        return 1;
    }
    pause(2'000);

    out() << "program: "
          << (qEnvironmentVariableIsSet("BENCH_PROGRAM") ? qEnvironmentVariable("BENCH_PROGRAM")
                                                         : u"this build"_s)
          << ", idle " << idleS << " s, " << rings << " rings " << spacingMs << " ms apart"
          << Qt::endl;
    if (serverPid > 0) {
        // The audio server's own idle rate: a minute tells it.
        const int baseS = std::min(idleS, 60);
        const Usage before = serverUsage.now();
        pause(baseS * 1000);
        const Usage after = serverUsage.now();
        out() << "audio server, no program:   CPU "
              << (after.cpuNs - before.cpuNs) / 1e6 * 60.0 / baseS << " ms per 60 s, "
              << qRound((after.switches - before.switches) * 60.0 / baseS) << " wake-ups"
              << Qt::endl;
    }

    std::vector<std::unique_ptr<QProcess>> desktop;
    const auto stopDesktop = qScopeGuard([&] {
        for (auto it = desktop.rbegin(); it != desktop.rend(); ++it) {
            (*it)->terminate();
            (*it)->waitForFinished(5'000);
        }
    });
    if (!QStandardPaths::findExecutable(u"openbox"_s).isEmpty() &&
        !QStandardPaths::findExecutable(u"trayer"_s).isEmpty()) {
        for (const QStringList &command :
             {QStringList{u"openbox"_s},
              QStringList{u"trayer"_s, u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                          u"--widthtype"_s, u"pixel"_s, u"--width"_s, u"48"_s, u"--heighttype"_s,
                          u"pixel"_s, u"--height"_s, u"24"_s}}) {
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(command.first(), command.mid(1));
            if (process->waitForStarted(5'000))
                desktop.push_back(std::move(process));
        }
        pause(800);
        out() << "desktop: openbox and trayer (the program waits in the tray, no window)"
              << Qt::endl;
    } else {
        out() << "desktop: no tray host (install openbox and trayer); the program shows its window"
              << Qt::endl;
    }

    ProgramRun program;
    program.onScreen = true;
    program.prepare(hub, device, QJsonArray{kBenchChime, kBenchSoundChime});
    qint64 connectedUs = 0;
    QObject::connect(&hub, &Hub::deviceConnected, &hub, [&](const QString &id, const QString &) {
        if (id == device.id && connectedUs == 0)
            connectedUs = wallUs();
    });
    const qint64 startUs = wallUs();
    if (!program.start() || !waitUntil([&] { return hub.isConnected(device.id); }, 15'000)) {
        out() << "tallowin did not connect:\n" << program.log() << Qt::endl;
        return 1;
    }
    out() << "start -> link connected at the hub: " << (connectedUs - startUs) / 1000.0 << " ms"
          << Qt::endl;
    const qint64 pid = program.process.processId();
    UsageMeter programUsage(pid);
    CardPaints cardPaints;
    if (!cardPaints.start(program.config.path() + u"/tallowin.log"_s))
        out() << "cannot watch the program's log" << Qt::endl;
    StoreWrites storeWrites;
    if (!storeWrites.start(program.config.path() + u"/tallowin"_s))
        out() << "cannot watch the program's store file" << Qt::endl;
    pause(5'000); // start-up sync and the first status pushes

    const Usage idleFrom = programUsage.now();
    const Usage serverFrom = serverUsage.now();
    QElapsedTimer idleClock;
    idleClock.start();
    pause(idleS * 1000);
    const Usage idleTo = programUsage.now();
    const Usage serverTo = serverUsage.now();
    const double idleSeconds = idleClock.elapsed() / 1000.0;
    const double idleCpuMsPerS = (idleTo.cpuNs - idleFrom.cpuNs) / 1e6 / idleSeconds;
    out() << "program idle, link live:    CPU " << idleCpuMsPerS * 60 << " ms per 60 s, "
          << qRound((idleTo.switches - idleFrom.switches) / idleSeconds * 60) << " wake-ups"
          << Qt::endl;
    if (serverPid > 0)
        out() << "audio server, program idle: CPU "
              << (serverTo.cpuNs - serverFrom.cpuNs) / 1e6 / idleSeconds * 60 << " ms per 60 s, "
              << qRound((serverTo.switches - serverFrom.switches) / idleSeconds * 60) << " wake-ups"
              << Qt::endl;
    out() << "memory idle: " << memoryFigures(pid) << Qt::endl;

    // Rings, each from a suspended output.
    QHash<QString, qint64> sent;
    QString firstId;
    int suspendedBefore = 0;
    const Usage ringsFrom = programUsage.now();
    QElapsedTimer ringClock;
    ringClock.start();
    for (int n = 0; n < rings; ++n) {
        pause(spacingMs);
        if (sinkSuspended())
            ++suspendedBefore;
        const QString title = u"Footprint "_s + QString::number(n);
        const qint64 sentUs = wallUs();
        const QJsonObject frame = hub.ring(
            device.id, {{u"chime"_s, u"bench"_s}, {u"chime_version"_s, 1}, {u"title"_s, title}});
        sent.insert(frame.value(u"id"_s).toString(), sentUs);
        if (n == 0)
            firstId = frame.value(u"id"_s).toString();
    }
    pause(spacingMs);
    const Usage ringsTo = programUsage.now();
    const double ringSeconds = ringClock.elapsed() / 1000.0;
    const double perRingMs =
        ((ringsTo.cpuNs - ringsFrom.cpuNs) / 1e6 - idleCpuMsPerS * ringSeconds) / rings;
    if (rings > 0)
        out() << "CPU per ring (1 s chime, beyond idle): " << perRingMs << " ms" << Qt::endl;
    // The same sound and notification with no card.
    const int soundRings = std::min(rings, 10);
    const Usage soundFrom = programUsage.now();
    QElapsedTimer soundClock;
    soundClock.start();
    for (int n = 0; n < soundRings; ++n) {
        hub.ring(device.id, {{u"chime"_s, u"bench-sound"_s},
                             {u"chime_version"_s, 1},
                             {u"title"_s, u"Sound only "_s + QString::number(n)}});
        pause(spacingMs);
    }
    const Usage soundTo = programUsage.now();
    if (soundRings > 0)
        out() << "CPU per ring (1 s chime, no card): "
              << ((soundTo.cpuNs - soundFrom.cpuNs) / 1e6 -
                  idleCpuMsPerS * soundClock.elapsed() / 1000.0) /
                     soundRings
              << " ms" << Qt::endl;
    out() << "memory after the rings: " << memoryFigures(pid) << Qt::endl;

    std::vector<qint64> receipt;
    std::vector<qint64> notified;
    std::vector<qint64> audible;
    // The steps between, as seen from outside: frame -> Notify call (parse, cursor write, chime
    // look-up, the ringer's decision and stop of the last alarm), the daemon's answer, and answer
    // -> receipt (history write, sound start, the receipt's send).
    std::vector<qint64> daemon;
    std::vector<qint64> afterNotify;
    // Store writes between the frame and the receipt: the last is the history entry's, which
    // carries the cursor.
    std::vector<qint64> painted;
    std::vector<qint64> historyWrite;
    std::vector<qint64> historyToReceipt;
    QString first = u"not rung"_s;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        // How many figures each list held before this ring's, to tell whether it added one.
        const qsizetype firstCounts[] = {qsizetype(receipt.size()), qsizetype(notified.size()),
                                         qsizetype(audible.size())};
        if (receiptUs.contains(it.key()))
            receipt.push_back(receiptUs.value(it.key()) - it.value());
        const auto posted =
            notifications.postedMatching([&](const test::NotificationMonitor::Posted &p) {
                return p.callUs >= it.value() && p.callUs < it.value() + 2'000'000 &&
                       p.summary.startsWith(u"Footprint "_s);
            });
        if (!posted.isEmpty()) {
            const test::NotificationMonitor::Posted &p = posted.first();
            notified.push_back(p.callUs - it.value());
            if (p.replyUs > 0) {
                daemon.push_back(p.replyUs - p.callUs);
                if (receiptUs.contains(it.key()))
                    afterNotify.push_back(receiptUs.value(it.key()) - p.replyUs);
            }
        }
        if (const qint64 at = cardPaints.paintedAt(it.key()))
            painted.push_back(at - it.value());
        if (receiptUs.contains(it.key())) {
            const std::vector<qint64> writes =
                storeWrites.between(it.value(), receiptUs.value(it.key()));
            if (!writes.empty()) {
                historyWrite.push_back(writes.back() - it.value());
                historyToReceipt.push_back(receiptUs.value(it.key()) - writes.back());
            }
        }
        if (const auto onset = sound.onsetAfter(it.value() - 50'000, 2'000'000))
            audible.push_back(*onset - it.value());
        if (it.key() == firstId) {
            const auto ms = [](const std::vector<qint64> &values, qsizetype before) {
                return qsizetype(values.size()) > before ? QString::number(values.back() / 1000.0)
                                                         : u"-"_s;
            };
            first = u"receipt %1 ms, Notify %2 ms, first audible sample %3 ms"_s.arg(
                ms(receipt, firstCounts[0]), ms(notified, firstCounts[1]),
                ms(audible, firstCounts[2]));
        }
    }
    out() << "first ring after start: " << first << Qt::endl;
    out() << "frame -> receipt at the hub:   " << summary(receipt) << Qt::endl;
    out() << "frame -> Notify at the daemon: " << summary(notified) << Qt::endl;
    out() << "  steps: Notify call -> daemon's answer " << summary(daemon) << Qt::endl;
    out() << "         daemon's answer -> receipt " << summary(afterNotify) << Qt::endl;
    out() << "         frame -> history entry written " << summary(historyWrite) << Qt::endl;
    out() << "         history entry written -> receipt " << summary(historyToReceipt) << Qt::endl;
    out() << "frame -> card's first paint, window hidden before: " << summary(painted) << Qt::endl;
    out() << "frame -> first audible sample: " << summary(audible) << " (output suspended before "
          << suspendedBefore << " of " << rings << " rings)" << Qt::endl;

    // The minimal client has no clean way out: SIGTERM simply ends it.
    if (!program.stop() && qEnvironmentVariableIntValue("BENCH_REFERENCE") != 1)
        out() << "tallowin did not stop cleanly:\n" << program.log() << Qt::endl;
    return 0;
}
