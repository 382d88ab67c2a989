#include "platform/linux/portal_appearance.h"

#include "core/log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

DesktopAppearance *installedAppearance = nullptr;

const QString Service = u"org.freedesktop.portal.Desktop"_s;
const QString Path = u"/org/freedesktop/portal/desktop"_s;
const QString Interface = u"org.freedesktop.portal.Settings"_s;
const QString Group = u"org.freedesktop.appearance"_s;
const QString Key = u"color-scheme"_s;

} // namespace

DesktopAppearance &DesktopAppearance::instance()
{
    if (installedAppearance)
        return *installedAppearance;
    static auto *portal = new PortalAppearance; // lives for the process, like the app it colours
    return *portal;
}

void DesktopAppearance::setInstance(DesktopAppearance *appearance)
{
    installedAppearance = appearance;
}

PortalAppearance::PortalAppearance(QObject *parent)
    : PortalAppearance(QDBusConnection::sessionBus(), parent)
{}

PortalAppearance::PortalAppearance(QDBusConnection bus, QObject *parent)
    : DesktopAppearance(parent), _bus(bus)
{
    if (!_bus.isConnected())
        return;
    // Listening first: a change made while the first read is on its way is not missed. QtDBus
    // finds the slot by its parameter types, and QDBusVariant's has to be registered for that
    // (the first connect of a process fails otherwise).
    qRegisterMetaType<QDBusVariant>();
    if (!_bus.connect(Service, Path, Interface, u"SettingChanged"_s, this,
                      SLOT(_onSettingChanged(QString, QString, QDBusVariant))))
        logLine(u"desktop colour scheme changes not followed: "_s + _bus.lastError().message());
    _read(u"ReadOne"_s);
}

ColourScheme PortalAppearance::schemeFrom(const QVariant &value)
{
    // Read answers the value inside a second variant; ReadOne and SettingChanged inside one.
    QVariant inner = value;
    for (int depth = 0; depth < 3 && inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    if (inner.metaType() != QMetaType::fromType<uint>())
        return ColourScheme::noPreference;
    switch (inner.toUInt()) {
    case 1:
        return ColourScheme::dark;
    case 2:
        return ColourScheme::light;
    default:
        return ColourScheme::noPreference;
    }
}

void PortalAppearance::_read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    call << Group << Key;
    auto watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    // Portals before version 2 have only Read. Without a portal, or without the
                    // setting, the desktop has said nothing.
                    if (method == u"ReadOne"_s &&
                        finished->error().type() == QDBusError::UnknownMethod)
                        _read(u"Read"_s);
                    return;
                }
                if (!_told && !reply.arguments().isEmpty())
                    _set(schemeFrom(reply.arguments().constFirst()));
            });
}

void PortalAppearance::_onSettingChanged(const QString &group, const QString &key,
                                         const QDBusVariant &value)
{
    if (group != Group || key != Key)
        return;
    _told = true;
    _set(schemeFrom(value.variant()));
}

void PortalAppearance::_set(ColourScheme scheme)
{
    if (scheme == _scheme)
        return;
    _scheme = scheme;
    Q_EMIT colourSchemeChanged(scheme);
}

} // namespace tallowin
