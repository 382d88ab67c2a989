// The ringer's sound: choosing and rendering the source, the volume, and the replays.
#include "alarm/ringer.h"

#include "alarm/builtin_sounds.h"
#include "alarm/tone_synth.h"
#include "core/async.h"
#include "core/failure.h"
#include "core/log.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tallowin {

// Without a required acknowledgement this is false at any age. With one and ringSeconds of 30 it
// holds up to 29999 ms and ends at 30000. The seconds are widened before the multiplication so a
// large value cannot overflow an int.
bool Ringer::sustains(const ChimeSpec &spec, qint64 elapsedMs)
{
    return spec.notify().requireAck() && elapsedMs < qint64(spec.notify().ringSeconds()) * 1000;
}

QByteArray Ringer::_renderTones(const QList<TonePair> &tones)
{
    return renderToneWav(tones);
}

AudioContext Ringer::_contextFor(const QString &stream)
{
    AudioContext context;
    context.contentType = u"sonification"_s;
    if (stream == u"alarm"_s)
        context.usage = u"alarm"_s;
    else if (stream == u"notification"_s)
        context.usage = u"notification"_s;
    else
        context.usage = u"media"_s;
    context.duckOthers = true;
    context.stayAwake = true;
    context.speakerphone = false;
    context.audioMode = u"normal"_s;
    return context;
}

QCoro::Task<void> Ringer::_playAudio(ChimeSpec spec, DeviceSettings settings)
{
    const ChimeAudio &audio = spec.audio();
    // A NaN product passes through clamp unchanged, so the test below is written negated: it ends
    // the call for NaN as well as for zero.
    const double volume = std::clamp(audio.volume() * settings.masterVolume(), 0.0, 1.0);
    if (!(volume > 0.0))
        co_return;

    // The ringer can be destroyed during any co_await here, so every resumption checks self before
    // touching a member. The spec is taken by value, which keeps the audio reference valid across
    // the suspensions.
    QPointer<Ringer> self(this);
    const quint64 alarm = _activeAlarm;
    // The alarm may be stopped or replaced while the player is being set up; then nothing plays.
    const auto current = [&] { return self && _isActive(alarm); };
    try {
        co_await _player->setAudioContext(_contextFor(audio.stream()));
        if (!current())
            co_return;
        co_await _player->setVolume(volume);
        if (!current())
            co_return;
        const AudioSource source =
            audio.isTones() ? AudioSource::bytes(_renderTones(audio.tones()), u"audio/wav"_s)
                            : AudioSource::asset(soundAssetFor(audio.source()));
        // Counts the play about to start as well: a loop of 3 drops to 2, 1 and 0 on successive
        // completions, which gives two replays and three plays in total.
        _playsLeft = audio.loop();
        // Must come before the new playback is stored, because it clears _playback. It also
        // removes the previous connection, so one completion is not handled twice.
        _cancelCompletion();
        _playback = Playback{alarm, source, volume, audio.gapMs()};
        // Connected before play() so that a completion arriving early, as with a very short sound,
        // still finds its handler.
        _completion = QObject::connect(_player.get(), &AudioPlayer::completed, this,
                                       [this, alarm] { _onPlayCompleted(alarm); });
        co_await _player->play(source, volume);
    } catch (const std::exception &error) {
        logLine(u"audio failed: "_s + errorText(error));
    }
}

// Ends the repetition as a whole: no further completion is heard, and dropping the gap timer's
// handle cancels a replay that is still waiting.
void Ringer::_cancelCompletion()
{
    QObject::disconnect(_completion);
    _completion = {};
    _playback.reset();
    _gapTimer.reset();
}

void Ringer::_onPlayCompleted(quint64 alarm)
{
    // _wantsAnotherPlay() is asked last because it uses up a play; a completion from another alarm
    // must not lower the count.
    if (!_playback || _playback->alarm != alarm || !_wantsAnotherPlay())
        return;
    if (_playback->gapMs > 0) {
        _gapTimer = Clock::instance().singleShot(
            _playback->gapMs, [this, alarm] { runDetachedQuietly(_replay(alarm)); });
    } else {
        runDetachedQuietly(_replay(alarm));
    }
}

// While an acknowledgement is required, elapsed ring time alone decides and the loop count is left
// untouched. Otherwise each call spends one play, so call it once per completion.
bool Ringer::_wantsAnotherPlay()
{
    if (!_active)
        return false;
    if (_active->spec().notify().requireAck())
        return sustains(_active->spec(), (Clock::instance().monotonicUs() - _activeSinceUs) / 1000);
    --_playsLeft;
    return _playsLeft > 0;
}

QCoro::Task<void> Ringer::_replay(quint64 alarm)
{
    // After the pause: only the alarm this playback was started for may sound again.
    if (!_isActive(alarm) || !_playback || _playback->alarm != alarm)
        co_return;
    QPointer<Ringer> self(this);
    // Copied because _playback may be reset or replaced while play() is suspended.
    const Playback playback = *_playback;
    try {
        co_await _player->play(playback.source, playback.volume);
    } catch (const std::exception &error) {
        logLine(u"audio failed: "_s + errorText(error));
        // A replay is not retried: the repetition ends here.
        if (self && _playback && _playback->alarm == alarm)
            _cancelCompletion();
    }
}

} // namespace tallowin
