#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// The screens' decoded copy of the alarm service's "status" message.
class LinkStatus {
public:
    LinkStatus(QString state, std::optional<QString> error, qint64 cursor,
               std::optional<qint64> retryIn);

    const QString &state() const { return _state; }
    const std::optional<QString> &error() const { return _error; }
    qint64 cursor() const { return _cursor; }
    const std::optional<qint64> &retryIn() const { return _retryIn; }
    bool isLive() const { return _state == u"live"; }

    // Before any status arrived, and after unpairing.
    static LinkStatus offline();
    // While the user has stopped receiving alarms.
    static LinkStatus stopped();

    static LinkStatus fromMap(const QVariantMap &message);

    bool operator==(const LinkStatus &other) const = default;

private:
    QString _state;
    std::optional<QString> _error;
    qint64 _cursor;
    std::optional<qint64> _retryIn;
};

} // namespace tallowin
