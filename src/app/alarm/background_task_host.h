#pragma once

#include "alarm/task_handler.h"

#include <memory>

namespace tallowin {

// Where a device with a background-task runner plugs it in: the runner keeps the handler that
// startCallback registers and calls its four operations itself. Desktops install none.
class BackgroundTaskHost {
public:
    virtual ~BackgroundTaskHost() = default;
    virtual void setTaskHandler(std::shared_ptr<TaskHandler> handler) = 0;

    static BackgroundTaskHost *instance();
    static void setInstance(BackgroundTaskHost *host);
};

} // namespace tallowin
