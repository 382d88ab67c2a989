/*
 * Copies Qt log messages into one process-wide list and passes them on to the handler installed
 * before. Instances share that list, so creating or clearing one empties it for all; the first
 * installs the handler and the last restores the previous one.
 */
#include "log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace tallowin::test {

namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;
int active = 0;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // Held for the append only, so a slow previous handler does not block lines().
        QMutexLocker lock(&mutex);
        captured.append(message);
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    if (active++ == 0)
        previous = qInstallMessageHandler(handler);
    captured.clear();
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&mutex);
    if (--active == 0)
        qInstallMessageHandler(previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::startingWith(const QString &prefix) const
{
    QStringList out;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace tallowin::test
