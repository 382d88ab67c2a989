#include "scenes.h"

namespace tallowin::shots {

QList<Scene> pairScenes()
{
    return {};
}

} // namespace tallowin::shots
