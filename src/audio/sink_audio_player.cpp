#include "sink_audio_player.h"

#include "core/failure.h"
#include "core/log.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QList>
#include <QMediaDevices>

#include <utility>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// What a play stream holds queued at the audio server. A stop cuts it off at once (the stream is
// paused, then dropped), so it costs no stop latency; it is room for a busy event loop, whose pump
// may be late by this much before the sound breaks up.
constexpr int kBufferMs = 200;
constexpr int kPumpMs = 10;
// A sink that never reports that it drained still ends its play this long after the sound's end.
// Generous: a null sink renders in blocks of up to 2 s.
constexpr qint64 kDrainGraceMs = 5000;

QAudioFormat formatOf(int sampleRate, int channels, int bitsPerSample)
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    return format;
}

QAudioFormat formatOf(const WavClip &clip)
{
    return formatOf(clip.sampleRate, clip.channels, clip.bitsPerSample);
}

// Sinks of every player, idle ones keyed by device and format. Never freed (see the class).
struct SinkPool {
    struct Idle {
        QByteArray device;
        QAudioFormat format;
        QAudioSink *sink;
    };
    QList<Idle> idle;

    static SinkPool &instance()
    {
        static SinkPool *pool = new SinkPool;
        return *pool;
    }

    QAudioSink *take(const QAudioDevice &device, const QAudioFormat &format)
    {
        for (qsizetype i = 0; i < idle.size(); ++i) {
            if (idle[i].device == device.id() && idle[i].format == format)
                return idle.takeAt(i).sink;
        }
        return new QAudioSink(device, format);
    }

    void give(QAudioSink *sink, const QByteArray &device)
    {
        idle.append(Idle{device, sink->format(), sink});
    }
};

} // namespace

SinkAudioPlayer::SinkAudioPlayer(QObject *parent) : AudioPlayer(parent) {}

SinkAudioPlayer::~SinkAudioPlayer()
{
    _playing = false;
    _pumpTimer.reset();
    _watchdog.reset();
    _cut();
}

QCoro::Task<void> SinkAudioPlayer::setReleaseMode(ReleaseMode mode)
{
    _mode = mode;
    co_return;
}

QCoro::Task<void> SinkAudioPlayer::setAudioContext(AudioContext)
{
    // Audio focus, ducking and stream classes do not exist for a desktop sink. Say so once; the
    // playback goes on as asked.
    if (!_contextNoted) {
        _contextNoted = true;
        logLine(u"audio contexts are not supported on this platform; ignoring"_s);
    }
    co_return;
}

QCoro::Task<void> SinkAudioPlayer::setVolume(double volume)
{
    _volume = qBound(0.0, volume, 1.0);
    if (_sink)
        _sink->setVolume(_volume);
    co_return;
}

QCoro::Task<void> SinkAudioPlayer::play(AudioSource source, double volume)
{
    WavClip clip = readSource(source);
    _halt();
    _clip = std::move(clip);
    _volume = qBound(0.0, volume, 1.0);
    _start();
    co_return;
}

QCoro::Task<void> SinkAudioPlayer::stop()
{
    _halt();
    if (_mode == ReleaseMode::release)
        _clip = WavClip();
    co_return;
}

void SinkAudioPlayer::_open(const QAudioFormat &format)
{
    _cut();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        throw Failure(u"no audio output device"_s);
    // Started afresh each time: a stream that ran dry sits waiting for a full buffer before it
    // plays again, and one that was cut still holds the old sound.
    _sink = SinkPool::instance().take(device, format);
    _sinkDevice = device.id();
    _sink->setBufferSize(format.bytesForDuration(kBufferMs * 1000));
    QObject::connect(_sink, &QAudioSink::stateChanged, this, &SinkAudioPlayer::_onStateChanged);
    _sink->setVolume(_volume);
    _io = _sink->start();
    if (!_io || _sink->error() != QAudio::NoError) {
        const int error = int(_sink->error());
        _cut();
        throw Failure(u"audio output did not start (error %1)"_s.arg(error));
    }
}

void SinkAudioPlayer::_start()
{
    _open(formatOf(_clip));
    // The server starts a stream only once its buffer is full: a sound shorter than that would
    // wait for a stop. Trailing silence fills it.
    const qsizetype fill = _sink->bufferSize();
    if (_clip.pcm.size() < fill)
        _clip.pcm.append(fill - _clip.pcm.size(), _clip.bitsPerSample == 8 ? char(0x80) : char(0));
    _playing = true;
    ++_plays;
    _written = 0;
    _activeSinceLastWrite = false;
    // The first chunk goes out now rather than on the pump's first tick.
    _pump();
    _pumpTimer = Clock::instance().periodic(kPumpMs, [this] { _pump(); });
    _watchdog = Clock::instance().singleShot(_clip.durationUs() / 1000 + kDrainGraceMs,
                                             [this] { _finish(); });
}

void SinkAudioPlayer::_pump()
{
    if (!_playing || !_io)
        return;
    while (_written < _clip.pcm.size()) {
        const qsizetype room = qMin<qsizetype>(_sink->bytesFree(), _clip.pcm.size() - _written);
        if (room <= 0)
            break;
        const qint64 wrote = _io->write(_clip.pcm.constData() + _written, room);
        if (wrote <= 0)
            break;
        _written += wrote;
        _activeSinceLastWrite = _sink->state() == QAudio::ActiveState;
    }
    if (_written >= _clip.pcm.size()) {
        _pumpTimer.reset();
        _checkDrained();
    }
}

void SinkAudioPlayer::_onStateChanged(QAudio::State state)
{
    if (!_playing)
        return;
    if (state == QAudio::ActiveState) {
        _activeSinceLastWrite = true;
    } else if (state == QAudio::StoppedState) {
        // The output broke mid-play: the play ends when its sound would have, so a caller that
        // repeats it does not spin.
        const qint64 leftUs = qMax<qint64>(0, _clip.durationUs() - _sink->processedUSecs());
        _pumpTimer.reset();
        _io = nullptr;
        _watchdog = Clock::instance().singleShot(leftUs / 1000, [this] { _finish(); });
        return;
    }
    _checkDrained();
}

void SinkAudioPlayer::_checkDrained()
{
    if (_playing && _written >= _clip.pcm.size() && _activeSinceLastWrite && _sink &&
        _sink->state() == QAudio::IdleState)
        _finish();
}

void SinkAudioPlayer::_finish()
{
    if (!_playing)
        return;
    _playing = false;
    _pumpTimer.reset();
    _watchdog.reset();
    if (_mode == ReleaseMode::release)
        _clip = WavClip();
    if (_mode == ReleaseMode::loop && !_clip.pcm.isEmpty()) {
        try {
            _start();
        } catch (const std::exception &error) {
            logLine(u"audio loop failed: "_s + errorText(error));
        }
    }
    // Told from the event loop, not from inside the sink's own signal: a listener that plays
    // again at once must not restart the sink while it is still emitting. A play started or a
    // stop made before then is newer news, and this completion is dropped.
    const quint64 play = _plays;
    QMetaObject::invokeMethod(
        this,
        [this, play] {
            if (_plays == play)
                Q_EMIT completed();
        },
        Qt::QueuedConnection);
}

void SinkAudioPlayer::_halt()
{
    ++_plays;
    _playing = false;
    _pumpTimer.reset();
    _watchdog.reset();
    _cut();
}

void SinkAudioPlayer::_cut()
{
    _io = nullptr;
    if (!_sink)
        return;
    _sink->disconnect(this);
    // Closing a stream drains it first; paused, it drains nothing, so what the server still holds
    // is dropped and the sound ends within the output's own latency.
    if (_sink->state() == QAudio::ActiveState || _sink->state() == QAudio::IdleState)
        _sink->suspend();
    _sink->stop();
    SinkPool::instance().give(std::exchange(_sink, nullptr), _sinkDevice);
}

} // namespace tallowin
