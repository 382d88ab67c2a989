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
    QJsonObject toJson() const;

    // The value of a form-encoded query parameter (a plus sign is a space); the last one wins.
    static std::optional<QString> formValue(const QString &rawQuery, const QString &name);
};

} // namespace tallowin

Q_DECLARE_METATYPE(tallowin::HubRequest)
