#pragma once

#include "core/clock.h"
#include "platform/audio_player.h"

#include <memory>

namespace tallowin {

struct PulseVoice;

// Plays through the PulseAudio client library (PipeWire serves it too). Each play opens one
// playback stream, hands it the whole sound and closes it when the server reports it drained or
// when the play is stopped, so an idle player holds nothing open at the audio server and takes no
// wake-ups. The streams' callbacks run on the client library's own thread and only ever touch
// state that the player tears down under that thread's lock, so no stream can call back into a
// player or a play that is gone.
//
// Nothing is connected until the first play or prepareOutput(). Without a PulseAudio server a play
// goes to the Qt sink player instead.
class PulseAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    explicit PulseAudioPlayer(QObject *parent = nullptr);
    ~PulseAudioPlayer() override;

    QCoro::Task<void> setReleaseMode(ReleaseMode mode) override;
    QCoro::Task<void> setAudioContext(AudioContext context) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> play(AudioSource source, double volume) override;
    QCoro::Task<void> stop() override;

    // Connects the process to the audio server ahead of the first play, so that it does not wait
    // for the connection. Blocks for as long as the connection takes; safe on any thread.
    static void prepareOutput();

    // Whether the last play went to the Qt sink player.
    bool usedFallback() const { return _onFallback; }

private:
    friend struct PulseVoice;

    void _start(const WavClip &clip);
    // Closes the current play's stream without a completion.
    void _silence();
    void _onDrained(quint64 play);
    // The stream broke: the play ends when its sound would have, so a caller that repeats it
    // does not spin.
    void _onBroken(quint64 play, qint64 leftMs);
    void _finish(quint64 play);
    AudioPlayer &_fallback();

    ReleaseMode _mode = ReleaseMode::release;
    double _volume = 1.0;
    bool _contextNoted = false;
    std::unique_ptr<PulseVoice> _voice;
    WavClip _clip;
    // Counts plays and stops, so a completion told late can see whether it is still current.
    quint64 _plays = 0;
    std::unique_ptr<TimerHandle> _brokenTimer;
    std::shared_ptr<AudioPlayer> _fallbackPlayer;
    bool _onFallback = false;
};

} // namespace tallowin
