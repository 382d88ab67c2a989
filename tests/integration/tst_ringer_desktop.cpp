// The ringer against a real desktop: notifications through the session's notification daemon
// (dunst), sound through PulseAudio into a null sink whose monitor we record. Runs inside
// tests/e2e/desktop-session.sh; skipped elsewhere.
#include "await_task.h"
#include "dunst_control.h"
#include "fake_audio_player.h"
#include "fake_notifications.h"
#include "log_capture.h"
#include "store_fixture.h"

#include "alarm/ringer.h"
#include "alarm/tone_synth.h"
#include "platform/linux/freedesktop_notifications.h"
#include "platform/wav_reader.h"
#include "pulse_audio_player.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

bool onDesktop()
{
    return qEnvironmentVariableIsSet("TALLOWIN_DESKTOP");
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10'000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

int displayedCount()
{
    return run(u"dunstctl"_s, {u"count"_s, u"displayed"_s}).trimmed().toInt();
}

// The newest closed notification in dunst's history, as its members' plain values.
QVariantMap newestInHistory()
{
    const QJsonDocument history =
        QJsonDocument::fromJson(run(u"dunstctl"_s, {u"history"_s}).toUtf8());
    const QJsonArray entries = history[u"data"_s].toArray().at(0).toArray();
    QVariantMap newest;
    if (entries.isEmpty())
        return newest;
    const QJsonObject entry = entries.at(0).toObject();
    for (auto it = entry.begin(); it != entry.end(); ++it)
        newest.insert(it.key(), it.value()[u"data"_s].toVariant());
    return newest;
}

ChimeSpec chime(const char *json)
{
    return ChimeSpec::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

RingEvent ringEvent(const QString &id)
{
    return *RingEvent::tryParse(QJsonObject{{u"t"_s, u"ring"_s},
                                            {u"id"_s, id},
                                            {u"title"_s, u"Door open"_s},
                                            {u"body"_s, u"Back <door> & co"_s}},
                                Clock::instance().nowUs());
}

// A stretch of the recording where the signal is above the noise floor.
struct Segment {
    qsizetype start = 0;
    qsizetype end = 0;
    int peak = 0;
};

QList<Segment> soundSegments(const WavClip &clip)
{
    const auto *samples = reinterpret_cast<const qint16 *>(clip.pcm.constData());
    const qsizetype count = clip.pcm.size() / 2;
    const qsizetype bridge = clip.sampleRate / 50; // quieter than 20 ms: one sound goes on
    QList<Segment> segments;
    qsizetype lastLoud = -bridge - 1;
    for (qsizetype i = 0; i < count; ++i) {
        const int level = qAbs(int(samples[i]));
        if (level < 1000)
            continue;
        if (i - lastLoud > bridge)
            segments.append(Segment{i, i, 0});
        segments.last().end = i + 1;
        segments.last().peak = qMax(segments.last().peak, level);
        lastLoud = i;
    }
    return segments;
}

// `sox <file> -n trim <from> <length> stat`, as numbers by name.
QMap<QString, double> soxStat(const QString &file, double from, double length)
{
    const QString text = run(u"sox"_s, {file, u"-n"_s, u"trim"_s, QString::number(from),
                                        QString::number(length), u"stat"_s});
    QMap<QString, double> stat;
    for (const QString &line : text.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            stat.insert(line.left(colon).simplified(), line.mid(colon + 1).trimmed().toDouble());
    }
    return stat;
}

using Stat = QMap<QString, double>;

// A ringer with the real audio player, recorded from the null sink's monitor.
struct SpeakerRig {
    QTemporaryDir dir;
    QString recording = dir.filePath(u"rec.wav"_s);
    QProcess recorder;
    std::shared_ptr<PulseAudioPlayer> player;
    test::StoreFixture storeFixture;
    test::FakeNotifications notifications;
    test::LogCapture log;
    Store store = storeFixture.store();
    std::unique_ptr<Ringer> ringer;
    std::unique_ptr<QSignalSpy> completions;

    ~SpeakerRig()
    {
        ringer.reset();
        AudioPlayer::setFactory({});
        if (recorder.state() != QProcess::NotRunning) {
            recorder.terminate();
            recorder.waitForFinished(5000);
        }
    }

    bool start()
    {
        // The monitor delivers nothing until the sink renders: start recording well before.
        recorder.start(u"parecord"_s, {u"--device="_s + qEnvironmentVariable("TALLOWIN_NULL_SINK"),
                                       u"--rate=22050"_s, u"--channels=1"_s, u"--format=s16le"_s,
                                       u"--file-format=wav"_s, recording});
        if (!recorder.waitForStarted())
            return false;
        QTest::qWait(1000);
        AudioPlayer::setFactory([this] {
            player = std::make_shared<PulseAudioPlayer>();
            return player;
        });
        ringer = std::make_unique<Ringer>(store);
        test::await(ringer->init());
        if (!player)
            return false;
        completions = std::make_unique<QSignalSpy>(player.get(), &AudioPlayer::completed);
        // Half a second of silence first: the null sink renders, and its monitor records, only
        // while something plays.
        test::await(player->play(AudioSource::bytes(renderToneWav({{0, 500}}), u"audio/wav"_s), 1));
        const bool warm = completions->wait(8000);
        completions->clear();
        return warm;
    }

    // Stops recording and measures each stretch of sound in it with sox.
    QList<Stat> finish()
    {
        QTest::qWait(500);
        recorder.terminate();
        recorder.waitForFinished(5000);
        QFile file(recording);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const WavClip clip = readWav(file.readAll());
        QList<Stat> stats;
        for (const Segment &segment : soundSegments(clip)) {
            const double from = double(segment.start) / clip.sampleRate;
            const double length = double(segment.end - segment.start) / clip.sampleRate;
            stats << soxStat(recording, from, length);
            qInfo("sound at %.3f s: length %.3f s, rough frequency %.0f Hz, RMS %.4f, peak %.4f",
                  from, stats.last().value(u"Length (seconds)"_s),
                  stats.last().value(u"Rough frequency"_s), stats.last().value(u"RMS amplitude"_s),
                  stats.last().value(u"Maximum amplitude"_s));
        }
        return stats;
    }
};

} // namespace

class TestRingerDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notificationsReachTheDaemon()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        FreedesktopNotifications notifications;
        QList<NotificationResponse> dismissed;
        test::await(notifications.initialize(NotificationInitSettings{
            u"Tallowin"_s, {}, [&](NotificationResponse r) { dismissed << r; }, {}}));
        QVERIFY(notifications.capabilities().contains(u"body-markup"_s));
        const int before = displayedCount();

        NotificationAttributes attributes;
        attributes.critical = true;
        attributes.autoExpireSec = 120;
        test::await(
            notifications.show(7, u"Door open"_s, u"Back <door> & co"_s, attributes, u"a7"_s));
        const std::optional<uint> serverId = notifications.serverIdFor(7);
        QVERIFY(serverId);
        QTRY_COMPARE(displayedCount(), before + 1);

        // Showing the same id again replaces the notification in place.
        test::await(
            notifications.show(7, u"Door closed"_s, u"Back <door> & co"_s, attributes, u"a7"_s));
        QCOMPARE(notifications.serverIdFor(7), serverId);
        QTest::qWait(200);
        QCOMPARE(displayedCount(), before + 1);

        // Cancelling closes it. dunst signals the closing before it answers the call: that is
        // not taken for the user's dismissal.
        test::await(notifications.cancel(7));
        QTRY_COMPARE(displayedCount(), before);
        QVERIFY(!notifications.serverIdFor(7));
        const QVariantMap closed = newestInHistory();
        QCOMPARE(closed.value(u"summary"_s).toString(), u"Door closed"_s);
        QCOMPARE(closed.value(u"body"_s).toString(), u"Back &lt;door&gt; &amp; co"_s);
        QCOMPARE(closed.value(u"category"_s).toString(), u"device.error"_s);
        QCOMPARE(closed.value(u"id"_s).toUInt(), *serverId);
        QTest::qWait(200);
        QVERIFY(dismissed.isEmpty());

        // Cancelling an id that is not showing is no error; showing it again gets a new one.
        test::await(notifications.cancel(7));
        test::await(notifications.show(7, u"Again"_s, u"x"_s, std::nullopt, std::nullopt));
        QVERIFY(notifications.serverIdFor(7) != serverId);
        test::await(notifications.cancel(7));
        QTRY_COMPARE(displayedCount(), before);
    }

    // The user picks an action, or clicks the notification itself, at the daemon: the app hears
    // which. The daemon closes a clicked notification as if the user had dismissed it; that closing
    // is part of the click, not a dismissal.
    void choicesAtTheDaemonReachTheApp()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        FreedesktopNotifications notifications;
        QList<NotificationResponse> dismissed;
        QList<NotificationResponse> chosen;
        test::await(notifications.initialize(
            NotificationInitSettings{u"Tallowin"_s,
                                     {},
                                     [&](NotificationResponse r) { dismissed << r; },
                                     [&](NotificationResponse r) { chosen << r; }}));
        QVERIFY(notifications.capabilities().contains(u"actions"_s));
        // Only ours on the screen, so that a click lands on it.
        QCOMPARE(run(u"dunstctl"_s, {u"close-all"_s}), QString());
        QTRY_COMPARE(displayedCount(), 0);

        NotificationAttributes attributes;
        attributes.persistent = true;
        attributes.requireAck = true;
        attributes.actions = {{u"acknowledge"_s, u"Acknowledge"_s}};
        test::await(notifications.show(5, u"Smoke"_s, u"Kitchen"_s, attributes, u"s5"_s));
        const uint serverId = notifications.serverIdFor(5).value_or(0);
        QVERIFY(serverId != 0);
        QTRY_COMPARE(displayedCount(), 1);

        QVERIFY(test::pickFromNotificationMenu(serverId, u"acknowledge"_s));
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).id, 5);
        QCOMPARE(chosen.at(0).payload, std::optional<QString>(u"s5"_s));
        QCOMPARE(chosen.at(0).actionId, std::optional<QString>(u"acknowledge"_s));

        // dunst's middle click: the default action, then the notification is closed.
        QVERIFY(test::clickNotification(2));
        QTRY_COMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).id, 5);
        QVERIFY(!chosen.at(1).actionId);
        QTRY_VERIFY(!notifications.serverIdFor(5));
        QTRY_COMPARE(displayedCount(), 0);
        QVERIFY(dismissed.isEmpty());

        // Closing one that nobody chose is still the user's dismissal.
        test::await(notifications.show(6, u"Gas"_s, u"Cellar"_s, attributes, u"s6"_s));
        QTRY_COMPARE(displayedCount(), 1);
        QVERIFY(test::clickNotification(1));
        QTRY_COMPARE(dismissed.size(), 1);
        QCOMPARE(dismissed.at(0).payload, std::optional<QString>(u"s6"_s));
        QCOMPARE(chosen.size(), 2);
    }

    void userDismissalIsRecorded()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        test::StoreFixture storeFixture;
        test::FakeAudioPlayer audio; // quiet: the sound has its own test
        test::LogCapture log;
        Store store = storeFixture.store();
        Ringer ringer(store);
        test::await(ringer.init());
        QVERIFY(ringer.notificationsReady());
        const int before = displayedCount();

        // An alarm that waits for acknowledgement keeps its notification up.
        QCOMPARE(
            test::await(ringer.ring(ringEvent(u"a9"_s), chime(R"({"notify": {"requireAck": true,
            "persistent": true}})"))),
            RingOutcome::rang);
        QTRY_COMPARE(displayedCount(), before + 1);

        // The user closes it on the desktop.
        QCOMPARE(run(u"dunstctl"_s, {u"close"_s}), QString());
        QTRY_COMPARE(store.pendingDismissals().size(), 1);
        QCOMPARE(store.pendingDismissals().first().value(u"id"_s).toString(), u"a9"_s);
        QVERIFY(store.recentAlerts().first().dismissedAtMs().has_value());
        QCOMPARE(store.recentAlerts().first().id(), u"a9"_s);
        test::await(ringer.stop(true));
        QVERIFY(log.lines().isEmpty());
    }

    void noDaemonFailsFast()
    {
        // A bus of our own on which nothing owns the notification name and nothing can be
        // activated.
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon here");
        QTemporaryDir dir;
        const QString config = dir.filePath(u"bus.conf"_s);
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
            "<busconfig><type>session</type><listen>unix:tmpdir=" +
            dir.path().toUtf8() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>");
        file.close();
        QProcess bus;
        bus.start(daemon, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s});
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        const auto cleanup = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus(u"tallowin-empty-bus"_s);
            bus.terminate();
            bus.waitForFinished(5000);
        });
        const QDBusConnection connection =
            QDBusConnection::connectToBus(address, u"tallowin-empty-bus"_s);
        QVERIFY(connection.isConnected());

        FreedesktopNotifications notifications(connection);
        NotificationService::setInstance(&notifications);
        const auto restore = qScopeGuard([] { NotificationService::setInstance(nullptr); });
        test::StoreFixture storeFixture;
        test::FakeAudioPlayer audio;
        test::LogCapture log;
        Ringer ringer(storeFixture.store());
        QElapsedTimer timer;
        timer.start();
        test::await(ringer.init());
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!ringer.notificationsReady());
        QCOMPARE(log.startingWith(u"notifications unavailable: "_s).size(), 1);
        // The alarm rings all the same.
        QCOMPARE(test::await(ringer.ring(ringEvent(u"b1"_s), chime("{}"))), RingOutcome::rang);
        QCOMPARE(audio.plays.size(), 1);
        test::await(ringer.stop(true));
    }

    void soundOutputModuleLoadsOnTheFirstPlay()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        AudioPlayer::setFactory({});
        const std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
        QSignalSpy completed(player.get(), &AudioPlayer::completed);
        const AudioSource beep = AudioSource::bytes(renderToneWav({{880, 150}}), u"audio/wav"_s);
        test::await(player->setVolume(0.5));

        // The first play loads the module and makes its player with the volume set before; a stop
        // at once ends that play, and its end is never reported.
        QCoro::Task<void> first = player->play(beep, 1.0);
        test::await(player->stop());
        test::await(std::move(first));
        QVERIFY(!completed.wait(1000));

        // The next play gets the module's player, and its end comes through.
        test::await(player->play(beep, 1.0));
        QVERIFY(completed.wait(5000));
        QCOMPARE(completed.size(), 1);
        test::await(player->stop());
    }

    void tonesReachTheSpeaker()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        SpeakerRig rig;
        QVERIFY(rig.start());
        const ChimeSpec tones = chime(R"({"audio": {"source": "tones", "tones": [[440, 1000]],
            "volume": 1.0, "loop": 1}, "notify": {"requireAck": true, "ringSeconds": 1}})");

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(test::await(rig.ringer->ring(ringEvent(u"loud"_s), tones)), RingOutcome::rang);
        QVERIFY(rig.completions->wait(8000));
        qInfo("first play reported complete %lld ms after the ring", clock.elapsed());
        test::await(rig.ringer->stop(true));

        QTest::qWait(300); // apart in the recording
        test::await(rig.store.saveSettings(rig.store.settings().copyWith(0.5)));
        QCOMPARE(test::await(rig.ringer->ring(ringEvent(u"half"_s), tones)), RingOutcome::rang);
        QVERIFY(rig.completions->wait(8000));
        test::await(rig.ringer->stop(true));
        QCOMPARE(rig.completions->size(), 2); // one per play: the sustain ended after the first

        const QList<Stat> stats = rig.finish();
        QCOMPARE(stats.size(), 2);
        for (const Stat &stat : stats) {
            QVERIFY(qAbs(stat.value(u"Length (seconds)"_s) - 1.0) < 0.02);
            QVERIFY(qAbs(stat.value(u"Rough frequency"_s) - 440) <= 5);
        }
        // Full scale 0.85 first, then master volume 0.5 halves it.
        QVERIFY(qAbs(stats[0].value(u"Maximum amplitude"_s) - 0.85) < 0.02);
        const double ratio =
            stats[1].value(u"RMS amplitude"_s) / stats[0].value(u"RMS amplitude"_s);
        qInfo("RMS ratio at master volume 0.5: %.3f", ratio);
        QVERIFY(qAbs(ratio - 0.5) < 0.03);
        QVERIFY(rig.log.lines().filter(u"audio failed"_s).isEmpty());
    }

    void shortestSoundsPlayWhole()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        SpeakerRig rig;
        QVERIFY(rig.start());
        // Far shorter than what the server keeps queued ahead of the output: each must still be
        // heard whole, once, and report its completion.
        const QList<int> lengthsMs{40, 15};
        for (const int ms : lengthsMs) {
            const QByteArray json = R"({"audio": {"source": "tones", "tones": [[880, )" +
                                    QByteArray::number(ms) +
                                    R"(]], "volume": 1}, "visual": {"durationMs": 60000}})";
            QCOMPARE(test::await(rig.ringer->ring(ringEvent(u"short"_s), chime(json.constData()))),
                     RingOutcome::rang);
            QTRY_COMPARE_WITH_TIMEOUT(rig.completions->size(), 1, 3'000);
            rig.completions->clear();
            test::await(rig.ringer->stop(true));
            QTest::qWait(300); // apart in the recording
        }
        const QList<Stat> stats = rig.finish();
        QCOMPARE(stats.size(), lengthsMs.size());
        for (qsizetype i = 0; i < stats.size(); ++i) {
            // The fades keep the first and last few samples under the detection level.
            const double length = stats[i].value(u"Length (seconds)"_s) * 1000;
            QVERIFY2(length > lengthsMs[i] - 5 && length <= lengthsMs[i] + 1,
                     qPrintable(QString::number(length)));
        }
    }

    void replaysAndStopReachTheSpeaker()
    {
        if (!onDesktop())
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        SpeakerRig rig;
        QVERIFY(rig.start());
        // Three plays with pauses, each replay started from the sink's report that it drained.
        QCOMPARE(test::await(rig.ringer->ring(ringEvent(u"thrice"_s), chime(R"({"audio": {
            "source": "tones", "tones": [[660, 300]], "loop": 3, "gapMs": 200, "volume": 1},
            "visual": {"durationMs": 60000}})"))),
                 RingOutcome::rang);
        QTRY_COMPARE_WITH_TIMEOUT(rig.completions->size(), 3, 20'000);
        // A long tone cut short by the user's stop.
        QCOMPARE(test::await(rig.ringer->ring(ringEvent(u"cut"_s), chime(R"({"audio": {
            "source": "tones", "tones": [[880, 3000]], "volume": 1}})"))),
                 RingOutcome::rang);
        // The null sink renders up to 2 s behind: stop once some of the tone is surely heard.
        QTest::qWait(2500);
        test::await(rig.ringer->stop(true));
        QTest::qWait(3000);
        QCOMPARE(rig.completions->size(), 3);

        const QList<Stat> stats = rig.finish();
        QVERIFY(stats.size() >= 4);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(qAbs(stats[i].value(u"Length (seconds)"_s) - 0.3) < 0.02);
            QVERIFY(qAbs(stats[i].value(u"Rough frequency"_s) - 660) <= 8);
        }
        // The rest is the cut tone (a loaded machine may have torn it: its pieces add up).
        double cutLength = 0;
        for (qsizetype i = 3; i < stats.size(); ++i) {
            QVERIFY(qAbs(stats[i].value(u"Rough frequency"_s) - 880) <= 10);
            cutLength += stats[i].value(u"Length (seconds)"_s);
        }
        QVERIFY(cutLength > 0.05);
        QVERIFY(cutLength < 2.9); // of 3 s
    }
};

QTEST_GUILESS_MAIN(TestRingerDesktop)
#include "core/clock.h"
#include "tst_ringer_desktop.moc"
