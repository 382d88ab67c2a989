/*
 * Follows the mute and volume of the sound server's default sink and emits changed() when they
 * differ from the last known facts. A connection that becomes ready subscribes to events and
 * queries at once; each event repeats the query, which asks for the default sink's name and then
 * for that sink. These steps run as callbacks on the client library's thread, so their results are
 * queued to the object's own thread, where _facts is written. start() and stop() belong on that
 * thread too, since stop() joins the client thread.
 */
#include "pulse_output_watcher.h"

#include <QMetaObject>

#include <cmath>

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

namespace tallowin {

PulseOutputWatcher::PulseOutputWatcher(QObject *parent) : SoundOutputWatcher(parent) {}

PulseOutputWatcher::~PulseOutputWatcher()
{
    stop();
}

void PulseOutputWatcher::start()
{
    stop();
    ++_generation;
    _loop = pa_threaded_mainloop_new();
    if (!_loop) {
        _set(_generation, {SoundOutputFacts::State::none, 0});
        return;
    }
    pa_threaded_mainloop_set_name(_loop, "tallowin-watch");
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tallowin");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tallowin");
    _context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(_loop), "Tallowin", props);
    pa_proplist_free(props);
    // stop() copes with this half-built state: it skips a null context and still frees the loop.
    // It leaves _generation alone, so the _set() after it is accepted, and changed() may fire
    // before start() returns.
    if (!_context || pa_threaded_mainloop_start(_loop) < 0) {
        stop();
        _set(_generation, {SoundOutputFacts::State::none, 0});
        return;
    }
    pa_threaded_mainloop_lock(_loop);
    // Set before connecting and under the lock, so no state change goes unseen.
    pa_context_set_state_callback(_context, &PulseOutputWatcher::_onState, this);
    const bool connecting =
        pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    pa_threaded_mainloop_unlock(_loop);
    if (!connecting) {
        stop();
        _set(_generation, {SoundOutputFacts::State::none, 0});
    }
}

void PulseOutputWatcher::stop()
{
    if (!_loop)
        return;
    if (_context) {
        pa_threaded_mainloop_lock(_loop);
        // Cleared before the disconnect, which would otherwise report a terminated state to
        // _onState() and post it as a lost server.
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
        // Released before the join below: the client thread needs this lock to finish, so holding
        // it would deadlock.
        pa_threaded_mainloop_unlock(_loop);
    }
    // Joins the client thread: no callback runs for this object afterwards.
    pa_threaded_mainloop_stop(_loop);
    pa_threaded_mainloop_free(_loop);
    _loop = nullptr;
}

void PulseOutputWatcher::_onState(pa_context *context, void *data)
{
    auto *self = static_cast<PulseOutputWatcher *>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(
            context,
            [](pa_context *, pa_subscription_event_type_t, uint32_t, void *watcher) {
                // A sink changed (volume, mute, one came or went) or the server's default did:
                // look again. The answers are small and events come only on changes.
                static_cast<PulseOutputWatcher *>(watcher)->_query();
            },
            self);
        if (pa_operation *op = pa_context_subscribe(
                context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        // Events tell only of changes, so the first facts must be asked for. Subscribing first
        // means a change during this query still triggers another.
        self->_query();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // No server, or it went away: nothing can be heard. The next start() looks again.
        self->_post({SoundOutputFacts::State::none, 0});
        break;
    default:
        break;
    }
}

void PulseOutputWatcher::_query()
{
    pa_operation *op = pa_context_get_server_info(
        _context,
        [](pa_context *context, const pa_server_info *server, void *data) {
            auto *self = static_cast<PulseOutputWatcher *>(data);
            if (!server || !server->default_sink_name || !*server->default_sink_name) {
                self->_post({SoundOutputFacts::State::none, 0});
                return;
            }
            pa_operation *sinkOp = pa_context_get_sink_info_by_name(
                context, server->default_sink_name,
                [](pa_context *, const pa_sink_info *sink, int eol, void *data) {
                    auto *self = static_cast<PulseOutputWatcher *>(data);
                    if (eol > 0)
                        return; // the end of a list that held the sink
                    if (eol < 0 || !sink) {
                        // The default names a sink that is gone.
                        self->_post({SoundOutputFacts::State::none, 0});
                        return;
                    }
                    // As mixers show it: the loudest channel against the server's 100 %.
                    const int percent =
                        int(std::lround(100.0 * pa_cvolume_max(&sink->volume) / PA_VOLUME_NORM));
                    // Full volume is 65536, so channels at 32768 and 49152 give 75; an amplified
                    // sink can exceed 100. A muted sink keeps its percentage.
                    self->_post(
                        {sink->mute ? SoundOutputFacts::State::muted : SoundOutputFacts::State::ok,
                         percent});
                },
                self);
            if (sinkOp)
                pa_operation_unref(sinkOp);
        },
        this);
    if (op)
        pa_operation_unref(op);
}

void PulseOutputWatcher::_post(SoundOutputFacts facts)
{
    // Read on the client thread without a race: start() changes it only after stop() has joined
    // the previous thread and before the next one starts.
    const quint64 generation = _generation;
    QMetaObject::invokeMethod(
        this, [this, generation, facts] { _set(generation, facts); }, Qt::QueuedConnection);
}

void PulseOutputWatcher::_set(quint64 generation, SoundOutputFacts facts)
{
    // Events from other sinks also cause queries; their unchanged answers end here without a
    // signal.
    if (generation != _generation || facts == _facts)
        return;
    _facts = facts;
    Q_EMIT changed();
}

} // namespace tallowin
