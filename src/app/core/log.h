#pragma once

#include <QString>

namespace tallowin {

// Every diagnostic of the app is one plain line, without levels. Never pass a token, a hub URL with
// its query or a sender's trigger URL.
void logLine(const QString &line);

} // namespace tallowin
