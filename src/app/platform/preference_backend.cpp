#include "platform/preference_backend.h"

#include "core/json_numbers.h"

#include <QDir>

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
    // A hand-written 5.0 too; never a fraction.
    return json::wholeNumber(value);
}

std::optional<bool> preferenceBool(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    return std::nullopt;
}

} // namespace tallowin
