#include "models/link_status.h"

#include <cmath>

namespace tallowin {

namespace {

// The service sends whole numbers; a number of another kind is truncated.
std::optional<qint64> wholeNumber(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        break;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return qint64(std::trunc(qBound(-9.2e18, number, 9.2e18)));
}

} // namespace

LinkStatus::LinkStatus(QString state, std::optional<QString> error, qint64 cursor,
                       std::optional<qint64> retryIn)
    : _state(std::move(state)), _error(std::move(error)), _cursor(cursor),
      _retryIn(std::move(retryIn))
{}

LinkStatus LinkStatus::offline()
{
    return LinkStatus(QStringLiteral("offline"), std::nullopt, 0, std::nullopt);
}

LinkStatus LinkStatus::stopped()
{
    return LinkStatus(QStringLiteral("stopped"), std::nullopt, 0, std::nullopt);
}

LinkStatus LinkStatus::fromMap(const QVariantMap &message)
{
    const QVariant state = message.value(QStringLiteral("state"));
    const QVariant error = message.value(QStringLiteral("error"));
    return LinkStatus(state.isNull() ? QStringLiteral("offline") : state.toString(),
                      error.isNull() ? std::nullopt : std::optional<QString>(error.toString()),
                      wholeNumber(message.value(QStringLiteral("cursor"))).value_or(0),
                      wholeNumber(message.value(QStringLiteral("retry_in"))));
}

} // namespace tallowin
