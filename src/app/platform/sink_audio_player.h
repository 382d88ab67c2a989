#pragma once

#include "platform/audio_player.h"
#include "platform/clock.h"
#include "platform/wav_reader.h"

#include <QAudio>
#include <QAudioFormat>

#include <memory>

class QAudioSink;
class QIODevice;

namespace tallowin {

// Plays the PCM of WAV files through a QAudioSink in push mode: we write the samples as the sink
// has room, which starts sound within a few milliseconds.
class SinkAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    explicit SinkAudioPlayer(QObject *parent = nullptr);
    ~SinkAudioPlayer() override;

    QCoro::Task<void> setReleaseMode(ReleaseMode mode) override;
    QCoro::Task<void> setAudioContext(AudioContext context) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> play(AudioSource source, double volume) override;
    QCoro::Task<void> stop() override;

private:
    void _prepareSink(const QAudioFormat &format);
    void _start();
    void _pump();
    void _onStateChanged(QAudio::State state);
    void _checkDrained();
    void _finish();
    void _halt();

    ReleaseMode _mode = ReleaseMode::release;
    double _volume = 1.0;
    bool _contextNoted = false;
    std::unique_ptr<QAudioSink> _sink;
    QAudioFormat _format;
    QIODevice *_io = nullptr;
    WavClip _clip;
    bool _playing = false;
    // Counts plays and stops, so a completion told late can see whether it is still current.
    quint64 _plays = 0;
    qsizetype _written = 0;
    // The sink reports Idle before it got any data; only an Idle after the last write means the
    // sound has drained.
    bool _activeSinceLastWrite = false;
    std::unique_ptr<TimerHandle> _pumpTimer;
    std::unique_ptr<TimerHandle> _watchdog;
};

} // namespace tallowin
