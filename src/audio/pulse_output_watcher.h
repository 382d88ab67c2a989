#pragma once

#include "platform/readiness_sources.h"

struct pa_context;
struct pa_threaded_mainloop;

namespace tallowin {

// The sound server's default output through the PulseAudio client library (PipeWire serves the
// same protocol): its mute and volume, found by introspection and followed by the server's
// subscription events. While started it holds a connection and a client thread of its own; stopped
// it holds nothing.
class PulseOutputWatcher final : public SoundOutputWatcher {
    Q_OBJECT
public:
    explicit PulseOutputWatcher(QObject *parent = nullptr);
    ~PulseOutputWatcher() override;

    void start() override;
    void stop() override;
    SoundOutputFacts facts() const override { return _facts; }

private:
    // Called on the client thread, with its lock held.
    static void _onState(pa_context *context, void *self);
    void _query();
    // From the client thread: hands the facts to this object's thread.
    void _post(SoundOutputFacts facts);
    void _set(quint64 generation, SoundOutputFacts facts);

    pa_threaded_mainloop *_loop = nullptr;
    pa_context *_context = nullptr;
    // Counts starts, so news from an earlier connection that arrives late is dropped.
    quint64 _generation = 0;
    SoundOutputFacts _facts;
};

} // namespace tallowin
