#pragma once

#include "alarm/task_handler.h"

#include <memory>

namespace tallowin {

// Nothing on the desktop runs the code in this folder. It is there for a device whose alarm
// service runs as a background task of its own, outside the app's process: such a host installs
// a BackgroundTaskHost and calls startCallback() when its runner starts the task, and a ring can
// then find the app closed and open it for its alarm (see OwnedScreen). The desktop runs the
// service in-process beside the screens instead (createAlarmRuntime), installs no host, never
// calls startCallback(), and its screens are always in front (InProcessHost::uiIsInFront).

// Where a device with a background-task runner plugs it in: the runner keeps the handler that
// startCallback registers and calls its four operations itself.
class BackgroundTaskHost {
public:
    virtual ~BackgroundTaskHost() = default;
    virtual void setTaskHandler(std::shared_ptr<TaskHandler> handler) = 0;

    static BackgroundTaskHost *instance();
    static void setInstance(BackgroundTaskHost *host);
};

// Entry point for a background-task host: registers a fresh service with it.
void startCallback();

} // namespace tallowin
