#pragma once

#include "models/ring_event.h"

#include <QString>

namespace tallowin {

// An alarm the user rings on this computer to hear and see what an alert does here. Its event
// never came from the hub: nothing about it goes back there, and it takes no place in the history
// or the ring cursor. The ids it hands out are remembered for the process, so every path that
// would report an alert (acknowledging it, dismissing its notification) can leave this one out.
class TestAlarm {
public:
    // What the card's provenance line says, in place of a sender's name.
    static const QString sourceName;
    // The event's chime when it rings with the built-in sound: a name no cached chime has, so the
    // screens fall back to the built-in sound too.
    static const QString builtinChime;

    // A fresh test event for the chime (its slug and version), at `nowMs`.
    static RingEvent event(const QString &chimeSlug, qint64 chimeVersion, qint64 nowMs);
    // Whether the id is one that event() handed out in this process.
    static bool isTestAlarm(const QString &alertId);
};

} // namespace tallowin
