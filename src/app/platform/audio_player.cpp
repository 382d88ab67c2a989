#include "platform/audio_player.h"

#include "models/failure.h"
#include "platform/sink_audio_player.h"
#ifdef TALLOWIN_HAVE_PULSE
#include "platform/pulse_audio_player.h"
#endif

#include <QFile>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

AudioPlayer::Factory &installedFactory()
{
    static AudioPlayer::Factory factory;
    return factory;
}

} // namespace

AudioSource AudioSource::asset(QString path)
{
    AudioSource source;
    source._isAsset = true;
    source._path = std::move(path);
    return source;
}

AudioSource AudioSource::bytes(QByteArray data, QString mimeType)
{
    AudioSource source;
    source._data = std::move(data);
    source._mimeType = std::move(mimeType);
    return source;
}

WavClip readSource(const AudioSource &source)
{
    if (!source.isAsset())
        return readWav(source.data());
    QFile file(u":/"_s + source.path());
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(u"no sound asset "_s + source.path());
    return readWav(file.readAll());
}

std::shared_ptr<AudioPlayer> AudioPlayer::create()
{
    if (installedFactory())
        return installedFactory()();
#ifdef TALLOWIN_HAVE_PULSE
    // PulseAudio (or PipeWire's server of its protocol); the player turns to the Qt sink by
    // itself when it finds no server.
    return std::make_shared<PulseAudioPlayer>();
#else
    return std::make_shared<SinkAudioPlayer>();
#endif
}

void AudioPlayer::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace tallowin
