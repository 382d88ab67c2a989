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
// has room. Each play gets a fresh output stream, which starts from an empty buffer; a sound
// shorter than the stream's buffer is padded with silence, since the server starts a stream only
// once its buffer is full. A stop or a new play pauses the old stream and then closes it, so that
// nothing it still held is played out.
//
// Besides, a second stream is kept open, silent and starved, from the player's creation on: an
// audio server whose output idles (a null sink renders in 2 s blocks, a sound card may be
// suspended) would otherwise hold the first sound of an alarm back for up to seconds; with a stream
// connected it keeps the output running at a short latency and a play is heard within tens of
// milliseconds. The price is that the audio server keeps the output awake while the ringer lives.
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
    // Keeps the output awake (see above); best effort.
    void _keepAwake();
    // A freshly started stream of this format; throws when there is no output.
    void _open(const QAudioFormat &format);
    void _start();
    void _pump();
    void _onStateChanged(QAudio::State state);
    void _checkDrained();
    void _finish();
    // Ends the current play without a completion and drops what it still had buffered.
    void _halt();
    // Silences and drops the play stream.
    void _cut();

    ReleaseMode _mode = ReleaseMode::release;
    double _volume = 1.0;
    bool _contextNoted = false;
    std::unique_ptr<QAudioSink> _keeper;
    std::unique_ptr<QAudioSink> _sink;
    QIODevice *_io = nullptr;
    WavClip _clip;
    bool _playing = false;
    // Counts plays and stops, so a completion told late can see whether it is still current.
    quint64 _plays = 0;
    qsizetype _written = 0;
    // The sink reports Idle while it waits for data; only an Idle after the last write means the
    // sound has drained.
    bool _activeSinceLastWrite = false;
    std::unique_ptr<TimerHandle> _pumpTimer;
    std::unique_ptr<TimerHandle> _watchdog;
};

} // namespace tallowin
