/*
 * Checks the desktop tray against a fake tray service: icon, menu, tooltip, switching alarms on
 * and off, notices, late appearance and quitting. Tests feed events in through the fake's
 * emitEvent() and read back what the tray set on it, while callbacks write to a shared list of
 * steps, so the order of stopping and exiting can be compared. The exit function is replaced by a
 * recorder, which lets a test go on after a quit. The tray has to be started before its events and
 * display can be checked, and cleanup() undoes the process-wide state between tests.
 */
#include "await_task.h"
#include "fake_clock.h"
#include "fake_tray_service.h"
#include "log_capture.h"

#include "core/failure.h"
#include "desktop/desktop_tray.h"
#include "desktop/desktop_window.h"
#include "platform/method_channel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

const QString kDash = u" \u2014 "_s;

// The step is taken by value because a coroutine keeps its own copy of such parameters. The list
// is only pointed to, so it must outlive the task.
QCoro::Task<void> record(QStringList *steps, QString step)
{
    steps->append(step);
    co_return;
}

// The co_return after the throw is never reached, but it makes this function a coroutine. The
// exception is therefore stored in the task and surfaces where the task is awaited, not at the
// call.
QCoro::Task<void> fail(QStringList *steps, QString step)
{
    steps->append(step);
    throw Failure(u"runtime would not stop"_s);
    co_return;
}

// A tray over a fake service whose process exit is recorded instead of done.
struct Tray {
    // The tray owns the service through the unique_ptr below; this raw pointer is only for looking
    // at it. It is declared before the tray because the tray's initializer uses it, and exits and
    // steps come first so that they outlive the tray whose callbacks write to them.
    test::FakeTrayService *service = new test::FakeTrayService;
    QList<int> exits;
    QStringList steps;
    DesktopTray tray{std::unique_ptr<TrayService>(service), [this](int status) {
                         steps << u"exit"_s;
                         exits << status;
                     }};
    Tray()
    {
        tray.setListenCallback([this](bool on) { return record(&steps, on ? u"on"_s : u"off"_s); });
        tray.setQuitCallback([this] { return record(&steps, u"stop runtime"_s); });
    }
};

} // namespace

class TestTray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The channel handler may
    // capture a local of the finished test, and the variable would change how the next quit
    // behaves.
    void cleanup()
    {
        MethodChannel(DesktopWindow::channelName).setHandler({});
        qunsetenv("XPC_SERVICE_NAME");
    }

    void startShowsMarkMenuAndName()
    {
        Tray t;
        test::await(t.tray.start());
        QVERIFY(t.tray.isStarted());
        QCOMPARE(t.service->icon, u"assets/tray/mark-macos.png"_s);
        using Kind = TrayMenuEntry::Kind;
        const QList<TrayMenuEntry> menu{
            {u"open"_s, u"Open Tallowin"_s, Kind::normal, false},
            {QString(), QString(), Kind::separator, true},
            {u"listen"_s, u"Stop receiving alarms"_s, Kind::normal, false},
            {QString(), QString(), Kind::separator, true},
            {u"quit"_s, u"Quit Tallowin"_s, Kind::normal, false},
        };
        QCOMPARE(t.service->menu, menu);
        // With no status reported yet the tooltip is the bare name, without a dash, and it is set
        // once.
        QCOMPARE(t.service->tooltips, QStringList{u"Tallowin"_s});
        // Starting twice installs nothing twice.
        test::await(t.tray.start());
        QCOMPARE(t.service->listeners.size(), size_t(1));
    }

    // While stopped, the tooltip is pinned to the stopped text. A status that arrives meanwhile is
    // remembered and not shown: live, then off, then retrying, then on ends with "retrying", not
    // "live".
    void tooltipFollowsStatusAndListening()
    {
        Tray t;
        test::await(t.tray.start());
        t.tray.setStatus(u"connecting"_s);
        QCOMPARE(t.service->tooltips.last(), u"Tallowin"_s + kDash + u"connecting"_s);
        t.tray.setStatus(u"live"_s);

        // The tray was listening, so choosing the entry asks the callback for false, recorded as
        // "off". The same entry chosen again later gives "on".
        t.service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        QCOMPARE(t.steps, QStringList{u"off"_s});
        QVERIFY(!t.tray.isListening());
        QCOMPARE(t.service->icon, u"assets/tray/mark-muted-macos.png"_s);
        QCOMPARE(t.service->label(u"listen"_s), u"Start receiving alarms"_s);
        const QString stopped = u"Tallowin"_s + kDash + u"stopped. No alarms will arrive."_s;
        QCOMPARE(t.service->tooltips.last(), stopped);
        t.tray.setStatus(u"retrying"_s);
        QCOMPARE(t.service->tooltips.last(), stopped);

        // Back on: the last status seen, even one that came while stopped.
        t.service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        QCOMPARE(t.steps, (QStringList{u"off"_s, u"on"_s}));
        QCOMPARE(t.service->icon, u"assets/tray/mark-macos.png"_s);
        QCOMPARE(t.service->label(u"listen"_s), u"Stop receiving alarms"_s);
        QCOMPARE(t.service->tooltips.last(), u"Tallowin"_s + kDash + u"retrying"_s);
    }

    // Switching back on with no status ever reported needs some text to show, and "listening"
    // takes that place instead of the bare name.
    void listeningBeforeAnyStatus()
    {
        Tray t;
        test::await(t.tray.start());
        test::await(t.tray.setListening(false));
        test::await(t.tray.setListening(true));
        QCOMPARE(t.service->tooltips.last(), u"Tallowin"_s + kDash + u"listening"_s);
    }

    void aFailedSwitchPutsTheDisplayBack()
    {
        test::LogCapture log;
        Tray t;
        t.tray.setListenCallback([&t](bool) { return fail(&t.steps, u"switch"_s); });
        test::await(t.tray.start());
        t.service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        // One step only: putting the display back does not call the callback a second time.
        QCOMPARE(t.steps, QStringList{u"switch"_s});
        QVERIFY(log.contains(u"tray listen toggle failed: runtime would not stop"_s));
        QVERIFY(t.tray.isListening());
        QCOMPARE(t.service->icon, u"assets/tray/mark-macos.png"_s);
        QCOMPARE(t.service->label(u"listen"_s), u"Stop receiving alarms"_s);
        QCOMPARE(t.service->tooltips.last(), u"Tallowin"_s + kDash + u"listening"_s);
    }

    void withoutATray()
    {
        test::LogCapture log;
        Tray t;
        t.service->unavailable = true;
        test::await(t.tray.start());
        QVERIFY(!t.tray.isStarted());
        QVERIFY(log.contains(u"tray unavailable: no system tray in this session"_s));
        // The shell still reports to it; nothing reaches the service.
        t.tray.setStatus(u"live"_s);
        test::await(t.tray.setListening(false));
        QVERIFY(t.service->icon.isEmpty());
        QVERIFY(t.service->menu.isEmpty());
        // Counts attempts, not successes, so this proves the tray did not even try to set a
        // tooltip.
        QCOMPARE(t.service->tooltipCalls, 0);
        QVERIFY(log.startingWith(u"tray tooltip failed"_s).isEmpty());
    }

    // At login the panel often starts after the program: the icon goes in the moment its tray
    // appears, with the state of that moment, and those waiting for it hear of it once.
    void aTrayThatAppearsLaterGetsTheIcon()
    {
        test::LogCapture log;
        Tray t;
        t.service->unavailable = true;
        QObject receiver;
        int lateStarts = 0;
        // Registered before start(), so that the later appearance is reported to it.
        t.tray.onLateStart(&receiver, [&lateStarts] { ++lateStarts; });
        test::await(t.tray.start());
        QVERIFY(!t.tray.isStarted());
        QVERIFY(!t.tray.hasTray());
        t.tray.setStatus(u"live"_s);

        t.service->appear();
        QVERIFY(t.tray.isStarted());
        QVERIFY(t.tray.hasTray());
        QCOMPARE(lateStarts, 1);
        QVERIFY(log.contains(u"tray appeared; adding the icon"_s));
        QCOMPARE(t.service->icon, u"assets/tray/mark-macos.png"_s);
        QCOMPARE(t.service->label(u"listen"_s), u"Stop receiving alarms"_s);
        // A single tooltip already carrying "live": the status reported while no tray existed was
        // kept and used for the first display.
        QCOMPARE(t.service->tooltips, QStringList{u"Tallowin"_s + kDash + u"live"_s});
        QCOMPARE(t.service->listeners.size(), size_t(1));
        // Its events reach the tray.
        t.service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        QCOMPARE(t.steps, QStringList{u"off"_s});

        // A panel that restarts announces its tray again: nothing is installed twice.
        t.service->appear();
        // The fake announces its tray for the second time here, yet the late-start callback has
        // still run once.
        QCOMPARE(lateStarts, 1);
        QCOMPARE(t.service->listeners.size(), size_t(1));
    }

    // Before the store opens (a keyring that waits, a store that failed) the tray says why, in
    // its tooltip and at the top of its menu; the listen entry waits for a service to switch.
    void aNoticeBeforeTheServiceRuns_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("tooltip");
        const QString waiting = u"Waiting for the system keyring\u2026"_s;
        const QString failed = u"Tallowin could not open its settings: the folder is a file"_s;
        QTest::newRow("keyring") << waiting << u"Tallowin"_s + kDash + waiting;
        // This notice already begins with the program name, so the tooltip is the notice alone.
        // The keyring notice does not, and gets the name and dash in front.
        QTest::newRow("store failed") << failed << failed;
    }
    void aNoticeBeforeTheServiceRuns()
    {
        QFETCH(QString, notice);
        QFETCH(QString, tooltip);
        test::FakeTrayService *service = new test::FakeTrayService;
        QList<int> exits;
        // Built directly and not through the Tray helper, because the helper installs a listen
        // callback and its absence is the state being tested.
        DesktopTray tray(std::unique_ptr<TrayService>(service), [&exits](int s) { exits << s; });
        test::await(tray.start());
        tray.setNotice(notice);
        QCOMPARE(service->tooltips.last(), tooltip);
        using Kind = TrayMenuEntry::Kind;
        // The last field disables the entry: the notice is there to be read, not chosen.
        QCOMPARE(service->menu.first(), (TrayMenuEntry{u"notice"_s, notice, Kind::normal, true}));
        QCOMPARE(service->menu.at(1).kind, Kind::separator);
        QCOMPARE(service->label(u"open"_s), u"Open Tallowin"_s);
        const auto listen =
            std::find_if(service->menu.cbegin(), service->menu.cend(),
                         [](const TrayMenuEntry &e) { return e.key == u"listen"_s; });
        QVERIFY(listen != service->menu.cend() && listen->disabled);
        // Chosen anyway (a menu that was open before): nothing pretends to stop.
        service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        QVERIFY(tray.isListening());
        // A status meanwhile does not hide why nothing runs.
        tray.setStatus(u"connecting"_s);
        QCOMPARE(service->tooltips.last(), tooltip);

        // The service runs: the notice goes, the entry works.
        QStringList steps;
        tray.setListenCallback(
            [&steps](bool on) { return record(&steps, on ? u"on"_s : u"off"_s); });
        // An empty notice removes both the menu entry and the tooltip text, which uncovers the
        // "connecting" status reported in the meantime.
        tray.setNotice(QString());
        QCOMPARE(service->menu.first().key, u"open"_s);
        QCOMPARE(service->tooltips.last(), u"Tallowin"_s + kDash + u"connecting"_s);
        service->emitEvent(TrayEvent::menuItem, u"listen"_s);
        QCOMPARE(steps, QStringList{u"off"_s});

        // Quit works before any service exists.
        tray.setListenCallback({});
        service->emitEvent(TrayEvent::menuItem, u"quit"_s);
        QTRY_COMPARE(exits, QList<int>{0});
        QVERIFY(service->destroyed);
    }

    void withoutTooltips()
    {
        test::LogCapture log;
        Tray t;
        t.service->noTooltips = true;
        test::await(t.tray.start());
        QVERIFY(t.tray.isStarted());
        t.tray.setStatus(u"live"_s);
        test::await(t.tray.setListening(false));
        // Start, the status and the switch would each set a tooltip. After the first refusal the
        // tray stops asking, so there is one call and one log line, while the icon still follows
        // the switch.
        QCOMPARE(t.service->tooltipCalls, 1);
        QCOMPARE(log.lines().count(u"tray tooltips unsupported on this platform; icon only"_s), 1);
        QCOMPARE(t.service->icon, u"assets/tray/mark-muted-macos.png"_s);
    }

    // Icon, menu and tooltip are updated independently. With the icon refused the menu label still
    // changes, and with the menu refused the icon and tooltip still do.
    void aFailedIconOrMenuDoesNotStopTheOthers()
    {
        test::LogCapture log;
        Tray t;
        test::await(t.tray.start());
        t.service->failIcon = true;
        test::await(t.tray.setListening(false));
        QVERIFY(log.contains(u"tray icon swap failed: icon refused"_s));
        QCOMPARE(t.service->label(u"listen"_s), u"Start receiving alarms"_s);
        t.service->failIcon = false;
        t.service->failMenu = true;
        test::await(t.tray.setListening(true));
        QVERIFY(log.contains(u"tray menu rebuild failed: menu refused"_s));
        QCOMPARE(t.service->icon, u"assets/tray/mark-macos.png"_s);
        QCOMPARE(t.service->tooltips.last(), u"Tallowin"_s + kDash + u"listening"_s);
    }

    void clicksAndOpenPresentTheWindow()
    {
        int presents = 0;
        MethodChannel(DesktopWindow::channelName)
            .setHandler([&](const QString &method, const QVariant &) {
                // The comparison adds 1 for "present" and 0 for any other method.
                presents += method == u"present"_s;
                return MethodReply::success(false);
            });
        Tray t;
        test::await(t.tray.start());
        t.service->emitEvent(TrayEvent::primaryPress);
        t.service->emitEvent(TrayEvent::primaryRelease);
        t.service->emitEvent(TrayEvent::menuItem, u"open"_s);
        t.service->emitEvent(TrayEvent::menuItem, u"unknown"_s);
        // A primary press and release count together as one, "open" adds the second, and the
        // unknown key adds none. The check polls, since a call through the channel may arrive
        // later.
        QTRY_COMPARE(presents, 2);
        t.service->emitEvent(TrayEvent::secondaryPress);
        t.service->emitEvent(TrayEvent::secondaryRelease);
        QCOMPARE(t.service->popUps, 1);
        QVERIFY(t.steps.isEmpty());
    }

    void quitStopsRemovesAndExits_data()
    {
        QTest::addColumn<QString>("serviceName");
        QTest::newRow("unset") << QString();
        QTest::newRow("another job") << u"com.example.other"_s;
    }
    void quitStopsRemovesAndExits()
    {
        QFETCH(QString, serviceName);
        // The "unset" row holds a null string and leaves the variable alone; setting it to an
        // empty value would be a different case.
        if (!serviceName.isNull())
            qputenv("XPC_SERVICE_NAME", serviceName.toUtf8());
        test::LogCapture log;
        Tray t;
        test::await(t.tray.start());
        t.service->emitEvent(TrayEvent::menuItem, u"quit"_s);
        // Both callbacks write to the same list, so this also proves that the runtime stops before
        // the exit.
        QCOMPARE(t.steps, (QStringList{u"stop runtime"_s, u"exit"_s}));
        QVERIFY(t.service->destroyed);
        QCOMPARE(t.exits, QList<int>{0});
        QVERIFY(log.contains(u"tray: quit chosen; stopping"_s));
        // A job name other than the program's own must not lead to an unload.
        QVERIFY(log.startingWith(u"booting out"_s).isEmpty());
    }

    void aFailedCleanupStillExits()
    {
        test::LogCapture log;
        Tray t;
        t.tray.setQuitCallback([&t] { return fail(&t.steps, u"stop runtime"_s); });
        test::await(t.tray.start());
        t.service->emitEvent(TrayEvent::menuItem, u"quit"_s);
        QVERIFY(log.contains(u"tray quit cleanup failed: runtime would not stop"_s));
        // A failed stop skips removing the icon, but the exit still happens, and with status 0.
        QVERIFY(!t.service->destroyed);
        QCOMPARE(t.exits, QList<int>{0});
    }

    // A shell script named launchctl, placed first in PATH, writes its arguments to a file in
    // place of the real command. The test can then compare the exact call and never touches the
    // system's own jobs.
    void quitUnderTheServiceManagerUnloadsTheJobFirst()
    {
        QTemporaryDir bin;
        const QString calls = bin.filePath(u"calls"_s);
        QFile script(bin.filePath(u"launchctl"_s));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" >> '" + calls.toUtf8() + "'\n");
        // Closing flushes the script to disk before it is run.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        qputenv("XPC_SERVICE_NAME", "com.mirelo.tallowin");

        // Created before the tray, so that the wait before the exit can be stepped by hand.
        test::FakeClock clock;
        Tray t;
        test::await(t.tray.start());
        t.service->emitEvent(TrayEvent::menuItem, u"quit"_s);
        // Restored as soon as the event returns, because cleanup() does not reset PATH. The
        // command therefore has to be looked up while the quit event is handled.
        qputenv("PATH", path);
        // No "exit" step yet: under the service manager the tray unloads its job and waits first.
        QCOMPARE(t.steps, QStringList{u"stop runtime"_s});
        QVERIFY(t.service->destroyed);

        QFile called(calls);
        // The shell creates the file before echo writes to it, so existence alone could lead to
        // reading an empty file.
        QTRY_VERIFY(called.exists() && called.size() > 0);
        QVERIFY(called.open(QIODevice::ReadOnly));
        QCOMPARE(called.readAll(),
                 "bootout gui/" + QByteArray::number(::getuid()) + "/com.mirelo.tallowin\n");

        // The exit is due after 5000 ms: nothing has happened at 4999, and one more millisecond
        // brings it.
        clock.advance(4999);
        QVERIFY(t.exits.isEmpty());
        clock.advance(1);
        QCOMPARE(t.exits, QList<int>{0});
        // Quitting again while the first is on its way does nothing more.
        t.service->emitEvent(TrayEvent::menuItem, u"quit"_s);
        QCOMPARE(t.exits, QList<int>{0});
    }
};

// The tray is tested through a fake service and needs no widgets, so a QCoreApplication is enough
// and no display is required.
QTEST_GUILESS_MAIN(TestTray)
#include "tst_tray.moc"
