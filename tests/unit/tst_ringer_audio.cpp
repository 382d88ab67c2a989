/*
 * Drives a ringer against recording fakes for audio, clock and notifications, and checks what is
 * played, when and how loud. A test that rings builds its own RingerFixture and calls init()
 * first. It then saves settings or prepares the fake audio, because the first play already starts
 * inside ring(), and rings an event with a chime parsed from JSON. Time passes through
 * f.clock.advance(), so a minute of ringing needs no real minute and start times can be compared
 * exactly. Results are read back from the recorded plays, calls and log lines.
 */
#include "probes.h"
#include "ringer_fixture.h"

#include "alarm/tone_synth.h"

#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;
using test::RingerFixture;

// Qt Test runs a slot such as volume() once for each row that volume_data() adds. QFETCH finds a
// column by name and type at run time, so a renamed or retyped column must be changed in both
// places.
class TestRingerAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The volume of a play is the master volume times the chime's own: 0.5 × 0.8 gives 0.4. A zero
    // on either side makes the product 0, and then no play is made at all, rather than a silent
    // one.
    void volume_data()
    {
        QTest::addColumn<double>("master");
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<double>("played"); // 0: nothing at all
        QTest::newRow("master half of 0.8")
            << 0.5 << QByteArray(R"({"audio": {"volume": 0.8}})") << 0.4;
        QTest::newRow("full") << 1.0 << QByteArray(R"({"audio": {"volume": 1}})") << 1.0;
        QTest::newRow("master 0") << 0.0 << QByteArray("{}") << 0.0;
        QTest::newRow("chime 0") << 1.0 << QByteArray(R"({"audio": {"volume": 0}})") << 0.0;
    }
    void volume()
    {
        QFETCH(double, master);
        QFETCH(QByteArray, chime);
        QFETCH(double, played);
        RingerFixture f;
        f.init();
        // The master volume has to be stored before ring(), since the play is started there with
        // the volume already worked out.
        f.saveSettings(f.store.settings().copyWith(master));
        f.audio.playDurationMs = 1000;
        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime(chime.constData())),
                 RingOutcome::rang);
        if (played == 0) {
            // No player call and no subscription: a completion changes nothing.
            QCOMPARE(f.audio.calls,
                     (QStringList{u"releaseMode 2"_s, u"stop"_s})); // the ring's stop of no alarm
            Q_EMIT f.audio.completed();
            QVERIFY(f.audio.plays.isEmpty());
            return;
        }
        QCOMPARE(f.audio.plays.size(), 1);
        QCOMPARE(f.audio.plays.first().volume, played);
        // The player is told the level in a call of its own, besides the volume recorded with the
        // play. QString::arg() writes the double in its shortest form, so the rows expect "volume
        // 0.4" and "volume 1".
        QVERIFY(f.audio.calls.contains(u"volume %1"_s.arg(played)));
    }

    void nothingPlays_data()
    {
        QTest::addColumn<bool>("audioEnabled");
        QTest::addColumn<QByteArray>("chime");
        QTest::newRow("audio off") << false << QByteArray("{}");
        QTest::newRow("silent source") << true << QByteArray(R"({"audio": {"source": "silent"}})");
    }
    // Turning audio off or choosing a silent source takes away the sound and nothing else. The
    // ring still counts as rang, shows its notification, and is over after 4400 ms, the same end
    // as for the audible chimes in replays_data().
    void nothingPlays()
    {
        QFETCH(bool, audioEnabled);
        QFETCH(QByteArray, chime);
        RingerFixture f;
        f.init();
        f.saveSettings(f.store.settings().copyWith({}, audioEnabled));
        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime(chime.constData())),
                 RingOutcome::rang);
        QCOMPARE(f.audio.calls,
                 (QStringList{u"releaseMode 2"_s, u"stop"_s})); // the ring's stop of no alarm
        QCOMPARE(f.notifications.shown.size(), 1);
        f.clock.advance(4400);
        QVERIFY(!f.ringer->active());
    }

    // A known builtin name leads to its own asset, so beep gives sounds/beep.wav. An unknown name,
    // a name with path parts and a source of another kind all fall back to sounds/chime.wav, so
    // their text does not end up in the asset path.
    void sources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("asset");
        QTest::newRow("builtin") << u"builtin:beep"_s << u"sounds/beep.wav"_s;
        QTest::newRow("unknown builtin") << u"builtin:gong"_s << u"sounds/chime.wav"_s;
        QTest::newRow("reaching out") << u"builtin:../../secret"_s << u"sounds/chime.wav"_s;
        QTest::newRow("anything else") << u"ftp://x/y.wav"_s << u"sounds/chime.wav"_s;
    }
    void sources()
    {
        QFETCH(QString, source);
        QFETCH(QString, asset);
        RingerFixture f;
        f.init();
        const QJsonObject audio{{u"source"_s, source}};
        const QByteArray json = QJsonDocument(QJsonObject{{u"audio"_s, audio}}).toJson();
        f.ring(f.event(u"a1"_s), RingerFixture::chime(json.constData()));
        QCOMPARE(f.audio.plays.size(), 1);
        QVERIFY(f.audio.plays.first().source.isAsset());
        QCOMPARE(f.audio.plays.first().source.path(), asset);
    }

    // The tones last 200 + 100 = 300 ms, which is also the length the fake gives a play. With two
    // loops and no gap the plays start at 0 and 300, well within the 1000 ms advanced.
    void tonesAreRenderedAndReused()
    {
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = 300;
        f.ring(f.event(u"a1"_s), RingerFixture::chime(R"({"audio": {"source": "tones",
            "tones": [[440, 200], [0, 100]], "loop": 2, "gapMs": 0}})"));
        f.clock.advance(1000);
        QCOMPARE(f.audio.plays.size(), 2);
        // Both plays are compared with a separate rendering of the same tones, so renderToneWav()
        // has to give identical bytes for identical input. The second tone, with frequency 0, must
        // be passed on too.
        const AudioSource expected =
            AudioSource::bytes(renderToneWav({{440, 200}, {0, 100}}), u"audio/wav"_s);
        QCOMPARE(f.audio.plays.at(0).source, expected);
        QCOMPARE(f.audio.plays.at(1).source, expected);
    }

    void contexts_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("usage");
        QTest::newRow("alarm") << u"alarm"_s << u"alarm"_s;
        QTest::newRow("notification") << u"notification"_s << u"notification"_s;
        QTest::newRow("music") << u"music"_s << u"media"_s;
    }
    // Two of the stream names are also the usage names, but music turns into media. The remaining
    // fields are the same for all three streams.
    void contexts()
    {
        QFETCH(QString, stream);
        QFETCH(QString, usage);
        const AudioContext context = test::RingerProbe::contextFor(stream);
        QCOMPARE(context.usage, usage);
        QCOMPARE(context.contentType, u"sonification"_s);
        QVERIFY(context.duckOthers && context.stayAwake && !context.speakerphone);
    }

    // Start times of every play, for chimes, sound lengths and how long we listen.
    void replays_data()
    {
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<qint64>("soundMs");
        QTest::addColumn<QList<qint64>>("plays");
        QTest::addColumn<qint64>("endsAtMs"); // -1: still active after a minute
        QTest::addColumn<bool>("cutShort");   // the alarm ends during a play
        // A play starts one sound length plus one gap after the start of the play before it: 1000
        // + 500 gives 0, 1500 and 3000. The third is over at 4000, so the player is already quiet
        // when the alarm ends at 4400.
        QTest::newRow("three plays, 1 s sound")
            << QByteArray(R"({"audio": {"loop": 3, "gapMs": 500}})") << qint64(1000)
            << QList<qint64>{0, 1500, 3000} << qint64(4400) << false;
        // Starts are now 2000 + 500 apart. The second play would last until 4500, so the end at
        // 4400 cuts it off, and the third, due at 5000, does not start.
        QTest::newRow("three plays, 2 s sound cut short")
            << QByteArray(R"({"audio": {"loop": 3, "gapMs": 500}})") << qint64(2000)
            << QList<qint64>{0, 2500} << qint64(4400) << true;
        // Fewer plays do not shorten the alarm: the sound is over at 1000, yet the alarm stays
        // active until 4400.
        QTest::newRow("one play") << QByteArray(R"({"audio": {"loop": 1, "gapMs": 500}})")
                                  << qint64(1000) << QList<qint64>{0} << qint64(4400) << false;
        QTest::newRow("no gap") << QByteArray(R"({"audio": {"loop": 4, "gapMs": 0}})")
                                << qint64(1000) << QList<qint64>{0, 1000, 2000, 3000}
                                << qint64(4400) << false;
        // A chime that requires acknowledgement repeats for a time, not a count. Starts at 0, 4000
        // and 8000 lie within the 10 s, and the next would come at 12000. The alarm stays active
        // after its ring time, hence the -1.
        QTest::newRow("sustained for ringSeconds")
            << QByteArray(R"({"audio": {"gapMs": 0}, "notify": {"requireAck": true,
                "ringSeconds": 10}})")
            << qint64(4000) << QList<qint64>{0, 4000, 8000} << qint64(-1) << false;
        // A loop of 1 does not limit a sustained chime. Rounds of 4000 + 500 give 0, 4500 and
        // 9000, and 13500 lies beyond the ring time.
        QTest::newRow("sustained with a gap")
            << QByteArray(R"({"audio": {"gapMs": 500, "loop": 1}, "notify": {"requireAck": true,
                "ringSeconds": 10}})")
            << qint64(4000) << QList<qint64>{0, 4500, 9000} << qint64(-1) << false;
    }
    void replays()
    {
        QFETCH(QByteArray, chime);
        QFETCH(qint64, soundMs);
        QFETCH(QList<qint64>, plays);
        QFETCH(qint64, endsAtMs);
        QFETCH(bool, cutShort);
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = soundMs;
        f.ring(f.event(u"a1"_s), RingerFixture::chime(chime.constData()));
        // The end is pinned to the millisecond. At 4399 the alarm is still active, with sound just
        // in the row that is cut short; one step later both the alarm and the player have stopped.
        if (endsAtMs > 0) {
            f.clock.advance(endsAtMs - 1);
            QVERIFY(f.ringer->active());
            QCOMPARE(f.audio.isPlaying(), cutShort);
            f.clock.advance(1);
            QVERIFY(!f.ringer->active());
            QVERIFY(!f.audio.isPlaying());
        }
        // A further minute would bring out a replay that was still scheduled after the end. For
        // the sustained rows this advance is the whole ring, so it must be longer than their 10 s.
        f.clock.advance(60'000);
        QCOMPARE(f.audio.playOffsetsMs(), plays);
        QCOMPARE(f.ringer->active().has_value(), endsAtMs < 0);
    }

    // The first sound ends at 1000 and the second is due at 3000. A stop at 1500 therefore finds
    // nothing playing, and has to cancel the waiting replay instead.
    void stopDuringPausePlaysNothingMore()
    {
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = 1000;
        f.ring(f.event(u"a1"_s), RingerFixture::chime(R"({"audio": {"loop": 3, "gapMs": 2000},
            "notify": {"requireAck": true}})"));
        f.clock.advance(1500); // in the pause after the first play
        f.stop(true);
        f.clock.advance(60'000);
        QCOMPARE(f.audio.playOffsetsMs(), QList<qint64>{0});
    }

    // The old chime is due again at 3000, so the ring at 1500 must drop that replay or a third
    // play would appear. The new chime sets neither loop nor requireAck and plays once, which
    // leaves two plays in all.
    void newRingDuringPauseSilencesTheOld()
    {
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = 1000;
        f.ring(f.event(u"old"_s), RingerFixture::chime(R"({"audio": {"loop": 3, "gapMs": 2000},
            "notify": {"requireAck": true}})"));
        f.clock.advance(1500);
        f.ring(f.event(u"new"_s), RingerFixture::chime(R"({"audio": {"source": "builtin:beep"}})"));
        f.clock.advance(60'000);
        QCOMPARE(f.audio.plays.size(), 2);
        QCOMPARE(f.audio.plays.at(1).source.path(), u"sounds/beep.wav"_s);
        QCOMPARE(f.audio.playOffsetsMs(), (QList<qint64>{0, 1500}));
    }

    // An alarm that waits for acknowledgement rings for its ring time as the monotonic clock
    // counts it: the system time jumping mid-ring neither cuts it short nor stretches it.
    void ringTimeIgnoresWallClockJumps_data()
    {
        QTest::addColumn<qint64>("jumpMs");
        QTest::newRow("none") << qint64(0);
        QTest::newRow("an hour ahead") << qint64(3'600'000);
        QTest::newRow("a minute back") << qint64(-60'000);
    }
    void ringTimeIgnoresWallClockJumps()
    {
        QFETCH(qint64, jumpMs);
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = 1000;
        f.ring(f.event(u"a1"_s), RingerFixture::chime(R"({"audio": {"gapMs": 0},
            "notify": {"requireAck": true, "ringSeconds": 10}})"));
        f.clock.advance(2'500);
        // The jump lands in the middle of the third play, which started at 2000, so the ringer has
        // to carry on from a wall time that no longer fits the start.
        f.clock.setNowMs(f.clock.nowMs() + jumpMs);
        f.clock.advance(120'000);
        // Starts at 0, 1000 and so on up to 9000 make ten. Measured by the wall clock, the ring
        // would stop after three plays when the time jumps an hour ahead, and run to about seventy
        // when it jumps a minute back. Advancing 120 s leaves room for those to show.
        QCOMPARE(f.audio.plays.size(), 10);
    }

    // The second argument is the time rung so far, and the limit itself is excluded: 9999 ms is
    // still within 10 s, 10'000 ms is not. That is why a replay due exactly at the end is not
    // started. A chime that needs no acknowledgement is not sustained even at 0.
    void sustains()
    {
        const ChimeSpec ack = RingerFixture::chime(R"({"notify": {"requireAck": true,
            "ringSeconds": 10}})");
        QVERIFY(Ringer::sustains(ack, 9999));
        QVERIFY(!Ringer::sustains(ack, 10'000));
        QVERIFY(!Ringer::sustains(RingerFixture::chime("{}"), 0));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("context") << u"context"_s;
        QTest::newRow("volume") << u"volume"_s;
        QTest::newRow("first play") << u"play"_s;
    }
    // The nested conditional picks one of three fields of the fake, and the assignment puts the
    // error text into that field alone. The play row has no test of its own and takes the last
    // branch.
    void failures()
    {
        QFETCH(QString, failing);
        RingerFixture f;
        f.init();
        (failing == u"context"_s  ? f.audio.failContext
         : failing == u"volume"_s ? f.audio.failVolume
                                  : f.audio.failPlay) = u"device busy"_s;
        // Audio trouble must not cost the user the alarm. Whichever step fails, ring() still
        // reports rang, one line is logged, the alarm stays active and the stored alert keeps the
        // outcome rang.
        QCOMPARE(f.ring(f.event(u"a1"_s), RingerFixture::chime("{}")), RingOutcome::rang);
        QCOMPARE(f.log.lines(), QStringList{u"audio failed: device busy"_s});
        QVERIFY(f.audio.plays.isEmpty());
        QVERIFY(f.ringer->active());
        QCOMPARE(f.store.recentAlerts().first().outcome(), u"rang"_s);
    }

    // Without the failure a play would start each second of the 30 s advanced. Offsets that end at
    // 1000 and a single log line show that the ringer gives up repeating instead of retrying,
    // while the alarm goes on waiting for its acknowledgement.
    void failedReplayEndsTheRepetition()
    {
        RingerFixture f;
        f.init();
        f.audio.playDurationMs = 1000;
        f.audio.failPlaysFrom = 2;
        f.ring(f.event(u"a1"_s), RingerFixture::chime(R"({"audio": {"gapMs": 0},
            "notify": {"requireAck": true, "ringSeconds": 60}})"));
        f.clock.advance(30'000);
        QCOMPARE(f.audio.playOffsetsMs(), (QList<qint64>{0, 1000}));
        QCOMPARE(f.log.lines(), QStringList{u"audio failed: cannot play"_s});
        QVERIFY(f.ringer->active());
    }
};

// These tests need an event loop but no windows, so a plain core application is enough. The moc
// output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRingerAudio)
#include "tst_ringer_audio.moc"
