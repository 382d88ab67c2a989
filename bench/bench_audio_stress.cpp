// The long stress run of the audio player against the desktop's audio server: 10,000 random
// overlapping plays, stops, volume changes, immediate replays and destroyed players, 1-300 ms
// apart (about 25 minutes). Run it under AddressSanitizer or valgrind:
//   tests/e2e/desktop-session.sh build/bench/bench_audio_stress [steps] [maxGapMs]
// BENCH_PLAYER=sink stresses the Qt sink player instead of the PulseAudio one.
#include "audio_stress.h"
#include "bench_common.h"
#include "sink_recorder.h"

#include "pulse_audio_player.h"
#include "sink_audio_player.h"

using namespace tallowin;
using namespace tallowin::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    // Keeps the null sink rendering in short blocks, as a sound card would (see the e2e test).
    test::SinkRecorder monitor;
    if (!monitor.start(qEnvironmentVariable("TALLOWIN_NULL_SINK")))
        return 1;
    const bool sink = qEnvironmentVariable("BENCH_PLAYER") == u"sink"_s;
    test::AudioStress stress;
    stress.makePlayer = [sink]() -> std::shared_ptr<AudioPlayer> {
        if (sink)
            return std::make_shared<SinkAudioPlayer>();
        return std::make_shared<PulseAudioPlayer>();
    };
    stress.steps = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10'000;
    stress.minGapMs = 1;
    stress.maxGapMs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 300;
    stress.seed = quint32(wallUs());
    QElapsedTimer elapsed;
    elapsed.start();
    const test::AudioStress::Counts c = stress.run();
    out() << (sink ? "qt sink" : "pulse") << " player, " << stress.steps << " steps 1-"
          << stress.maxGapMs << " ms apart, seed " << stress.seed << ", "
          << elapsed.elapsed() / 1000 << " s: " << c.plays << " plays, " << c.stops << " stops, "
          << c.volumes << " volume changes, " << c.destroyed << " players destroyed, " << c.replays
          << " replays from a completion, " << c.completions << " completions, " << c.failures
          << " failures; final play completed: " << (stress.finalCompleted ? "yes" : "NO")
          << Qt::endl;
    return c.failures == 0 && stress.finalCompleted ? 0 : 1;
}
