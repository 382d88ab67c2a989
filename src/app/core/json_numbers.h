#pragma once

#include <QJsonValue>
#include <QVariant>

#include <limits>
#include <optional>

namespace tallowin::json {

// Numbers arrive as doubles or as whole numbers that QJsonValue keeps exactly. These helpers give a
// qint64 without ever converting an out-of-range double (1e300, infinity) to an integer, which
// would be undefined: they saturate at the qint64 limits instead. NaN gives std::nullopt, and so
// does any value that is not a number.
std::optional<qint64> truncated(const QJsonValue &value);
std::optional<qint64> rounded(const QJsonValue &value); // halves away from zero

// A whole number within [min, max], exactly as given (an integer beyond 2^53 keeps its digits), or
// none: for a fraction, NaN, a number beyond the limits, and anything that is not a number.
std::optional<qint64> wholeNumber(const QJsonValue &value,
                                  qint64 min = std::numeric_limits<qint64>::min(),
                                  qint64 max = std::numeric_limits<qint64>::max());
// The same for a number in a QVariant (a JSON number read into one, or an in-process message):
// the integer types and double; text and booleans are no number.
std::optional<qint64> wholeNumber(const QVariant &value,
                                  qint64 min = std::numeric_limits<qint64>::min(),
                                  qint64 max = std::numeric_limits<qint64>::max());

// A double converted to qint64 with saturation; NaN gives std::nullopt.
std::optional<qint64> saturatingInt64(double value);

// Narrows into the int range, saturating.
int saturatingInt(qint64 value);

// The furthest instant, in milliseconds either side of the epoch, that the app treats as a date
// (one hundred million days).
inline constexpr qint64 kMaxDateMs = 8'640'000'000'000'000;

} // namespace tallowin::json
