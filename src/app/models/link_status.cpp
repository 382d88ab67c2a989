/*
 * Builds link status values, either the two fixed states or one decoded from a service message in
 * which missing members get defaults.
 */
#include "models/link_status.h"

#include "core/json_numbers.h"

namespace tallowin {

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
    // The service sends whole numbers; a number of another kind is truncated.
    const auto number = [&message](const QString &key) {
        // Goes through QJsonValue so that the shared JSON truncation also serves variants.
        return json::truncated(QJsonValue::fromVariant(message.value(key)));
    };
    // A missing key yields an invalid QVariant, whose isNull is true. The cursor falls back to 0,
    // but retry_in stays empty, which keeps "no retry time" distinct from a retry in 0.
    return LinkStatus(state.isNull() ? QStringLiteral("offline") : state.toString(),
                      error.isNull() ? std::nullopt : std::optional<QString>(error.toString()),
                      number(QStringLiteral("cursor")).value_or(0),
                      number(QStringLiteral("retry_in")));
}

} // namespace tallowin
