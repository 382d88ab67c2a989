/*
 * Keeps one raw, process-wide pointer to the installed host, null until setInstance() is called;
 * it does not own the host.
 */
#include "alarm/background_task_host.h"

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

} // namespace tallowin
