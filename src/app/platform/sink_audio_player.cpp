#include "platform/sink_audio_player.h"

#include "models/failure.h"
#include "platform/log.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// Small enough for a quick start, large enough for the pump's period.
constexpr int kBufferMs = 120;
constexpr int kPumpMs = 10;
// A sink that never reports that it drained still ends its play this long after the sound's end.
// Generous: a null sink renders in blocks of up to 2 s.
constexpr qint64 kDrainGraceMs = 5000;

QAudioFormat formatOf(const WavClip &clip)
{
    QAudioFormat format;
    format.setSampleRate(clip.sampleRate);
    format.setChannelCount(clip.channels);
    format.setSampleFormat(clip.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    return format;
}

WavClip load(const AudioSource &source)
{
    if (!source.isAsset())
        return readWav(source.data());
    QFile file(u":/"_s + source.path());
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(u"no sound asset "_s + source.path());
    return readWav(file.readAll());
}

} // namespace

SinkAudioPlayer::SinkAudioPlayer(QObject *parent) : AudioPlayer(parent) {}

SinkAudioPlayer::~SinkAudioPlayer()
{
    _halt();
}

QCoro::Task<void> SinkAudioPlayer::setReleaseMode(ReleaseMode mode)
{
    _mode = mode;
    // Open the output now for the format of our sounds, so the first ring does not pay for it.
    WavClip usual;
    usual.sampleRate = 22050;
    usual.channels = 1;
    usual.bitsPerSample = 16;
    try {
        _prepareSink(formatOf(usual));
    } catch (const std::exception &) {
        // No output right now; each play tries again and reports its own failure.
    }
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
    WavClip clip = load(source);
    _halt();
    _clip = std::move(clip);
    _volume = qBound(0.0, volume, 1.0);
    _start();
    co_return;
}

QCoro::Task<void> SinkAudioPlayer::stop()
{
    ++_plays; // a completion still on its way belongs to what was stopped
    _halt();
    if (_mode == ReleaseMode::release)
        _clip = WavClip();
    co_return;
}

void SinkAudioPlayer::_prepareSink(const QAudioFormat &format)
{
    if (_sink && _format == format)
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        throw Failure(u"no audio output device"_s);
    _sink = std::make_unique<QAudioSink>(device, format);
    _format = format;
    _sink->setBufferSize(format.bytesForDuration(kBufferMs * 1000));
    QObject::connect(_sink.get(), &QAudioSink::stateChanged, this,
                     &SinkAudioPlayer::_onStateChanged);
}

void SinkAudioPlayer::_start()
{
    _prepareSink(formatOf(_clip));
    _sink->setVolume(_volume);
    _io = _sink->start();
    if (!_io || _sink->error() != QAudio::NoError) {
        const int error = int(_sink->error());
        _sink->stop();
        _io = nullptr;
        throw Failure(u"audio output did not start (error %1)"_s.arg(error));
    }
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
    } else if (state == QAudio::StoppedState && _sink->error() != QAudio::NoError) {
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
    _halt();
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
            if (_plays == play && (_mode == ReleaseMode::loop || !_playing))
                Q_EMIT completed();
        },
        Qt::QueuedConnection);
}

void SinkAudioPlayer::_halt()
{
    _playing = false;
    _pumpTimer.reset();
    _watchdog.reset();
    if (_sink && _sink->state() != QAudio::StoppedState) {
        // Drop what is buffered so a stop is heard at once.
        _sink->reset();
        _sink->stop();
    }
    _io = nullptr;
}

} // namespace tallowin
