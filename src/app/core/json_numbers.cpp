#include "core/json_numbers.h"

#include <cmath>
#include <limits>

namespace tallowin::json {

std::optional<qint64> saturatingInt64(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    // 2^63 is exactly representable as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

namespace {

// A whole number that QJsonValue holds exactly (an integer beyond 2^53 would lose digits through
// toDouble()). toInteger() falls back to its argument otherwise, so two different fallbacks agree
// only when the value really is a whole qint64. Asked only of finite values within range: Qt's
// conversion does not refuse NaN.
std::optional<qint64> exactWhole(const QJsonValue &value)
{
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a == b)
        return a;
    return std::nullopt;
}

template <typename Round>
std::optional<qint64> toWhole(const QJsonValue &value, Round round)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) >= 9223372036854775808.0)
        return saturatingInt64(number);
    if (const auto whole = exactWhole(value))
        return whole;
    return saturatingInt64(round(number));
}

} // namespace

std::optional<qint64> truncated(const QJsonValue &value)
{
    return toWhole(value, [](double d) { return std::trunc(d); });
}

std::optional<qint64> rounded(const QJsonValue &value)
{
    return toWhole(value, [](double d) { return std::round(d); });
}

int saturatingInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace tallowin::json
