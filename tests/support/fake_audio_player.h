#pragma once

#include "core/clock.h"
#include "platform/audio_player.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace tallowin::test {

// An audio player that records what it is asked to do. While it lives, every player the app
// creates is this one. Plays complete when the test says so, or, with playDurationMs set, that
// long after they start in (fake) clock time.
class FakeAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    struct Play {
        AudioSource source;
        double volume = 0;
        qint64 atMs = 0;
    };

    FakeAudioPlayer();
    ~FakeAudioPlayer() override;

    QCoro::Task<void> setReleaseMode(ReleaseMode mode) override;
    QCoro::Task<void> setAudioContext(AudioContext context) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> play(AudioSource source, double volume) override;
    QCoro::Task<void> stop() override;

    // Ends the current play as if it ran to its end.
    void complete();
    bool isPlaying() const { return _playing; }
    // Start times of the plays, in ms since the first one.
    QList<qint64> playOffsetsMs() const;

    // Every call in order: "releaseMode <n>", "context <usage>", "volume <v>", "play <src> <v>",
    // "stop".
    QStringList calls;
    QList<Play> plays;
    QList<AudioContext> contexts;
    std::optional<ReleaseMode> releaseMode;
    qint64 playDurationMs = -1;
    // When set, the operation throws a Failure with this text.
    std::optional<QString> failReleaseMode;
    std::optional<QString> failContext;
    std::optional<QString> failVolume;
    std::optional<QString> failPlay;
    // Plays from this index on (0 is the first) fail.
    int failPlaysFrom = -1;

private:
    bool _playing = false;
    std::unique_ptr<TimerHandle> _end;
};

} // namespace tallowin::test
