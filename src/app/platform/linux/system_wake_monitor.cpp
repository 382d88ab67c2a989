#include "platform/linux/system_wake_monitor.h"

#include <QDBusConnection>

namespace tallowin {

namespace {
WakeMonitor *installedMonitor = nullptr;
}

WakeMonitor &WakeMonitor::instance()
{
    if (installedMonitor)
        return *installedMonitor;
    // Lives for the process, like the application object it listens beside.
    static auto *system = new SystemWakeMonitor;
    return *system;
}

void WakeMonitor::setInstance(WakeMonitor *monitor)
{
    installedMonitor = monitor;
}

SystemWakeMonitor::SystemWakeMonitor(QObject *parent)
    : SystemWakeMonitor(QDBusConnection::systemBus(), parent)
{}

SystemWakeMonitor::SystemWakeMonitor(QDBusConnection bus, QObject *parent) : WakeMonitor(parent)
{
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                this, SLOT(_onPrepareForSleep(bool)));
    // NetworkManager's own signal rather than Qt's reachability backends: Qt loads every one of
    // them, and the GLib one alone brings in GIO and a thread of its own (2.5 MB here).
    bus.connect(QStringLiteral("org.freedesktop.NetworkManager"),
                QStringLiteral("/org/freedesktop/NetworkManager"),
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"),
                this, SLOT(_onNetworkState(uint)));
}

void SystemWakeMonitor::_onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT resumed();
}

void SystemWakeMonitor::_onNetworkState(uint state)
{
    // A machine that goes offline passes through a lower state first, so starting out "online"
    // misses no return.
    const bool online = state == kConnectedGlobal;
    const bool cameOnline = online && !_online;
    _online = online;
    if (cameOnline)
        Q_EMIT networkOnline();
}

} // namespace tallowin
