#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tallowin {

// The wire format of the hub link: where to connect and the frames this device sends.

// "http..." becomes "ws..." (so https gives wss); any other base is used as it is. The result
// carries the device token: never log it.
QString hubSocketAddress(const QString &baseUrl, const QString &token, qint64 cursor);
QUrl hubSocketUrl(const QString &baseUrl, const QString &token, qint64 cursor);

// Exactly {"t":"ping"}.
QString pingFrame();

// Compact JSON with the keys in the order t, id, outcome, reason, at (QJsonObject would sort them).
QString receiptFrame(const QString &id, const QString &outcome, std::optional<qint64> atMs,
                     const std::optional<QString> &reason);

} // namespace tallowin
