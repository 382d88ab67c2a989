#include "platform/readiness_sources.h"

#include <optional>

namespace tallowin {

namespace {
std::optional<ReadinessSources> &installed()
{
    static std::optional<ReadinessSources> sources;
    return sources;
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
