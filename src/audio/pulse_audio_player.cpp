#include "pulse_audio_player.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/log.h"
#include "sink_audio_player.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// What a stream asks the server to keep queued ahead of the output. The whole sound is handed
// over at once; this only sets how far ahead of the speaker the server mixes it, and so how late a
// stop is heard on a sound card (the server rewinds what it mixed too early). Short enough that a
// stop is instant to the ear, long enough that the server wakes rarely.
constexpr int kLatencyMs = 60;
// How long the first play waits for the audio server to accept the connection.
constexpr int kConnectTimeoutMs = 2000;
// A long sound goes to the server in pieces of this size (its queue holds 4 MiB at most); a
// short one in one piece.
constexpr size_t kPieceBytes = 2 * 1024 * 1024;

// The process's connection to the audio server: one client thread and one context, made at the
// first play and kept for the life of the process (a connection with no stream costs the server
// and us nothing). A context that failed (the server restarted) is replaced at the next play.
class PulseLink {
public:
    static PulseLink &instance()
    {
        // Never destroyed: its thread may still be inside a callback while the process exits.
        static PulseLink *link = new PulseLink;
        return *link;
    }

    pa_threaded_mainloop *loop() const { return _loop; }

    // Called with the loop locked. The ready context, or nullptr when there is no server.
    pa_context *ready()
    {
        if (!_loop)
            return nullptr;
        if (_context && pa_context_get_state(_context) == PA_CONTEXT_READY)
            return _context;
        _drop();
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tallowin");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tallowin");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tallowin");
        _context =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(_loop), "Tallowin", props);
        pa_proplist_free(props);
        if (!_context)
            return nullptr;
        pa_context_set_state_callback(_context, &PulseLink::_onContextState, this);
        if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            _drop();
            return nullptr;
        }
        _timedOut = false;
        pa_time_event *timeout =
            pa_context_rttime_new(_context, pa_rtclock_now() + kConnectTimeoutMs * PA_USEC_PER_MSEC,
                                  &PulseLink::_onTimeout, this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(_context);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || _timedOut)
                break;
            pa_threaded_mainloop_wait(_loop);
        }
        if (timeout)
            pa_threaded_mainloop_get_api(_loop)->time_free(timeout);
        if (pa_context_get_state(_context) != PA_CONTEXT_READY) {
            _drop();
            return nullptr;
        }
        return _context;
    }

private:
    PulseLink()
    {
        _loop = pa_threaded_mainloop_new();
        if (!_loop)
            return;
        // Before the start: once the thread runs, this would rename the calling thread instead.
        pa_threaded_mainloop_set_name(_loop, "tallowin-audio");
        if (pa_threaded_mainloop_start(_loop) < 0) {
            pa_threaded_mainloop_free(_loop);
            _loop = nullptr;
        }
    }

    void _drop()
    {
        if (!_context)
            return;
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }

    static void _onContextState(pa_context *, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<PulseLink *>(self)->_loop, 0);
    }

    static void _onTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        auto *link = static_cast<PulseLink *>(self);
        link->_timedOut = true;
        pa_threaded_mainloop_signal(link->_loop, 0);
    }

    pa_threaded_mainloop *_loop = nullptr;
    pa_context *_context = nullptr;
    bool _timedOut = false;
};

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : _loop(loop)
    {
        pa_threaded_mainloop_lock(_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *_loop;
};

QString pulseError(pa_context *context)
{
    return QString::fromUtf8(
        pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
}

} // namespace

// One play's stream. Only the client thread touches it while the stream lives (under the loop's
// lock); the player closes the stream under the same lock before it lets the voice go.
struct PulseVoice {
    PulseAudioPlayer *player = nullptr;
    quint64 play = 0;
    QByteArray pcm;
    qsizetype written = 0;
    qint64 durationMs = 0;
    pa_stream *stream = nullptr;
    pa_operation *drain = nullptr;
    bool drainAsked = false;
    bool ended = false;

    // The loop must be locked.
    void close()
    {
        if (drain) {
            pa_operation_cancel(drain);
            pa_operation_unref(drain);
            drain = nullptr;
        }
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
                // The server has not answered yet and a stream cannot be closed before it has:
                // it is closed when the answer comes, and nothing is ever written to it.
                pa_stream_set_state_callback(stream, &PulseVoice::onOrphanState, nullptr);
            } else {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                // The server drops what the stream still held: a stop is heard at once.
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            stream = nullptr;
        }
    }

    // A stream let go before the server made it; owns the last reference.
    static void onOrphanState(pa_stream *stream, void *)
    {
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            pa_stream_disconnect(stream); // on to terminated
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            break;
        default:
            break;
        }
    }

    // From the client thread: tells the player on its own thread. The player cannot be destroyed
    // meanwhile, as its destructor closes this stream under the lock that we hold.
    void tell(std::function<void(PulseAudioPlayer *)> what)
    {
        PulseAudioPlayer *target = player;
        QMetaObject::invokeMethod(
            target, [target, what = std::move(what)] { what(target); }, Qt::QueuedConnection);
    }

    static void onWrite(pa_stream *stream, size_t requested, void *data)
    {
        auto *voice = static_cast<PulseVoice *>(data);
        if (voice->ended || voice->drainAsked)
            return;
        if (voice->written < voice->pcm.size()) {
            // Far more than asked for: the server queues it, and neither side wakes again until
            // it has drained.
            const size_t left = size_t(voice->pcm.size() - voice->written);
            const size_t piece = qMin(left, qMax(requested, kPieceBytes));
            if (pa_stream_write(stream, voice->pcm.constData() + voice->written, piece, nullptr, 0,
                                PA_SEEK_RELATIVE) < 0) {
                voice->fail();
                return;
            }
            voice->written += qsizetype(piece);
        }
        if (voice->written >= voice->pcm.size()) {
            voice->drainAsked = true;
            voice->drain = pa_stream_drain(stream, &PulseVoice::onDrained, voice);
        }
    }

    static void onDrained(pa_stream *, int success, void *data)
    {
        auto *voice = static_cast<PulseVoice *>(data);
        if (voice->drain) {
            pa_operation_unref(voice->drain);
            voice->drain = nullptr;
        }
        if (voice->ended)
            return;
        if (!success) {
            voice->fail();
            return;
        }
        voice->ended = true;
        const quint64 play = voice->play;
        voice->tell([play](PulseAudioPlayer *p) { p->_onDrained(play); });
    }

    static void onState(pa_stream *stream, void *data)
    {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            static_cast<PulseVoice *>(data)->fail();
    }

    void fail()
    {
        if (ended)
            return;
        ended = true;
        const quint64 p = play;
        const qint64 left = durationMs;
        tell([p, left](PulseAudioPlayer *target) { target->_onBroken(p, left); });
    }
};

PulseAudioPlayer::PulseAudioPlayer(QObject *parent) : AudioPlayer(parent) {}

void PulseAudioPlayer::prepareOutput()
{
    PulseLink &link = PulseLink::instance();
    if (!link.loop())
        return;
    const LoopLock lock(link.loop());
    link.ready();
}

PulseAudioPlayer::~PulseAudioPlayer()
{
    _silence();
}

QCoro::Task<void> PulseAudioPlayer::setReleaseMode(ReleaseMode mode)
{
    _mode = mode;
    if (_fallbackPlayer)
        co_await _fallbackPlayer->setReleaseMode(mode);
}

QCoro::Task<void> PulseAudioPlayer::setAudioContext(AudioContext)
{
    // Audio focus, ducking and stream classes do not exist for a desktop sink. Say so once; the
    // playback goes on as asked.
    if (!_contextNoted) {
        _contextNoted = true;
        logLine(u"audio contexts are not supported on this platform; ignoring"_s);
    }
    co_return;
}

QCoro::Task<void> PulseAudioPlayer::setVolume(double volume)
{
    _volume = qBound(0.0, volume, 1.0);
    if (_onFallback && _fallbackPlayer) {
        co_await _fallbackPlayer->setVolume(_volume);
        co_return;
    }
    if (!_voice || !_voice->stream)
        co_return;
    PulseLink &link = PulseLink::instance();
    const LoopLock lock(link.loop());
    if (pa_stream_get_state(_voice->stream) != PA_STREAM_READY)
        co_return;
    pa_cvolume volumes;
    pa_cvolume_set(&volumes, pa_stream_get_sample_spec(_voice->stream)->channels,
                   pa_sw_volume_from_linear(_volume));
    if (pa_operation *op = pa_context_set_sink_input_volume(pa_stream_get_context(_voice->stream),
                                                            pa_stream_get_index(_voice->stream),
                                                            &volumes, nullptr, nullptr))
        pa_operation_unref(op);
}

QCoro::Task<void> PulseAudioPlayer::play(AudioSource source, double volume)
{
    WavClip clip = readSource(source);
    _silence();
    ++_plays;
    _volume = qBound(0.0, volume, 1.0);
    _clip = std::move(clip);
    if (_onFallback && _fallbackPlayer)
        co_await _fallbackPlayer->stop();
    _start(_clip);
    if (!_voice) {
        // No PulseAudio server here: the Qt sink player.
        _onFallback = true;
        co_await _fallback().play(source, _volume);
        co_return;
    }
    _onFallback = false;
}

QCoro::Task<void> PulseAudioPlayer::stop()
{
    _silence();
    ++_plays;
    if (_mode == ReleaseMode::release)
        _clip = WavClip();
    if (_fallbackPlayer)
        co_await _fallbackPlayer->stop();
}

void PulseAudioPlayer::_start(const WavClip &clip)
{
    PulseLink &link = PulseLink::instance();
    if (!link.loop())
        return;
    const LoopLock lock(link.loop());
    pa_context *context = link.ready();
    if (!context)
        return;

    pa_sample_spec spec{};
    spec.format = clip.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = uint32_t(clip.sampleRate);
    spec.channels = uint8_t(clip.channels);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Alarm");
    pa_stream *stream = pa_stream_new_with_proplist(context, "Alarm", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream)
        throw Failure(u"audio stream not made: "_s + pulseError(context));

    auto voice = std::make_unique<PulseVoice>();
    voice->player = this;
    voice->play = _plays;
    voice->pcm = clip.pcm;
    if (voice->pcm.isEmpty())
        voice->pcm.fill(clip.bitsPerSample == 8 ? char(0x80) : char(0), clip.bytesPerFrame());
    voice->durationMs = clip.durationUs() / 1000;
    voice->stream = stream;
    pa_stream_set_state_callback(stream, &PulseVoice::onState, voice.get());
    pa_stream_set_write_callback(stream, &PulseVoice::onWrite, voice.get());

    const uint32_t latency = uint32_t(pa_usec_to_bytes(kLatencyMs * PA_USEC_PER_MSEC, &spec));
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = latency;
    // Start as soon as the sound is there, however short it is; by default the server waits for
    // a full target length, which a sound shorter than that never reaches.
    attr.prebuf = uint32_t(qMin<qsizetype>(voice->pcm.size(), latency));
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pa_cvolume volumes;
    pa_cvolume_set(&volumes, spec.channels, pa_sw_volume_from_linear(_volume));
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, &volumes,
                                   nullptr) < 0) {
        const QString error = pulseError(context);
        voice->close();
        throw Failure(u"audio output did not start: "_s + error);
    }
    _voice = std::move(voice);
}

void PulseAudioPlayer::_silence()
{
    _brokenTimer.reset();
    if (!_voice)
        return;
    {
        const LoopLock lock(PulseLink::instance().loop());
        _voice->close();
    }
    _voice.reset();
}

void PulseAudioPlayer::_onDrained(quint64 play)
{
    if (play != _plays)
        return;
    _finish(play);
}

void PulseAudioPlayer::_onBroken(quint64 play, qint64 leftMs)
{
    if (play != _plays)
        return;
    _brokenTimer =
        Clock::instance().singleShot(qMax<qint64>(0, leftMs), [this, play] { _finish(play); });
}

void PulseAudioPlayer::_finish(quint64 play)
{
    if (play != _plays)
        return;
    _silence();
    if (_mode == ReleaseMode::release)
        _clip = WavClip();
    if (_mode == ReleaseMode::loop && !_clip.pcm.isEmpty()) {
        try {
            _start(_clip);
        } catch (const std::exception &error) {
            logLine(u"audio loop failed: "_s + errorText(error));
        }
    }
    // Told from the event loop, never from inside a call of ours: a listener that plays again at
    // once finds the player settled. A play started or a stop made before then is newer news.
    QMetaObject::invokeMethod(
        this,
        [this, play] {
            if (_plays == play)
                Q_EMIT completed();
        },
        Qt::QueuedConnection);
}

AudioPlayer &PulseAudioPlayer::_fallback()
{
    if (!_fallbackPlayer) {
        _fallbackPlayer = std::make_shared<SinkAudioPlayer>();
        QObject::connect(_fallbackPlayer.get(), &AudioPlayer::completed, this, [this] {
            if (_onFallback)
                Q_EMIT completed();
        });
        // The release mode was set before the first play; the fallback needs it too.
        runDetachedQuietly(_fallbackPlayer->setReleaseMode(_mode));
    }
    return *_fallbackPlayer;
}

} // namespace tallowin
