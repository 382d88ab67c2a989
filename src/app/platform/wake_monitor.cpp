/*
 * Turns two system sources into the monitor's signals: the login manager's sleep notice on the
 * system bus becomes resumed(), and a change of reachability becomes networkOnline(). Each source
 * is optional: without the bus or a network backend its signal stays silent and the other still
 * works.
 */
#include "platform/wake_monitor.h"

#include <QDBusConnection>
#include <QNetworkInformation>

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

// Connections made to the previous monitor stay with it. Pass nullptr before destroying an
// installed monitor, as instance() would dereference it.
void WakeMonitor::setInstance(WakeMonitor *monitor)
{
    installedMonitor = monitor;
}

SystemWakeMonitor::SystemWakeMonitor(QObject *parent) : WakeMonitor(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        bus.connect(QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(_onPrepareForSleep(bool)));
    }
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation *info = QNetworkInformation::instance();
        // The starting state is taken first, so a machine already online doesn't count as having
        // just come online.
        _online = info->reachability() == QNetworkInformation::Reachability::Online;
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    const bool online = reachability == QNetworkInformation::Reachability::Online;
                    // Only the step into Online counts: Local, Site, Online, Online emits once.
                    const bool cameOnline = online && !_online;
                    _online = online;
                    if (cameOnline)
                        Q_EMIT networkOnline();
                });
    }
}

void SystemWakeMonitor::_onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT resumed();
}

} // namespace tallowin
