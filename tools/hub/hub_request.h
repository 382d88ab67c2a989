#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <optional>

namespace tallowin {

// One HTTP request as the hub received it, headers with the case they were sent in.
struct HubRequest {
    QString method;
    QString path;
    QString rawQuery;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool tls = false;

    // The value of the first header of that name (any case), or a null array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
    // As the event log shows it: device tokens (query, authorization) and trigger tokens (path)
    // masked.
    QJsonObject toLogJson() const;

    // The value of a form-encoded query parameter (a plus sign is a space); the last one wins.
    static std::optional<QString> formValue(const QString &rawQuery, const QString &name);
    // A query with the value of every `token` parameter masked.
    static QString maskedQuery(const QString &rawQuery);
    // Whether a Host header names this computer's loopback: localhost, 127.x.x.x or [::1], with
    // or without a port. A page that reaches the hub by rebinding its own name to 127.0.0.1 sends
    // that name instead.
    static bool isLoopbackHost(const QByteArray &host);
};

} // namespace tallowin

Q_DECLARE_METATYPE(tallowin::HubRequest)
