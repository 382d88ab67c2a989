/*
 * Sends the line to Qt's debug output without QDebug's quotes and escapes.
 */
#include "core/log.h"

#include <QDebug>

namespace tallowin {

void logLine(const QString &line)
{
    qDebug().noquote() << line;
}

} // namespace tallowin
