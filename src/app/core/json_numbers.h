#pragma once

#include <QJsonValue>

#include <optional>

namespace tallowin::json {

// Numbers arrive as doubles or as whole numbers that QJsonValue keeps exactly. These helpers give a
// qint64 without ever converting an out-of-range double (1e300, infinity) to an integer, which
// would be undefined: they saturate at the qint64 limits instead. NaN gives std::nullopt, and so
// does any value that is not a number.
std::optional<qint64> truncated(const QJsonValue &value);
std::optional<qint64> rounded(const QJsonValue &value); // halves away from zero

// A double converted to qint64 with saturation; NaN gives std::nullopt.
std::optional<qint64> saturatingInt64(double value);

// Narrows into the int range, saturating.
int saturatingInt(qint64 value);

// The furthest instant, in milliseconds either side of the epoch, that the app treats as a date
// (one hundred million days).
inline constexpr qint64 kMaxDateMs = 8'640'000'000'000'000;

} // namespace tallowin::json
