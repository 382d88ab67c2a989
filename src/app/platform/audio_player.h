#pragma once

#include "platform/wav_reader.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tallowin {

// What happens when a play finishes: `stop` leaves the player stopped with its source kept (the
// ringer does its own repeating), `loop` plays again, `release` drops the source.
enum class ReleaseMode { release, loop, stop };

// How a playback wants the system's audio to treat it. Mobile systems use these; the desktop
// player accepts them and ignores them.
struct AudioContext {
    QString contentType;
    QString usage;
    bool duckOthers = true;
    bool stayAwake = true;
    bool speakerphone = false;
    QString audioMode;
};

// A sound to play: a path within the app's assets (":/" + path), or the bytes of a WAV file.
class AudioSource {
public:
    static AudioSource asset(QString path);
    static AudioSource bytes(QByteArray data, QString mimeType);

    bool isAsset() const { return _isAsset; }
    const QString &path() const { return _path; }
    const QByteArray &data() const { return _data; }
    const QString &mimeType() const { return _mimeType; }
    bool operator==(const AudioSource &) const = default;

private:
    bool _isAsset = false;
    QString _path;
    QByteArray _data;
    QString _mimeType;
};

// The PCM of a source: an asset of ours or WAV bytes. Throws a Failure when it cannot be read.
WavClip readSource(const AudioSource &source);

// Loads the sound output module on a worker thread and lets it connect to the audio server there,
// so that the first sound waits for neither. Returns at once; a play that comes before the work is
// done waits for it. A failure is not reported here: the first play reports it.
void prepareSoundOutput();

// The sound output of the ringer. Every operation may throw a Failure.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<std::shared_ptr<AudioPlayer>()>;

    using QObject::QObject;

    virtual QCoro::Task<void> setReleaseMode(ReleaseMode mode) = 0;
    virtual QCoro::Task<void> setAudioContext(AudioContext context) = 0;
    // 0.0 .. 1.0, linear.
    virtual QCoro::Task<void> setVolume(double volume) = 0;
    // Completes once the sound has started.
    virtual QCoro::Task<void> play(AudioSource source, double volume) = 0;
    virtual QCoro::Task<void> stop() = 0;

    // A new player: the platform's unless a test installed a factory.
    static std::shared_ptr<AudioPlayer> create();
    // An empty factory restores the platform's.
    static void setFactory(Factory factory);

Q_SIGNALS:
    // Once per play that ran to its end (not for one cut short by stop).
    void completed();
};

} // namespace tallowin
