/*
 * Builds a handful of sound sources, then takes random steps against one live player: play, stop,
 * change the volume, or destroy and replace it. A completion handler attached to each new player
 * may answer with another play, so replays run nested inside the event loops that the steps spin.
 * Failures of steps and replays are counted, not fatal. At the end the handler is removed and a
 * last play must complete exactly once.
 */
#include "audio_stress.h"

#include "alarm/tone_synth.h"
#include "await_task.h"
#include "core/failure.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tallowin::test {

AudioStress::Counts AudioStress::run()
{
    const QList<AudioSource> sources{
        AudioSource::bytes(renderToneWav({{880, 5}}), u"audio/wav"_s),
        AudioSource::bytes(renderToneWav({{660, 100}}), u"audio/wav"_s),
        AudioSource::bytes(renderToneWav({{440, 1000}}), u"audio/wav"_s),
        AudioSource::asset(u"sounds/chime.wav"_s),
    };
    // Steps and completion handlers draw from this one generator, so the moment a completion
    // arrives also shifts the choices that follow it.
    QRandomGenerator random(seed);
    Counts counts;
    std::shared_ptr<AudioPlayer> player;
    // A completion may be answered at once with the next play, as the ringer does for a chime
    // without a pause.
    const auto attach = [&] {
        player = makePlayer();
        await(player->setReleaseMode(ReleaseMode::stop));
        // The handler holds a raw pointer: a shared_ptr copy kept in the player's own connection
        // would keep the player alive after reset().
        QObject::connect(
            player.get(), &AudioPlayer::completed, player.get(), [&, p = player.get()] {
                ++counts.completions;
                if (random.bounded(2) == 0) {
                    ++counts.replays;
                    // Caught here because an exception must not escape from a slot into Qt's event
                    // loop.
                    try {
                        await(p->play(sources[random.bounded(int(sources.size()))], 0.3));
                    } catch (const std::exception &) {
                        ++counts.failures;
                    }
                }
            });
    };
    attach();
    for (int step = 0; step < steps; ++step) {
        // 0 to 99: 0-49 plays, 50-79 stops, 80-92 sets the volume, 93-99 replaces the player.
        const int pick = random.bounded(100);
        try {
            if (pick < 50) {
                ++counts.plays;
                await(player->play(sources[random.bounded(int(sources.size()))],
                                   0.1 + random.bounded(0.4)));
            } else if (pick < 80) {
                ++counts.stops;
                await(player->stop());
            } else if (pick < 93) {
                ++counts.volumes;
                await(player->setVolume(random.bounded(1.0)));
            } else {
                // Gone while it may still be sounding.
                ++counts.destroyed;
                player.reset();
                attach();
            }
        } catch (const std::exception &) {
            ++counts.failures;
        }
        // Both ends are included: with 1 and 40, bounded(40) gives 0 to 39, so the wait is 1 to 40
        // ms.
        QTest::qWait(minGapMs + int(random.bounded(maxGapMs - minGapMs + 1)));
    }

    // Left alone, the player that survived all this still plays a short sound to its end.
    await(player->stop());
    QTest::qWait(50);
    // Drops the replaying handler, which could otherwise start another sound and spoil the count
    // below.
    player->disconnect();
    int finalCompletions = 0;
    QObject::connect(player.get(), &AudioPlayer::completed, player.get(),
                     [&] { ++finalCompletions; });
    await(player->play(sources[1], 0.3));
    QElapsedTimer waited;
    waited.start();
    // The limit turns a completion that never comes into a false result instead of a hang.
    while (finalCompletions == 0 && waited.elapsed() < 8000)
        QTest::qWait(10);
    // Leaves time for a surplus completion to show up; two count as a failure just as none does.
    QTest::qWait(300);
    finalCompleted = finalCompletions == 1;
    player.reset();
    return counts;
}

} // namespace tallowin::test
