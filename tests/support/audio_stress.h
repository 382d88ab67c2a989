#pragma once

#include "platform/audio_player.h"

#include <functional>
#include <memory>

namespace tallowin::test {

// Drives real audio players through random overlapping plays, stops, volume changes, immediate
// replays from a completion, and destruction of a player while it sounds: the sequences that an
// alarm burst produces. Each step follows the last after a random gap.
struct AudioStress {
    std::function<std::shared_ptr<AudioPlayer>()> makePlayer;
    int steps = 300;
    int minGapMs = 1;
    int maxGapMs = 40;
    quint32 seed = 1;

    struct Counts {
        int plays = 0;
        int stops = 0;
        int volumes = 0;
        int destroyed = 0;
        int replays = 0;
        int completions = 0;
        int failures = 0;
    };

    // Runs the steps on the calling thread's event loop; then the player it ends with plays one
    // short sound undisturbed, which must complete (`finalCompleted`).
    Counts run();
    bool finalCompleted = false;
};

} // namespace tallowin::test
