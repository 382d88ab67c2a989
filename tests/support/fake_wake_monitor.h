#pragma once

#include "platform/wake_monitor.h"

namespace tallowin::test {

// Installs itself as the process's wake monitor while it lives; tests fire its signals by hand.
class FakeWakeMonitor final : public WakeMonitor {
    Q_OBJECT
public:
    FakeWakeMonitor() { WakeMonitor::setInstance(this); }
    ~FakeWakeMonitor() override { WakeMonitor::setInstance(nullptr); }

    void resume() { Q_EMIT resumed(); }
    void comeOnline() { Q_EMIT networkOnline(); }
};

} // namespace tallowin::test
