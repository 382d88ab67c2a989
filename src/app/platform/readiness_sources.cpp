#include "platform/readiness_sources.h"

#include <optional>

namespace tallowin {

namespace {
std::optional<ReadinessSources> &installed()
{
    // Never destroyed: the platform's watchers hold bus connections that must not be torn down
    // after the application (and its bus thread) is gone.
    static auto *sources = new std::optional<ReadinessSources>;
    return *sources;
}
} // namespace

ReadinessSources &ReadinessSources::instance()
{
    auto &sources = installed();
    if (!sources)
        sources = ReadinessSources{createSoundOutputWatcher(), createNotificationWatcher(),
                                   createTrayWatcher()};
    return *sources;
}

void ReadinessSources::setInstance(ReadinessSources sources)
{
    if (!sources.output && !sources.notifications && !sources.tray)
        installed().reset();
    else
        installed() = std::move(sources);
}

} // namespace tallowin
