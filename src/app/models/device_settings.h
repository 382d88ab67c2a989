#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

#include <optional>

namespace tallowin {

enum class ThemeMode { system, light, dark };

// This device's local overrides. An immutable value: every change makes a new record.
class DeviceSettings {
public:
    // The default record: full volume, every output on, 60 s check-in, not muted.
    DeviceSettings() = default;
    DeviceSettings(double masterVolume, bool audioEnabled, bool visualEnabled,
                   bool vibrationEnabled, int checkInSeconds, qint64 mutedUntilMs);

    static constexpr int kMinCheckInSeconds = 15;
    static constexpr int kMaxCheckInSeconds = 3600;
    static constexpr qint64 kMaxMuteRemainingMs = qint64(1) << 40;

    // Never fails: a member of the wrong JSON type gives the whole default record.
    static DeviceSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // The stored form: the six keys in their fixed order, the volume always with a fractional part.
    QByteArray toJsonText() const;

    double masterVolume() const { return _masterVolume; }
    bool audioEnabled() const { return _audioEnabled; }
    bool visualEnabled() const { return _visualEnabled; }
    bool vibrationEnabled() const { return _vibrationEnabled; }
    int checkInSeconds() const { return _checkInSeconds; }
    qint64 mutedUntilMs() const { return _mutedUntilMs; }
    // Not stored: the app always starts following the system.
    ThemeMode themeMode() const { return ThemeMode::system; }

    // Replaces the given fields, without clamping; vibration is carried over.
    DeviceSettings copyWith(std::optional<double> masterVolume = std::nullopt,
                            std::optional<bool> audioEnabled = std::nullopt,
                            std::optional<bool> visualEnabled = std::nullopt,
                            std::optional<int> checkInSeconds = std::nullopt,
                            std::optional<qint64> mutedUntilMs = std::nullopt) const;

    // At `nowMs`, milliseconds since the epoch.
    bool isMuted(qint64 nowMs) const;
    // Time left until the mute ends, 0 .. 2^40 ms.
    qint64 muteRemainingMs(qint64 nowMs) const;

    bool operator==(const DeviceSettings &) const = default;

private:
    double _masterVolume = 1.0;
    bool _audioEnabled = true;
    bool _visualEnabled = true;
    bool _vibrationEnabled = true;
    int _checkInSeconds = 60;
    qint64 _mutedUntilMs = 0;
};

} // namespace tallowin
