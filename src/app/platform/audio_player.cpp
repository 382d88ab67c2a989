#include "platform/audio_player.h"

#include "core/failure.h"
#include "platform/readiness_sources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>

#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

#ifndef TALLOWIN_AUDIO_MODULE
#define TALLOWIN_AUDIO_MODULE "libtallowin-audio.so"
#endif

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

AudioPlayer::Factory &installedFactory()
{
    static AudioPlayer::Factory factory;
    return factory;
}

// The folder this library was loaded from: the sound output module is installed beside it.
QString libraryFolder()
{
#ifdef Q_OS_UNIX
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&libraryFolder), &info) != 0 && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

using CreatePlayer = AudioPlayer *(*)();
using PrepareOutput = void (*)();
using CreateOutputWatcher = SoundOutputWatcher *(*)();

// The sound output module, loaded once (by whichever thread comes first; the others wait for it).
// It stays loaded for the process, since an audio server's thread may still hold on to its code.
struct SoundOutputModule {
    CreatePlayer create = nullptr;
    PrepareOutput prepare = nullptr;
    CreateOutputWatcher watcher = nullptr;
    QString error;
};

const SoundOutputModule &soundOutputModule()
{
    static std::once_flag once;
    static SoundOutputModule loaded;
    std::call_once(once, [] {
        QLibrary module(QDir(libraryFolder()).filePath(QStringLiteral(TALLOWIN_AUDIO_MODULE)));
        loaded.create =
            reinterpret_cast<CreatePlayer>(module.resolve("tallowin_create_audio_player"));
        loaded.prepare =
            reinterpret_cast<PrepareOutput>(module.resolve("tallowin_prepare_audio_output"));
        loaded.watcher =
            reinterpret_cast<CreateOutputWatcher>(module.resolve("tallowin_create_output_watcher"));
        if (!loaded.create)
            loaded.error = module.errorString();
    });
    return loaded;
}

// Throws a Failure when the module cannot be loaded.
CreatePlayer platformPlayerFactory()
{
    const SoundOutputModule &module = soundOutputModule();
    if (!module.create)
        throw Failure(u"no sound output: "_s + module.error);
    return module.create;
}

// The platform's player, made on the first sound. Until then the audio libraries (and the
// memory and start-up time they take) stay out of a program that may wait for hours.
class DeferredAudioPlayer final : public AudioPlayer {
public:
    QCoro::Task<void> setReleaseMode(ReleaseMode mode) override
    {
        _mode = mode;
        if (_player)
            co_await _player->setReleaseMode(mode);
    }

    QCoro::Task<void> setAudioContext(AudioContext context) override
    {
        _context = context;
        if (_player)
            co_await _player->setAudioContext(std::move(context));
    }

    QCoro::Task<void> setVolume(double volume) override
    {
        _volume = volume;
        if (_player)
            co_await _player->setVolume(volume);
    }

    QCoro::Task<void> play(AudioSource source, double volume) override
    {
        if (!_player) {
            std::shared_ptr<AudioPlayer> player(platformPlayerFactory()());
            connect(player.get(), &AudioPlayer::completed, this, &AudioPlayer::completed);
            _player = player;
            QPointer<DeferredAudioPlayer> self(this);
            const quint64 stops = _stops;
            if (_mode)
                co_await player->setReleaseMode(*_mode);
            if (_context)
                co_await player->setAudioContext(*_context);
            if (_volume)
                co_await player->setVolume(*_volume);
            // Stopped (or gone) while the new player took its settings: this play is over.
            if (!self || _stops != stops)
                co_return;
        }
        // A copy: a stop or a later play may run while this one waits.
        const std::shared_ptr<AudioPlayer> player = _player;
        co_await player->play(std::move(source), volume);
    }

    QCoro::Task<void> stop() override
    {
        ++_stops;
        if (const std::shared_ptr<AudioPlayer> player = _player)
            co_await player->stop();
    }

private:
    std::shared_ptr<AudioPlayer> _player;
    // What was asked before there was a player, handed on when it is made.
    std::optional<ReleaseMode> _mode;
    std::optional<AudioContext> _context;
    std::optional<double> _volume;
    quint64 _stops = 0;
};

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

void prepareSoundOutput()
{
    if (installedFactory())
        return; // the players are a test's, not the platform's
    // Detached: the load holds no lock the main thread needs for long, and a process that quits
    // while it runs loses nothing.
    std::thread([] {
        const SoundOutputModule &module = soundOutputModule();
        if (module.prepare)
            module.prepare();
    }).detach();
}

std::shared_ptr<AudioPlayer> AudioPlayer::create()
{
    if (installedFactory())
        return installedFactory()();
    return std::make_shared<DeferredAudioPlayer>();
}

// The watcher lives in the sound output module, with the audio server's client library: the
// program maps that module once it runs anyway, and the app library stays free of it.
std::shared_ptr<SoundOutputWatcher> createSoundOutputWatcher()
{
    const SoundOutputModule &module = soundOutputModule();
    if (!module.watcher)
        return nullptr;
    return std::shared_ptr<SoundOutputWatcher>(module.watcher());
}

void AudioPlayer::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace tallowin
