// The installed experience on a real X desktop: a window manager, a tray and a notification
// daemon, the real tallowin against tallowin-hub. Run inside tests/e2e/desktop-session.sh.
#include "hub_process.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

// Runs a command to its end; its standard output.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The program's visible top-level window, or empty.
QString visibleWindow()
{
    const QStringList ids =
        run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Tallowin$"_s})
            .split(u'\n', Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

QRect geometry(const QString &window)
{
    QRect r;
    for (const QString &line :
         run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (key == u"X"_s)
            r.moveLeft(value);
        else if (key == u"Y"_s)
            r.moveTop(value);
        else if (key == u"WIDTH"_s)
            r.setWidth(value);
        else if (key == u"HEIGHT"_s)
            r.setHeight(value);
    }
    return r;
}

QRect screenSize()
{
    const QStringList parts =
        run(u"xdotool"_s, {u"getdisplaygeometry"_s}).split(u' ', Qt::SkipEmptyParts);
    return parts.size() == 2 ? QRect(0, 0, parts[0].toInt(), parts[1].toInt()) : QRect();
}

void screenshot(const QString &name)
{
    const QString path = QDir(QStringLiteral(TALLOWIN_E2E_SHOTS)).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    run(u"/usr/bin/import"_s, {u"-window"_s, u"root"_s, path});
    qInfo().noquote() << "screenshot:" << path;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    HubProcess _hub;
    QProcess _windowManager;
    QProcess _trayHost;

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop of tests/e2e/desktop-session.sh");
        for (const QString &tool : {u"openbox"_s, u"trayer"_s, u"xdotool"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs openbox, trayer and xdotool (scripts/install-deps.sh)");
        _windowManager.start(u"openbox"_s, {});
        QVERIFY(_windowManager.waitForStarted());
        _trayHost.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                                      u"--widthtype"_s, u"pixel"_s, u"--width"_s, u"48"_s,
                                      u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"24"_s});
        QVERIFY(_trayHost.waitForStarted());
        QTest::qWait(800);
        QVERIFY2(_hub.start(), qPrintable(_hub.failure()));
        _hub.defineChime(
            {{u"slug"_s, u"door"_s},
             {u"name"_s, u"Door"_s},
             {u"version"_s, 1},
             {u"spec"_s,
              QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"tones"_s},
                                                   {u"tones"_s, QJsonArray{QJsonArray{880, 200}}}}},
                          {u"visual"_s, QJsonObject{{u"mode"_s, u"steady"_s}}},
                          {u"notify"_s, QJsonObject{{u"requireAck"_s, true}}}}}});
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&_trayHost, &_windowManager}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }

    void hiddenRingAcknowledgeQuit()
    {
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"E2E desktop"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));

        QProcess app;
        QProcessEnvironment env = programEnvironment(config.path());
        env.remove(u"QT_QPA_PLATFORM"_s); // on the X server this time
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(app.waitForStarted());
        auto guard = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
            qInfo().noquote() << app.readAll();
        });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        QTest::qWait(500);
        // Started hidden: only the tray icon.
        QVERIFY(visibleWindow().isEmpty());
        screenshot(u"desktop-hidden.png"_s);

        // A second start brings the first one's window forward and steps aside.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(second.waitForFinished(5'000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        const QRect normal = geometry(visibleWindow());
        // Closing it only puts it away.
        run(u"xdotool"_s,
            {u"windowactivate"_s, u"--sync"_s, visibleWindow(), u"key"_s, u"alt+F4"_s});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QCOMPARE(app.state(), QProcess::Running);

        // A ring brings the window forward, shrunk to the card and centred (on the area that the
        // tray's panel leaves, and the title bar is part of the window).
        const QString id =
            _hub.ring(device, {{u"chime"_s, u"door"_s}, {u"title"_s, u"Front door"_s}})
                .value(u"id"_s)
                .toString();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        QTest::qWait(700);
        const QString window = visibleWindow();
        const QRect fitted = geometry(window);
        const QRect screen = screenSize();
        screenshot(u"desktop-ring.png"_s);
        QVERIFY2(fitted.width() < normal.width() && fitted.height() < normal.height(),
                 qPrintable(u"normal %1x%2, fitted %3x%4"_s.arg(normal.width())
                                .arg(normal.height())
                                .arg(fitted.width())
                                .arg(fitted.height())));
        QVERIFY2(std::abs(fitted.center().x() - screen.center().x()) <= 8 &&
                     std::abs(fitted.center().y() - screen.center().y()) <= 40,
                 qPrintable(u"window at %1,%2 %3x%4"_s.arg(fitted.x())
                                .arg(fitted.y())
                                .arg(fitted.width())
                                .arg(fitted.height())));

        // Acknowledge by key: the window goes away again, at its former size, and the hub hears.
        run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QVERIFY(!_hub.waitForReceipt(device, id, u"acknowledged"_s, 5'000).isEmpty());

        // The tray's menu opens on the secondary button; keys pick its entries.
        const QRect tray = screen.adjusted(screen.width() - 48, 0, 0, 24 - screen.height());
        const auto trayMenu = [&](const QStringList &keys) {
            run(u"xdotool"_s, {u"mousemove"_s, QString::number(tray.right() - 11),
                               QString::number(tray.center().y()), u"click"_s, u"3"_s});
            QTest::qWait(600);
            run(u"xdotool"_s, QStringList{u"key"_s} + keys);
        };
        const auto disconnects = [&] {
            QList<int> codes;
            for (const QJsonObject &e : _hub.events())
                if (e.value(u"kind"_s) == u"disconnect"_s && e.value(u"device"_s) == device)
                    codes << e.value(u"code"_s).toInt();
            return codes;
        };

        // Stop receiving alarms, then start again: the link closes cleanly and comes back.
        trayMenu({u"Down"_s, u"Down"_s, u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(disconnects(), QList<int>{1000}, 5'000);
        QVERIFY(!_hub.isConnected(device));
        trayMenu({u"Down"_s, u"Down"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 10'000);

        // Quit from the tray menu: the link closes cleanly and the program exits with 0.
        trayMenu({u"Up"_s});
        screenshot(u"desktop-tray-menu.png"_s);
        run(u"xdotool"_s, {u"key"_s, u"Return"_s});
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(disconnects(), (QList<int>{1000, 1000}), 5'000);
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
