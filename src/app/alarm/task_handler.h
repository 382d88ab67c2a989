#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QVariant>

namespace tallowin {

// What a runner of the alarm service (the in-process runtime here, a background-task host on
// devices that have one) requires of the service. The timestamps are the current local time.
class TaskHandler {
public:
    virtual ~TaskHandler() = default;
    virtual QCoro::Task<void> onStart(QDateTime timestamp) = 0;
    virtual void onRepeatEvent(QDateTime timestamp) = 0;
    virtual void onReceiveData(const QVariant &data) = 0;
    // The time-out flag tells that a background-task host ended the task because its running
    // time ran out; the in-process runtime always passes false.
    virtual QCoro::Task<void> onDestroy(QDateTime timestamp, bool timedOut) = 0;
};

} // namespace tallowin
