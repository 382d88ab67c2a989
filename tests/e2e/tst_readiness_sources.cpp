// The readiness card's watchers against real sources: the audio server's null sink changed by
// pactl, dunst paused and resumed by dunstctl, a notification server and a tray host of the
// test's own, each on a private bus (so nothing of the shared session changes for other tests).
#include "platform/linux/session_watchers.h"
#include "platform/readiness_sources.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

// Only the sound facts are filled in and the rest keep their defaults, so any row that
// readinessRows makes from the result can be put down to the sound output.
ReadinessFacts withOutput(SoundOutputFacts output)
{
    ReadinessFacts facts;
    facts.output = output;
    return facts;
}

// The counterpart of withOutput for the notification facts; the argument is taken by value and
// moved in.
ReadinessFacts withNotifications(NotificationFacts notifications)
{
    ReadinessFacts facts;
    facts.notifications = std::move(notifications);
    return facts;
}

// Runs the event loop while it polls, which lets bus signals and process output reach the watchers
// between checks. Returns false if the condition still does not hold after ms milliseconds.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

// Gives the exit code, or -1 when the program cannot start or is not done within 10 s. An empty
// env means the test's own environment is inherited. The wait blocks without running the event
// loop, so a test sees the effect of a command only in a later waitFor.
int run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10'000))
        return -1;
    return p.exitCode();
}

// A bus daemon of the test's own, with no services to start: nothing answers unless the test
// puts it there. Ends with the object, by its PID.
class PrivateBus {
public:
    // Any failure on the way returns early and leaves address empty, so each test checks address
    // before it connects.
    PrivateBus()
    {
        // The system's session bus configuration, without its service folders.
        QFile system(u"/usr/share/dbus-1/session.conf"_s);
        QFile config(_dir.filePath(u"bus.conf"_s));
        if (!system.open(QIODevice::ReadOnly) || !config.open(QIODevice::WriteOnly))
            return;
        for (QByteArray line : system.readAll().split('\n')) {
            // Matches a servicedir element as well as standard_session_servicedirs. With either
            // kept, the bus could start an installed notification server on demand, and the tests
            // that first expect none would fail.
            if (line.contains("servicedir"))
                continue;
            // The whole line is replaced, which puts the socket in the scratch folder and away
            // from the session's own.
            if (line.contains("<listen>"))
                line = "<listen>unix:tmpdir=" + _dir.path().toUtf8() + "</listen>";
            config.write(line + '\n');
        }
        // Closing flushes the buffered text; the daemon must find the complete file when it
        // starts.
        config.close();
        // Without forking, the daemon stays this object's child, so the destructor's terminate
        // reaches it. The socket's name is picked at startup, hence the printed address.
        _daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(),
                                         u"--print-address"_s, u"--nofork"_s});
        if (!_daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Qt keeps a named connection open until it is disconnected by name, so the connections
        // are dropped here while the daemon still runs.
        for (const QString &name : std::as_const(_names))
            QDBusConnection::disconnectFromBus(name);
        _daemon.terminate();
        _daemon.waitForFinished(3000);
    }
    // Each caller needs a name of its own: for a name already in use Qt hands back the existing
    // connection, and a watcher and its server would then share one.
    QDBusConnection connect(const QString &name)
    {
        _names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    // The session's environment with only the bus address replaced, so dunst still finds the
    // display while it and dunstctl meet on this bus.
    QProcessEnvironment env() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        return env;
    }
    QString address;

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QStringList _names;
};

// A notification server that only says whether it holds banners back.
class InhibitingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
public:
    explicit InhibitingServer(QDBusConnection bus) : _bus(std::move(bus)) {}
    bool inhibited() const { return _inhibited; }
    void setInhibited(bool on)
    {
        // Stored before the signal goes out, so a listener that reads the property in response
        // gets the new value.
        _inhibited = on;
        // QtDBus does not announce property changes by itself, so the standard signal is built by
        // hand: the interface, the changed values, then the names of invalidated properties, here
        // none.
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                 u"org.freedesktop.DBus.Properties"_s,
                                                 u"PropertiesChanged"_s);
        signal << u"org.freedesktop.Notifications"_s << QVariantMap{{u"Inhibited"_s, on}}
               << QStringList();
        _bus.send(signal);
    }

public Q_SLOTS:
    // The return value is the first output on the bus and the reference parameters follow it,
    // giving name, vendor, version and spec. The test waits for this name in serverName.
    QString GetServerInformation(QString &vendor, QString &version, QString &spec)
    {
        vendor = u"test"_s;
        version = u"1"_s;
        spec = u"1.2"_s;
        return u"inhibiting-server"_s;
    }

private:
    QDBusConnection _bus;
    bool _inhibited = false;
};

// A StatusNotifier watcher with one host registered.
class TrayHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ registered)
public:
    // Constant, so whether a host is there depends only on the service name being registered.
    bool registered() const { return true; }
};

} // namespace

class TestReadinessSources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A skip here skips every test in the class.
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("runs inside tests/e2e/desktop-session.sh");
    }

    void soundOutputFollowsTheNullSink()
    {
        std::shared_ptr<SoundOutputWatcher> watcher = createSoundOutputWatcher();
        QVERIFY(watcher);
        const QString sink = u"tallowin_null"_s;
        // Runs on a failed check too, since QVERIFY returns early. The sink belongs to the shared
        // session, and the last step below leaves it muted on purpose.
        auto restore = qScopeGuard([&] {
            run(u"pactl"_s, {u"set-sink-mute"_s, sink, u"0"_s});
            run(u"pactl"_s, {u"set-sink-volume"_s, sink, u"100%"_s});
        });
        QCOMPARE(run(u"pactl"_s, {u"set-sink-volume"_s, sink, u"100%"_s}), 0);
        watcher->start();
        QVERIFY(waitFor([&] { return watcher->facts().state == SoundOutputFacts::State::ok; }));
        QCOMPARE(watcher->facts().volumePercent, 100);

        QCOMPARE(run(u"pactl"_s, {u"set-sink-mute"_s, sink, u"1"_s}), 0);
        QVERIFY(waitFor([&] { return watcher->facts().state == SoundOutputFacts::State::muted; }));
        QCOMPARE(run(u"pactl"_s, {u"set-sink-mute"_s, sink, u"0"_s}), 0);
        QVERIFY(waitFor([&] { return watcher->facts().state == SoundOutputFacts::State::ok; }));

        QCOMPARE(run(u"pactl"_s, {u"set-sink-volume"_s, sink, u"12%"_s}), 0);
        QVERIFY(waitFor([&] { return watcher->facts().volumePercent == 12; }));
        const QList<ReadinessRow> quiet = readinessRows(withOutput(watcher->facts()));
        QCOMPARE(quiet.size(), 1);
        QCOMPARE(quiet.first().title(), u"The computer\u2019s volume is at 12%"_s);
        QCOMPARE(run(u"pactl"_s, {u"set-sink-volume"_s, sink, u"100%"_s}), 0);
        QVERIFY(waitFor([&] { return watcher->facts().volumePercent == 100; }));
        QVERIFY(readinessRows(withOutput(watcher->facts())).isEmpty());

        // Stopped, it hears nothing more; started again, it looks afresh.
        watcher->stop();
        QCOMPARE(run(u"pactl"_s, {u"set-sink-mute"_s, sink, u"1"_s}), 0);
        // Nothing can be awaited when no change is expected, so the event loop gets a fixed 300 ms
        // in which a stray update would show.
        QTest::qWait(300);
        QCOMPARE(watcher->facts().state, SoundOutputFacts::State::ok);
        watcher->start();
        QVERIFY(waitFor([&] { return watcher->facts().state == SoundOutputFacts::State::muted; }));
        watcher->stop();
    }

    void dunstPausedAndResumed()
    {
        if (QStandardPaths::findExecutable(u"dunst"_s).isEmpty())
            QSKIP("needs dunst");
        PrivateBus bus;
        QVERIFY(!bus.address.isEmpty());
        DBusNotificationWatcher watcher(bus.connect(u"dunst-watch"_s));
        watcher.start();
        QVERIFY(waitFor([&] { return watcher.facts().serverMissing; }));

        QProcess dunst;
        dunst.setProcessEnvironment(bus.env());
        dunst.start(u"dunst"_s, QStringList{});
        // Declared after dunst, so it runs before the process object and the bus are destroyed,
        // also when a check fails.
        auto end = qScopeGuard([&] {
            dunst.terminate();
            dunst.waitForFinished(3000);
        });
        QVERIFY(waitFor([&] { return watcher.facts().serverName == u"dunst"; }));
        QVERIFY(!watcher.facts().doNotDisturb);

        QCOMPARE(run(u"dunstctl"_s, {u"set-paused"_s, u"true"_s}, bus.env()), 0);
        QVERIFY(waitFor([&] { return watcher.facts().doNotDisturb; }));
        QCOMPARE(readinessRows(withNotifications(watcher.facts())).first().title(),
                 u"Do not disturb is on"_s);
        QCOMPARE(run(u"dunstctl"_s, {u"set-paused"_s, u"false"_s}, bus.env()), 0);
        QVERIFY(waitFor([&] { return !watcher.facts().doNotDisturb; }));

        dunst.terminate();
        QVERIFY(waitFor([&] { return watcher.facts().serverMissing; }));
    }

    void aServerThatSaysItIsInhibited()
    {
        PrivateBus bus;
        QVERIFY(!bus.address.isEmpty());
        DBusNotificationWatcher watcher(bus.connect(u"inhibit-watch"_s));
        watcher.start();
        QVERIFY(waitFor([&] { return watcher.facts().serverMissing; }));

        QDBusConnection serverBus = bus.connect(u"inhibit-server"_s);
        InhibitingServer server(serverBus);
        // The object goes up before the name, so a watcher that asks as soon as the name appears
        // gets an answer.
        QVERIFY(serverBus.registerObject(u"/org/freedesktop/Notifications"_s, &server,
                                         QDBusConnection::ExportAllContents));
        QVERIFY(serverBus.registerService(u"org.freedesktop.Notifications"_s));
        QVERIFY(waitFor([&] { return watcher.facts().serverName == u"inhibiting-server"; }));
        QVERIFY(!watcher.facts().doNotDisturb);

        server.setInhibited(true);
        QVERIFY(waitFor([&] { return watcher.facts().doNotDisturb; }));
        server.setInhibited(false);
        QVERIFY(waitFor([&] { return !watcher.facts().doNotDisturb; }));

        // Already inhibited when the window shows: found by the first look.
        watcher.stop();
        // The signal goes out while the watcher is stopped and its last known value was false, so
        // the true awaited below has to come from reading the property after the restart.
        server.setInhibited(true);
        watcher.start();
        QVERIFY(waitFor([&] { return watcher.facts().doNotDisturb; }));

        QVERIFY(serverBus.unregisterService(u"org.freedesktop.Notifications"_s));
        QVERIFY(waitFor([&] { return watcher.facts().serverMissing; }));
        // The server object still holds true at this point; the flag has to clear because the
        // service has gone.
        QVERIFY(!watcher.facts().doNotDisturb);
    }

    void noTrayHostThenOne()
    {
        PrivateBus bus;
        QVERIFY(!bus.address.isEmpty());
        SessionTrayWatcher watcher(bus.connect(u"tray-watch"_s));
        watcher.start();
        QVERIFY(waitFor([&] { return !watcher.available(); }));

        QDBusConnection hostBus = bus.connect(u"tray-host"_s);
        TrayHost host;
        // Registered before the service name for the same reason as the notification server: the
        // property must be readable once the name shows up.
        QVERIFY(hostBus.registerObject(u"/StatusNotifierWatcher"_s, &host,
                                       QDBusConnection::ExportAllContents));
        QVERIFY(hostBus.registerService(u"org.kde.StatusNotifierWatcher"_s));
        QVERIFY(waitFor([&] { return watcher.available(); }));
        QVERIFY(hostBus.unregisterService(u"org.kde.StatusNotifierWatcher"_s));
        QVERIFY(waitFor([&] { return !watcher.available(); }));
    }
};

QTEST_MAIN(TestReadinessSources)
#include "tst_readiness_sources.moc"
