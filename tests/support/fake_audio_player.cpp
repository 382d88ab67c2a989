/*
 * Stands in for the platform's player by handing itself out through the player factory. Operations
 * log the call first and then check for a scripted failure, so `calls` includes refused requests
 * while `plays` and `contexts` hold accepted ones. A play ends through complete(), called by the
 * test or by a timer on the current clock.
 */
#include "fake_audio_player.h"

#include "core/failure.h"

using namespace Qt::StringLiterals;

namespace tallowin::test {

FakeAudioPlayer::FakeAudioPlayer()
{
    // The app owns the players it creates; this one is owned by the test, so hand out a pointer
    // that does not delete it.
    AudioPlayer::setFactory(
        [this] { return std::shared_ptr<AudioPlayer>(this, [](AudioPlayer *) {}); });
}

FakeAudioPlayer::~FakeAudioPlayer()
{
    // Players created later must not be handed a pointer to this destroyed object.
    AudioPlayer::setFactory({});
}

QCoro::Task<void> FakeAudioPlayer::setReleaseMode(ReleaseMode mode)
{
    calls << u"releaseMode %1"_s.arg(int(mode));
    if (failReleaseMode)
        throw Failure(*failReleaseMode);
    releaseMode = mode;
    co_return;
}

QCoro::Task<void> FakeAudioPlayer::setAudioContext(AudioContext context)
{
    calls << u"context "_s + context.usage;
    if (failContext)
        throw Failure(*failContext);
    contexts << context;
    co_return;
}

QCoro::Task<void> FakeAudioPlayer::setVolume(double volume)
{
    calls << u"volume %1"_s.arg(volume);
    if (failVolume)
        throw Failure(*failVolume);
    co_return;
}

QCoro::Task<void> FakeAudioPlayer::play(AudioSource source, double volume)
{
    calls << u"play %1 %2"_s.arg(source.isAsset() ? source.path() : source.mimeType()).arg(volume);
    // `plays` grows only on success, so with failPlaysFrom at 2 the first two plays work and each
    // later one fails, the size staying at 2.
    if (failPlay || (failPlaysFrom >= 0 && plays.size() >= failPlaysFrom))
        throw Failure(failPlay.value_or(u"cannot play"_s));
    plays << Play{source, volume, Clock::instance().nowMs()};
    _playing = true;
    // Drops the timer of the play being replaced. With a duration of 500 ms, plays at 0 and 300 ms
    // give one completion at 800, none at 500.
    _end.reset();
    if (playDurationMs >= 0)
        _end = Clock::instance().singleShot(playDurationMs, [this] { complete(); });
    co_return;
}

QCoro::Task<void> FakeAudioPlayer::stop()
{
    calls << u"stop"_s;
    _playing = false;
    _end.reset();
    co_return;
}

void FakeAudioPlayer::complete()
{
    if (!_playing)
        return;
    // Cleared before the signal, because a slot may start the next play at once and its playing
    // state must survive.
    _playing = false;
    Q_EMIT completed();
}

QList<qint64> FakeAudioPlayer::playOffsetsMs() const
{
    QList<qint64> offsets;
    // first() is read only inside the loop, so no plays give an empty list. Starts at 1000, 1500
    // and 3000 give 0, 500 and 2000.
    for (const Play &p : plays)
        offsets << p.atMs - plays.first().atMs;
    return offsets;
}

} // namespace tallowin::test
