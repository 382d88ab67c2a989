#pragma once

#include "platform/wake_monitor.h"

#include <QDBusConnection>

namespace tallowin {

// Listens to logind's PrepareForSleep and NetworkManager's StateChanged on the system bus. Either
// may be missing (no system bus, no logind, no NetworkManager); then its signal never comes, and
// the link finds its way back by its own backoff.
class SystemWakeMonitor final : public WakeMonitor {
    Q_OBJECT
public:
    explicit SystemWakeMonitor(QObject *parent = nullptr);
    // On another bus (tests).
    explicit SystemWakeMonitor(QDBusConnection bus, QObject *parent = nullptr);

    // NetworkManager's NM_STATE_CONNECTED_GLOBAL: the machine reaches the internet.
    static constexpr uint kConnectedGlobal = 70;

private Q_SLOTS:
    void _onPrepareForSleep(bool sleeping);
    void _onNetworkState(uint state);

private:
    bool _online = true;
};

} // namespace tallowin
