#pragma once

#include <functional>

namespace tallowin {

// Uniform whole numbers in [low, high]. Production draws from a freshly seeded generator on every
// call; tests install a scripted source.
class RandomSource {
public:
    using Draw = std::function<int(int low, int high)>;

    static int uniform(int low, int high);
    // An empty function restores the real source.
    static void setDraw(Draw draw);
};

} // namespace tallowin
