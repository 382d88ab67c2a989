#include "platform/preference_backend.h"

#include <QDir>

#include <cmath>

namespace tallowin {

QString defaultPreferencePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rule: a relative path is invalid and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tallowin/tallowin.json");
}

std::optional<QString> preferenceString(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<qint64> preferenceInt(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::Double: {
        // A hand-written 5.0; never a fraction or a number beyond the integers.
        const double number = value.toDouble();
        if (std::trunc(number) != number || std::abs(number) >= 9.2e18)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> preferenceBool(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    return std::nullopt;
}

} // namespace tallowin
