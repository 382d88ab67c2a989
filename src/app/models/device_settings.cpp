/*
 * Reads the device settings record from JSON, writes it back and answers questions about the mute
 * deadline. Reading is all or nothing about types: the helpers signal an unusable member by
 * throwing a private type, and fromJson turns that into a whole default record, while out-of-range
 * numbers are only clamped. Writing goes through either a QJsonObject or hand-built text with a
 * fixed key order. The mute methods take the current time as an argument, so their results depend
 * only on the record and that time.
 */
#include "models/device_settings.h"

#include "core/json_numbers.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace tallowin {

namespace {

// Carries no data because the one handler, in fromJson, discards everything read so far whatever
// the cause.
struct WrongType {};

bool isAbsent(const QJsonValue &value)
{
    // A missing key and an explicit null are treated alike: the caller's default applies and the
    // rest of the record is still used.
    return value.isUndefined() || value.isNull();
}

std::optional<qint64> numberMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    // A text such as "60" is not converted. The throw leaves fromJson's try block, so it costs the
    // whole record, not just this member.
    if (!value.isDouble())
        throw WrongType{};
    // Truncated toward zero, saturating instead of overflowing (1e300 is a number too).
    return json::truncated(value).value_or(0);
}

bool flagMember(const QJsonObject &object, const QString &key)
{
    // Only the literal false turns an output off; any other value keeps it on.
    const QJsonValue value = object.value(key);
    return !(value.isBool() && !value.toBool());
}

} // namespace

DeviceSettings::DeviceSettings(double masterVolume, bool audioEnabled, bool visualEnabled,
                               bool vibrationEnabled, int checkInSeconds, qint64 mutedUntilMs)
    : _masterVolume(masterVolume), _audioEnabled(audioEnabled), _visualEnabled(visualEnabled),
      _vibrationEnabled(vibrationEnabled), _checkInSeconds(checkInSeconds),
      _mutedUntilMs(mutedUntilMs)
{}

DeviceSettings DeviceSettings::fromJson(const QJsonObject &object)
{
    try {
        DeviceSettings settings;
        const QJsonValue volume = object.value(QStringLiteral("master_volume"));
        if (!isAbsent(volume)) {
            if (!volume.isDouble())
                throw WrongType{};
            const double value = volume.toDouble();
            // NaN has to be caught first, since std::clamp compares with it, finds both
            // comparisons false and hands it back. Otherwise 1.7 becomes 1.0 and -0.2 becomes 0.0.
            settings._masterVolume = std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0);
        }
        settings._audioEnabled = flagMember(object, QStringLiteral("audio_enabled"));
        settings._visualEnabled = flagMember(object, QStringLiteral("visual_enabled"));
        settings._vibrationEnabled = flagMember(object, QStringLiteral("vibration_enabled"));
        const qint64 checkIn =
            numberMember(object, QStringLiteral("check_in_seconds")).value_or(60);
        // The clamp runs on the qint64, before narrowing. Cast first, 4294967356 would wrap to a
        // plausible 60; in this order it gives 3600, and 5 gives 15.
        settings._checkInSeconds =
            static_cast<int>(std::clamp<qint64>(checkIn, kMinCheckInSeconds, kMaxCheckInSeconds));
        settings._mutedUntilMs = numberMember(object, QStringLiteral("muted_until_ms")).value_or(0);
        return settings;
    } catch (const WrongType &) {
        // Members already read are dropped too: a volume of 0.3 beside a textual check_in_seconds
        // comes back as 1.0.
        return DeviceSettings();
    }
}

QJsonObject DeviceSettings::toJson() const
{
    return {{QStringLiteral("master_volume"), _masterVolume},
            {QStringLiteral("audio_enabled"), _audioEnabled},
            {QStringLiteral("visual_enabled"), _visualEnabled},
            {QStringLiteral("vibration_enabled"), _vibrationEnabled},
            {QStringLiteral("check_in_seconds"), _checkInSeconds},
            {QStringLiteral("muted_until_ms"), _mutedUntilMs}};
}

QByteArray DeviceSettings::toJsonText() const
{
    // QJsonDocument sorts keys and writes 1.0 as 1, so this text is written by hand.
    QByteArray volume;
    if (std::isfinite(_masterVolume)) {
        // Seventeen significant digits identify any double, so this is a valid result even before
        // a shorter one is found.
        volume = QByteArray::number(_masterVolume, 'g', 17);
        // The shortest text that reads back as the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            // For 0.25, one digit does not read back as the same number, but two digits do, so the
            // loop stops at "0.25".
            const QByteArray candidate = QByteArray::number(_masterVolume, 'g', precision);
            if (candidate.toDouble() == _masterVolume) {
                volume = candidate;
                break;
            }
        }
        // 1.0 prints as "1" and needs the suffix. A form with an exponent, such as 1e-05, must not
        // get it, because "1e-05.0" is not a number.
        if (!volume.contains('.') && !volume.contains('e'))
            volume += ".0";
    } else {
        volume = "1.0"; // JSON has no infinity or NaN; copyWith does not clamp, the reader would
    }
    auto flag = [](bool value) {
        return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    };
    return QByteArrayLiteral("{\"master_volume\":") + volume +
           QByteArrayLiteral(",\"audio_enabled\":") + flag(_audioEnabled) +
           QByteArrayLiteral(",\"visual_enabled\":") + flag(_visualEnabled) +
           QByteArrayLiteral(",\"vibration_enabled\":") + flag(_vibrationEnabled) +
           QByteArrayLiteral(",\"check_in_seconds\":") + QByteArray::number(_checkInSeconds) +
           QByteArrayLiteral(",\"muted_until_ms\":") + QByteArray::number(_mutedUntilMs) + '}';
}

DeviceSettings DeviceSettings::copyWith(std::optional<double> masterVolume,
                                        std::optional<bool> audioEnabled,
                                        std::optional<bool> visualEnabled,
                                        std::optional<int> checkInSeconds,
                                        std::optional<qint64> mutedUntilMs) const
{
    // Only nullopt keeps the old value; an explicit false or 0 counts as given. The arguments are
    // positional, and swapping two of the flags would still compile.
    return DeviceSettings(
        masterVolume.value_or(_masterVolume), audioEnabled.value_or(_audioEnabled),
        visualEnabled.value_or(_visualEnabled), _vibrationEnabled,
        checkInSeconds.value_or(_checkInSeconds), mutedUntilMs.value_or(_mutedUntilMs));
}

bool DeviceSettings::isMuted(qint64 nowMs) const
{
    // The deadline itself is no longer muted, and the default of 0 mutes nothing from the epoch
    // onwards.
    return nowMs < _mutedUntilMs;
}

qint64 DeviceSettings::muteRemainingMs(qint64 now) const
{
    // Uses the same boundary as isMuted, so the remainder is positive exactly while the mute
    // holds.
    if (now >= _mutedUntilMs)
        return 0;
    // The difference can overflow qint64 (a deadline near the maximum, a clock before the epoch).
    const long double remaining = static_cast<long double>(_mutedUntilMs) - now;
    // The integer subtraction is evaluated only when the real difference is below 2^40, where it
    // cannot overflow.
    return remaining >= static_cast<long double>(kMaxMuteRemainingMs) ? kMaxMuteRemainingMs
                                                                      : _mutedUntilMs - now;
}

} // namespace tallowin
