#pragma once

#include "core/event_stream.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

namespace tallowin {

// A service message: text keys, the kind under "t". Handed over as is; receivers treat it as
// read-only.
using ServiceMessage = QVariantMap;

// The alarm service's side of the message boundary.
class AlarmHost {
public:
    virtual ~AlarmHost() = default;
    // Queues a message for the screens; listeners run later, in the order sent.
    virtual void toUi(const ServiceMessage &message) = 0;
    virtual QCoro::Task<bool> uiIsInFront() = 0;
    // The messages sent through toUi; a listener hears those sent after it subscribed.
    virtual EventStream<ServiceMessage> &messages() = 0;
};

// The host of the in-process service: one per process, never destroyed.
class InProcessHost final : public AlarmHost {
public:
    static InProcessHost &instance();

    void toUi(const ServiceMessage &message) override;
    QCoro::Task<bool> uiIsInFront() override;
    EventStream<ServiceMessage> &messages() override { return _messages; }

private:
    InProcessHost() = default;

    EventStream<ServiceMessage> _messages;
    // The screens of this process are in front whenever the service runs beside them.
    bool _uiIsInFront = true;
};

AlarmHost &defaultAlarmHost();

} // namespace tallowin
