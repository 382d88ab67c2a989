// The module's one entry, looked up by name when the app library loads it.
#ifdef TALLOWIN_HAVE_PULSE
#include "pulse_audio_player.h"
#include "pulse_output_watcher.h"
#else
#include "sink_audio_player.h"
#endif

#include <QtGlobal>

extern "C" Q_DECL_EXPORT tallowin::AudioPlayer *tallowin_create_audio_player()
{
#ifdef TALLOWIN_HAVE_PULSE
    // PulseAudio (or PipeWire's server of its protocol); the player turns to the Qt sink by
    // itself when it finds no server.
    return new tallowin::PulseAudioPlayer;
#else
    return new tallowin::SinkAudioPlayer;
#endif
}

// Called on a worker thread once the module is loaded, before the first player is made.
extern "C" Q_DECL_EXPORT void tallowin_prepare_audio_output()
{
#ifdef TALLOWIN_HAVE_PULSE
    tallowin::PulseAudioPlayer::prepareOutput();
#endif
}

// The default output's state for the readiness card; nullptr where there is no way to watch it.
extern "C" Q_DECL_EXPORT tallowin::SoundOutputWatcher *tallowin_create_output_watcher()
{
#ifdef TALLOWIN_HAVE_PULSE
    return new tallowin::PulseOutputWatcher;
#else
    return nullptr;
#endif
}
