/*
 * One process-wide function decides the source: while it is set, its result is returned as it is,
 * without a range check.
 */
#include "core/random_source.h"

#include <random>

namespace tallowin {

namespace {
RandomSource::Draw installedDraw;
}

int RandomSource::uniform(int low, int high)
{
    if (installedDraw)
        return installedDraw(low, high);
    std::random_device seed;
    std::mt19937 generator(seed());
    return std::uniform_int_distribution<int>(low, high)(generator);
}

void RandomSource::setDraw(Draw draw)
{
    installedDraw = std::move(draw);
}

} // namespace tallowin
