// What the desktop scenarios ask of GNOME Shell and KWin over the session bus:
//   desk-dbus gnome-shot FILE     screenshot through the shell's screenshot interface
//   desk-dbus gnome-keys          reads key names (X keysym names, e.g. Return) from standard
//   input,
//                                 one a line, and types each through one remote-desktop session
//                                 (a session per key would take the keyboard from the focused
//                                 window); a line "click X Y" is a left click at that point
//   desk-dbus kwin-shot FILE      screenshot of the whole workspace through KWin
//   desk-dbus inhibit             Plasma's do-not-disturb: holds an inhibition of the notification
//                                 server until it is ended (the server drops it with its holder)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QImage>
#include <QTextStream>
#include <QThread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "desk-dbus: " << text << Qt::endl;
    return 1;
}

int gnomeShot(const QString &file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The shell answers only callers that own one of the names it allows.
    bus.interface()->registerService(u"org.gnome.Screenshot"_s);
    QDBusInterface shell(u"org.gnome.Shell.Screenshot"_s, u"/org/gnome/Shell/Screenshot"_s,
                         u"org.gnome.Shell.Screenshot"_s, bus);
    // With the pointer in the picture while debugging the scenarios' clicks.
    const bool cursor = !qEnvironmentVariableIsEmpty("DESK_DEBUG");
    QDBusMessage reply = shell.call(u"Screenshot"_s, cursor, false, file);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return fail(reply.errorMessage());
    return reply.arguments().value(0).toBool() ? 0 : fail(u"the shell took no screenshot"_s);
}

int gnomeKeys()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface desktop(u"org.gnome.Mutter.RemoteDesktop"_s,
                           u"/org/gnome/Mutter/RemoteDesktop"_s,
                           u"org.gnome.Mutter.RemoteDesktop"_s, bus);
    QDBusReply<QDBusObjectPath> path = desktop.call(u"CreateSession"_s);
    if (!path.isValid())
        return fail(path.error().message());
    QDBusInterface session(u"org.gnome.Mutter.RemoteDesktop"_s, path.value().path(),
                           u"org.gnome.Mutter.RemoteDesktop.Session"_s, bus);
    // The pointer goes to a point of the screen only relative to a screen-cast stream of it
    // (mutter drops relative motion on the headless monitor); the stream needs PipeWire.
    QDBusInterface screenCast(u"org.gnome.Mutter.ScreenCast"_s, u"/org/gnome/Mutter/ScreenCast"_s,
                              u"org.gnome.Mutter.ScreenCast"_s, bus);
    QDBusReply<QDBusObjectPath> castPath = screenCast.call(
        u"CreateSession"_s,
        QVariantMap{{u"remote-desktop-session-id"_s, session.property("SessionId").toString()}});
    if (!castPath.isValid())
        return fail(castPath.error().message());
    QDBusInterface cast(u"org.gnome.Mutter.ScreenCast"_s, castPath.value().path(),
                        u"org.gnome.Mutter.ScreenCast.Session"_s, bus);
    QDBusReply<QDBusObjectPath> stream = cast.call(u"RecordMonitor"_s, QString(), QVariantMap());
    if (!stream.isValid())
        return fail(stream.error().message());
    QDBusMessage started = session.call(u"Start"_s);
    if (started.type() == QDBusMessage::ErrorMessage)
        return fail(started.errorMessage());
    QTextStream(stdout) << "ready" << Qt::endl;
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == u"click"_s) {
            QDBusMessage moved =
                session.call(u"NotifyPointerMotionAbsolute"_s, stream.value().path(),
                             words[1].toDouble(), words[2].toDouble());
            if (moved.type() == QDBusMessage::ErrorMessage)
                fail(moved.errorMessage());
            // Resting on the point a moment, as a person's pointer does.
            QThread::msleep(200);
            const int left = 0x110; // BTN_LEFT
            for (const bool down : {true, false}) {
                QDBusMessage r = session.call(u"NotifyPointerButton"_s, left, down);
                if (r.type() == QDBusMessage::ErrorMessage)
                    fail(r.errorMessage());
                QThread::msleep(60);
            }
            QTextStream(stdout) << "clicked " << words[1] << ' ' << words[2] << Qt::endl;
            continue;
        }
        static const QHash<QString, uint> keysyms{
            {u"Return"_s, 0xff0d}, {u"Escape"_s, 0xff1b}, {u"x"_s, 0x78}, {u"Tab"_s, 0xff09}};
        const uint keysym = keysyms.value(line.trimmed());
        if (!keysym) {
            fail(u"unknown key "_s + line);
            continue;
        }
        for (const bool down : {true, false}) {
            QDBusMessage r = session.call(u"NotifyKeyboardKeysym"_s, keysym, down);
            if (r.type() == QDBusMessage::ErrorMessage)
                fail(r.errorMessage());
        }
        QTextStream(stdout) << "typed " << line << Qt::endl;
    }
    session.call(u"Stop"_s);
    return 0;
}

int kwinShot(const QString &file)
{
    int fds[2];
    if (pipe(fds) != 0)
        return fail(u"no pipe"_s);
    QDBusInterface kwin(u"org.kde.KWin"_s, u"/org/kde/KWin/ScreenShot2"_s,
                        u"org.kde.KWin.ScreenShot2"_s, QDBusConnection::sessionBus());
    QVariantMap options{{u"include-cursor"_s, false}, {u"native-resolution"_s, true}};
    QDBusMessage reply = kwin.call(u"CaptureWorkspace"_s, options,
                                   QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])));
    ::close(fds[1]);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        ::close(fds[0]);
        return fail(reply.errorMessage());
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QFile pipeIn;
    if (!pipeIn.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return fail(u"cannot read the pipe"_s);
    const QByteArray data = pipeIn.readAll();
    const int width = results.value(u"width"_s).toInt();
    const int height = results.value(u"height"_s).toInt();
    const int stride = results.value(u"stride"_s).toInt();
    const auto format = QImage::Format(results.value(u"format"_s).toInt());
    if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height)
        return fail(u"short image: %1x%2, %3 bytes"_s.arg(width).arg(height).arg(data.size()));
    const QImage image(reinterpret_cast<const uchar *>(data.constData()), width, height, stride,
                       format);
    return image.save(file) ? 0 : fail(u"cannot write "_s + file);
}

int inhibit()
{
    QDBusInterface server(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
                          u"org.freedesktop.Notifications"_s, QDBusConnection::sessionBus());
    QDBusReply<uint> cookie =
        server.call(u"Inhibit"_s, u"desk"_s, u"do not disturb"_s, QVariantMap());
    if (!cookie.isValid())
        return fail(cookie.error().message());
    QTextStream(stdout) << "inhibited " << cookie.value() << Qt::endl;
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString command = args.value(0);
    if (command == u"gnome-shot"_s && args.size() == 2)
        return gnomeShot(args[1]);
    if (command == u"gnome-keys"_s)
        return gnomeKeys();
    if (command == u"kwin-shot"_s && args.size() == 2)
        return kwinShot(args[1]);
    if (command == u"inhibit"_s)
        return inhibit();
    return fail(u"usage: desk-dbus gnome-shot FILE | gnome-keys | kwin-shot FILE"_s);
}
