#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tallowin {

// Tells the app that the machine came back: from sleep, or onto the network. A link that waited
// out its backoff or its heartbeat after such an event would stay silent for minutes.
class WakeMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The process-wide monitor: the system adapter, created on first use, unless a test
    // installed another one.
    static WakeMonitor &instance();
    // nullptr restores the system adapter. The caller keeps ownership.
    static void setInstance(WakeMonitor *monitor);

Q_SIGNALS:
    void resumed();
    void networkOnline();
};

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
