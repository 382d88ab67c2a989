#pragma once

#include "core/clock.h"
#include "platform/audio_player.h"
#include "platform/wav_reader.h"

#include <QAudio>
#include <QAudioFormat>

#include <memory>

class QAudioSink;
class QIODevice;

namespace tallowin {

// Plays the PCM of WAV files through a QAudioSink in push mode: we write the samples as the sink
// has room. Each play starts its sink afresh, which starts from an empty buffer; a sound shorter
// than the stream's buffer is padded with silence, since the server starts a stream only once its
// buffer is full. A stop or a new play pauses the stream and then stops it, so that nothing it
// still held is played out.
//
// Sinks are never destroyed: Qt's PulseAudio sink can still call back from its own thread after it
// is gone. A player takes a sink per format from a process-wide pool and gives it back when it is
// done with it, so their number stays bounded by the formats in use.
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
    // A freshly started stream of this format; throws when there is no output.
    void _open(const QAudioFormat &format);
    void _start();
    void _pump();
    void _onStateChanged(QAudio::State state);
    void _checkDrained();
    void _finish();
    // Ends the current play without a completion and drops what it still had buffered.
    void _halt();
    // Silences the play stream and gives its sink back to the pool.
    void _cut();

    ReleaseMode _mode = ReleaseMode::release;
    double _volume = 1.0;
    bool _contextNoted = false;
    QAudioSink *_sink = nullptr;
    QByteArray _sinkDevice;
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
