#pragma once

#include "platform/desktop_appearance.h"

#include <QDBusConnection>

class QDBusVariant;
class QVariant;

namespace tallowin {

// The desktop portal's org.freedesktop.appearance color-scheme setting, read once without
// blocking and followed through the portal's SettingChanged signal. Without a portal the scheme
// stays noPreference.
class PortalAppearance final : public DesktopAppearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject *parent = nullptr);
    // On another bus (tests).
    explicit PortalAppearance(QDBusConnection bus, QObject *parent = nullptr);

    ColourScheme colourScheme() const override { return _scheme; }

    // The setting's value (0 no preference, 1 dark, 2 light; anything else counts as no
    // preference), unwrapped from the variants it arrives in.
    static ColourScheme schemeFrom(const QVariant &value);

private Q_SLOTS:
    void _onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void _read(const QString &method);
    void _set(ColourScheme scheme);

    QDBusConnection _bus;
    ColourScheme _scheme = ColourScheme::noPreference;
    // A change told before the first read's answer is newer than that answer.
    bool _told = false;
};

} // namespace tallowin
