#pragma once

#include "services/alarm_runtime.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace tallowin {

// What the host program does while it has no window: opens the store and, when this computer is
// paired, runs the alarm service until asked to quit.
class HostService final : public QObject {
    Q_OBJECT
public:
    HostService();
    ~HostService() override;

public Q_SLOTS:
    // Opens the store and starts the alarm service when paired.
    void begin();
    // Stops the alarm service, then ends the event loop with status 0. A request that arrives
    // while the service is still starting is carried out as soon as the start has finished.
    void requestQuit();

private:
    QCoro::Task<void> _begin();
    QCoro::Task<void> _quit();
    void _onMessage(const ServiceMessage &message);

    std::unique_ptr<AlarmRuntime> _runtime;
    bool _starting = false;
    bool _quitRequested = false;
    bool _quitting = false;
    QString _lastLinkState;
};

} // namespace tallowin
