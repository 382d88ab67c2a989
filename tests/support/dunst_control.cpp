/*
 * Acts as the user of the notification daemon by running command-line tools. A menu choice is left
 * in a file before dunstctl opens the context menu; a click is made by asking xdotool for the
 * window and its position, then moving the pointer there. Each step needs the one before it, so
 * the first that fails ends the attempt with false.
 */
#include "dunst_control.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tallowin::test {

namespace {

// True only for a normal exit with code 0. A program that cannot start, or runs longer than ten
// seconds, gives false and leaves `output` untouched; a nonzero exit still fills it.
bool runQuietly(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10'000))
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool pickFromNotificationMenu(quint32 serverId, const QString &key)
{
    const QString pickFile = qEnvironmentVariable("TALLOWIN_DUNST_PICK");
    if (pickFile.isEmpty())
        return false;
    QFile file(pickFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Menu entries end in "[<id>,<key>]".
    file.write((u"["_s + QString::number(serverId) + u","_s + key + u"]"_s).toUtf8());
    // Closing flushes the buffered entry, so the whole text is in the file before the menu opens.
    // For id 7 and key "default" it reads "[7,default]".
    file.close();
    return runQuietly(u"dunstctl"_s, {u"context"_s});
}

bool clickNotification(int button)
{
    QString ids;
    if (!runQuietly(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"dunst"_s},
                    &ids))
        return false;
    const QStringList windows = ids.split(u'\n', Qt::SkipEmptyParts);
    if (windows.isEmpty())
        return false;
    QString shape;
    if (!runQuietly(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, windows.first()}, &shape))
        return false;
    // -1 marks a coordinate not found in the output. With X=1500 and Y=30 the click lands at
    // 1520,40.
    int x = -1;
    int y = -1;
    for (const QString &line : shape.split(u'\n')) {
        if (line.startsWith(u"X="_s))
            x = line.mid(2).toInt();
        else if (line.startsWith(u"Y="_s))
            y = line.mid(2).toInt();
    }
    if (x < 0 || y < 0)
        return false;
    // Inside the first (topmost) notification, clear of its edges.
    return runQuietly(u"xdotool"_s, {u"mousemove"_s, QString::number(x + 20),
                                     QString::number(y + 10), u"click"_s, QString::number(button)});
}

} // namespace tallowin::test
