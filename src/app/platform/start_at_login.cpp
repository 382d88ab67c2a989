/*
 * Hands out the process-wide switch: an installed override if set, else the platform's own, built
 * once on demand.
 */
#include "platform/start_at_login.h"

namespace tallowin {

namespace {
StartAtLogin *installedStartAtLogin = nullptr;
}

StartAtLogin &StartAtLogin::instance()
{
    // Returning here keeps an override from ever triggering creation of the platform adapter.
    if (installedStartAtLogin)
        return *installedStartAtLogin;
    // Lives for the process.
    static StartAtLogin *platform = createStartAtLogin();
    return *platform;
}

void StartAtLogin::setInstance(StartAtLogin *startAtLogin)
{
    installedStartAtLogin = startAtLogin;
}

} // namespace tallowin
