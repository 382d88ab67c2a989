/*
 * Holds the process-wide pointer to the installed task host, and gives that host a fresh alarm
 * service when startCallback() runs. With no host installed, startCallback() does nothing.
 */
#include "alarm/background/background_task_host.h"

#include "alarm/alarm_host.h"
#include "alarm/alarm_task_handler.h"

namespace tallowin {

namespace {
BackgroundTaskHost *installedHost = nullptr;
}

BackgroundTaskHost *BackgroundTaskHost::instance()
{
    return installedHost;
}

void BackgroundTaskHost::setInstance(BackgroundTaskHost *host)
{
    installedHost = host;
}

void startCallback()
{
    if (BackgroundTaskHost *host = BackgroundTaskHost::instance())
        host->setTaskHandler(std::make_shared<AlarmTaskHandler>(defaultAlarmHost()));
}

} // namespace tallowin
