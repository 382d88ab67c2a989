// The audio players against the desktop's real audio server: random bursts of overlapping plays,
// stops, replays and destruction must never touch a player or stream that is gone (run under
// AddressSanitizer in CI), and leave nothing open at the server. bench_audio_stress is the long
// version.
#include "audio_stress.h"
#include "sink_recorder.h"

#include "pulse_audio_player.h"
#include "sink_audio_player.h"

#include <QProcess>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Playback streams open at the audio server.
int openStreams()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"short"_s, u"sink-inputs"_s});
    if (!pactl.waitForFinished(10'000))
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

} // namespace

class TestAudioStress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void burstsNeverTouchWhatIsGone_data()
    {
        QTest::addColumn<QString>("player");
        QTest::newRow("pulse") << u"pulse"_s;
        QTest::newRow("qt sink") << u"sink"_s;
    }

    void burstsNeverTouchWhatIsGone()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        QFETCH(QString, player);
        // A recorder on the monitor keeps the null sink rendering in short blocks, as a sound card
        // would: idle, it renders 2 s at a time and plays would hardly ever drain between steps.
        test::SinkRecorder monitor;
        QVERIFY(monitor.start(qEnvironmentVariable("TALLOWIN_NULL_SINK")));
        test::AudioStress stress;
        stress.makePlayer = [player]() -> std::shared_ptr<AudioPlayer> {
            if (player == u"pulse"_s)
                return std::make_shared<PulseAudioPlayer>();
            return std::make_shared<SinkAudioPlayer>();
        };
        stress.steps = 400;
        stress.maxGapMs = 30;
        stress.seed = 20261216;
        const test::AudioStress::Counts counts = stress.run();
        qInfo("%d plays, %d stops, %d volume changes, %d players destroyed, %d replays, "
              "%d completions",
              counts.plays, counts.stops, counts.volumes, counts.destroyed, counts.replays,
              counts.completions);
        QCOMPARE(counts.failures, 0);
        QVERIFY(counts.destroyed > 0);
        // Plays through the Qt sink are padded to its 200 ms buffer and seldom finish between
        // steps this close; its completions are checked by the final undisturbed play.
        if (player == u"pulse"_s) {
            QVERIFY(counts.completions > 0);
            QVERIFY(counts.replays > 0);
        }
        QVERIFY(stress.finalCompleted);
        // Nothing sounds, so nothing stays open at the server.
        QTRY_COMPARE(openStreams(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAudioStress)
#include "tst_audio_stress.moc"
