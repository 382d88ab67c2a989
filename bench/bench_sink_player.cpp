// The desktop sound player on its own, against the null sink: how soon a play is heard (also the
// first one right after the player is made), how soon a stop silences it, whether a burst of plays
// that replace each other leaves any sound behind, and one completion per play that ran out.
// Run inside the test desktop: tests/e2e/desktop-session.sh build/bench/bench_sink_player
#include "bench_common.h"
#include "sink_recorder.h"

#include "alarm/tone_synth.h"
#include "platform/audio_player.h"

using namespace tallowin;
using namespace tallowin::bench;
using namespace Qt::StringLiterals;

namespace {

AudioSource tone(int hz, int ms)
{
    return AudioSource::bytes(renderToneWav({TonePair{hz, ms}}), u"audio/wav"_s);
}

// When the sound after `fromUs` last exceeded the threshold (µs after `fromUs`), scanning
// `windowUs`.
qint64 lastLoud(test::SinkRecorder &sink, qint64 fromUs, qint64 windowUs)
{
    qint64 last = -1;
    for (qint64 t = fromUs; t < fromUs + windowUs; t += 5'000) {
        if (sink.peakBetween(t, t + 5'000) >= 200)
            last = t + 5'000 - fromUs;
    }
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    test::SinkRecorder sink;
    if (!sink.start(qEnvironmentVariable("TALLOWIN_NULL_SINK"))) {
        out() << "cannot record the null sink" << Qt::endl;
        return 1;
    }
    waitUntil([] { return false; }, 300);

    // 1. The first play of a player made just now, as a program that rings at once.
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
    int completions = 0;
    QObject::connect(player.get(), &AudioPlayer::completed, player.get(), [&] { ++completions; });
    test::await(player->setReleaseMode(ReleaseMode::stop));
    const int delayMs = qEnvironmentVariableIntValue("BENCH_FIRST_DELAY_MS");
    if (delayMs > 0)
        waitUntil([] { return false; }, delayMs);
    const qint64 firstUs = wallUs();
    test::await(player->play(tone(880, 250), 1.0));
    waitUntil([&] { return completions == 1; }, 6'000);
    const qint64 completedUs = wallUs();
    waitUntil([] { return false; }, 500);
    const auto firstOnset = sink.firstLoudAfter(firstUs, 3'000'000);
    out() << "first play -> sound: " << (firstOnset ? (*firstOnset - firstUs) / 1000 : -1)
          << " ms; completion after " << (completedUs - firstUs) / 1000 << " ms (" << completions
          << ")" << Qt::endl;

    // 2. Plays from silence and stops in the middle.
    std::vector<qint64> onsets;
    std::vector<qint64> tails;
    int missed = 0;
    for (int i = 0; i < rounds; ++i) {
        const qint64 playUs = wallUs();
        test::await(player->play(tone(660, 2000), 1.0));
        waitUntil([] { return false; }, 400);
        const qint64 stopUs = wallUs();
        test::await(player->stop());
        waitUntil([] { return false; }, 600);
        if (const auto onset = sink.firstLoudAfter(playUs, 400'000))
            onsets.push_back(*onset - playUs);
        else
            ++missed;
        tails.push_back(qMax<qint64>(0, lastLoud(sink, stopUs, 550'000)));
    }
    out() << "play -> sound:      " << summary(onsets) << " (" << missed << " unheard)" << Qt::endl;
    out() << "stop -> silence:    " << summary(tails) << Qt::endl;

    // 2b. A short sound (below the server's start threshold once) stopped in the middle.
    std::vector<qint64> shortTails;
    for (int i = 0; i < rounds; ++i) {
        test::await(player->play(tone(660, 400), 1.0));
        waitUntil([] { return false; }, 150);
        const qint64 stopUs = wallUs();
        test::await(player->stop());
        waitUntil([] { return false; }, 800);
        shortTails.push_back(qMax<qint64>(0, lastLoud(sink, stopUs, 750'000)));
    }
    out() << "400 ms tone, stop -> silence: " << summary(shortTails) << Qt::endl;

    // 3. A burst of plays that replace each other, then a stop.
    const int before = completions;
    for (int i = 0; i < 200; ++i) {
        test::await(player->play(tone(500 + i, 400), 1.0));
        waitUntil([] { return false; }, 5);
    }
    const qint64 burstStopUs = wallUs();
    test::await(player->stop());
    waitUntil([] { return false; }, 2'500);
    out() << "after a burst of 200 plays, sound for "
          << lastLoud(sink, burstStopUs, 2'400'000) / 1000 << " ms after the stop; completions "
          << completions - before << Qt::endl;

    // 4. Completions: plays that run out, each told once.
    const int before2 = completions;
    for (int i = 0; i < 5; ++i) {
        const int want = completions + 1;
        const qint64 playUs = wallUs();
        test::await(player->play(tone(700, 300), 1.0));
        waitUntil([&] { return completions >= want; }, 6'000);
        out() << "  300 ms tone completed after " << (wallUs() - playUs) / 1000 << " ms"
              << Qt::endl;
    }
    waitUntil([] { return false; }, 500);
    out() << "completions for 5 plays: " << completions - before2 << Qt::endl;
    return 0;
}
