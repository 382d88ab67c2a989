/*
 * Forwards static calls to private members of the connection, ringer and shell classes, which must
 * each name their probe as a friend.
 */
#pragma once

#include "alarm/ringer.h"
#include "link/obrin_connection.h"
#include "shell/obrin_shell.h"

namespace tallowin::test {

// The private operations that tests and fuzzers check on their own.

struct ObrinConnectionProbe {
    static QString friendly(const LinkFailure &failure)
    {
        return ObrinConnection::_friendly(failure);
    }
    static void handleFrame(ObrinConnection &link, const QString &text) { link._handleFrame(text); }
};

struct RingerProbe {
    static AudioContext contextFor(const QString &stream) { return Ringer::_contextFor(stream); }
};

struct ObrinShellProbe {
    // Hands back the shell's own task, so the caller has to await it and keep the shell alive
    // until it ends.
    static QCoro::Task<void> onUnpaired(ObrinShell &shell) { return shell._onUnpaired(); }
    static QCoro::Task<void> onPaired(ObrinShell &shell) { return shell._onPaired(); }
};

} // namespace tallowin::test
