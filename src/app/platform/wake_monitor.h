#pragma once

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

} // namespace tallowin
