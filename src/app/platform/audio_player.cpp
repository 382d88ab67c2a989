#include "platform/audio_player.h"

#include "platform/sink_audio_player.h"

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

std::shared_ptr<AudioPlayer> AudioPlayer::create()
{
    if (installedFactory())
        return installedFactory()();
    return std::make_shared<SinkAudioPlayer>();
}

void AudioPlayer::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace tallowin
