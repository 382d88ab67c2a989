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

// A double that is a whole number within qint64 (NaN, infinities and fractions are not).
std::optional<qint64> wholeOf(double value)
{
    // 2^63 is exactly representable as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!(value >= -limit && value < limit))
        return std::nullopt;
    const auto whole = static_cast<qint64>(value);
    if (static_cast<double>(whole) != value)
        return std::nullopt;
    return whole;
}

std::optional<qint64> within(std::optional<qint64> value, qint64 min, qint64 max)
{
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return value;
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

std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    // Held as an integer: exact, whatever its size. Held as a double: whole or not at all.
    const double number = value.toDouble();
    return within(std::isnan(number) ? std::nullopt : exactWhole(value), min, max);
}

std::optional<qint64> wholeNumber(const QVariant &value, qint64 min, qint64 max)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return within(value.toLongLong(), min, max);
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return within(qint64(number), min, max);
    }
    case QMetaType::Double:
        return within(wholeOf(value.toDouble()), min, max);
    default:
        return std::nullopt;
    }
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
