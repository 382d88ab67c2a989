/*
 * Keeps what the program asked of the tray in plain fields and throws instead when the matching
 * switch is set. A refused call leaves the stored value unchanged. Events go the other way, from
 * the test to the registered listeners.
 */
#include "fake_tray_service.h"

namespace tallowin::test {

using namespace Qt::StringLiterals;

void FakeTrayService::addListener(Listener listener)
{
    if (unavailable)
        throw TrayError(u"no system tray in this session"_s);
    listeners.push_back(std::move(listener));
}

void FakeTrayService::setIcon(const QString &assetPath)
{
    if (failIcon)
        throw TrayError(u"icon refused"_s);
    icon = assetPath;
}

void FakeTrayService::setContextMenu(const QList<TrayMenuEntry> &entries)
{
    if (failMenu)
        throw TrayError(u"menu refused"_s);
    menu = entries;
}

void FakeTrayService::setToolTip(const QString &text)
{
    ++tooltipCalls;
    if (noTooltips)
        throw TrayNotImplemented(u"setToolTip"_s);
    tooltips << text;
}

void FakeTrayService::destroy()
{
    if (failDestroy)
        throw TrayError(u"destroy refused"_s);
    destroyed = true;
}

void FakeTrayService::appear()
{
    // Cleared first, so that a callback that retries addListener() succeeds.
    unavailable = false;
    if (appeared)
        appeared();
}

void FakeTrayService::emitEvent(TrayEvent event, const QString &menuKey)
{
    // A listener may add another while it runs, which could invalidate a loop over the member; the
    // new one hears the next event.
    const std::vector<Listener> copy = listeners;
    for (const Listener &listener : copy)
        listener(event, menuKey);
}

QString FakeTrayService::label(const QString &key) const
{
    for (const TrayMenuEntry &entry : menu)
        if (entry.key == key)
            return entry.label;
    return QString();
}

} // namespace tallowin::test
