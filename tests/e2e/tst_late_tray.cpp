// A panel that starts after the program, as at login when the autostart entry runs first: the
// real tallowin, started hidden on an X desktop with a window manager, and a tray host that comes
// 5 s later (trayer's X11 tray, or a StatusNotifierWatcher on the session bus). Also a store
// that cannot open: the icon is there regardless. Run inside tests/e2e/desktop-session.sh.
#include "fake_status_notifier_watcher.h"
#include "hub_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

int widthOf(const QString &window)
{
    for (const QString &line :
         run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).split(u'\n'))
        if (line.startsWith(u"WIDTH="_s))
            return line.mid(6).toInt();
    return 0;
}

bool mainWindowShown()
{
    for (const QString &id :
         run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Tallowin$"_s})
             .split(u'\n', Qt::SkipEmptyParts))
        if (widthOf(id) > 64)
            return true;
    return false;
}

// The program's tray icon window, viewable inside a tray's window (not a top-level one), or
// empty.
QString embeddedIcon()
{
    static const QRegularExpression nested(
        u"^ {8,}(0x[0-9a-f]+) \"Tallowin\": \\(\"tallowin\" \"tallowin\"\\)\\s+(\\d+)x\\d+"_s);
    for (const QString &line : run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).split(u'\n')) {
        const QRegularExpressionMatch match = nested.match(line);
        if (match.hasMatch() && match.captured(2).toInt() <= 64 &&
            run(u"xwininfo"_s, {u"-id"_s, match.captured(1)}).contains(u"IsViewable"_s))
            return match.captured(1);
    }
    return {};
}

void screenshot(const QString &name)
{
    const QString path = QDir(QStringLiteral(TALLOWIN_E2E_SHOTS)).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess::execute(u"/usr/bin/import"_s, {u"-window"_s, u"root"_s, path});
    qInfo().noquote() << "screenshot:" << path;
}

// tallowin on the X server with a scratch configuration, its log kept.
class Program {
public:
    explicit Program(const QString &config)
    {
        QProcessEnvironment env = programEnvironment(config);
        env.remove(u"QT_QPA_PLATFORM"_s);
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, &_process,
                         [this] { _log += QString::fromUtf8(_process.readAll()); });
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5'000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
        qInfo().noquote() << "program log:\n" << _log;
    }
    bool start()
    {
        _process.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        return _process.waitForStarted(5'000);
    }
    bool hasLogged(const QString &text) const { return _log.contains(text); }

private:
    QProcess _process;
    QString _log;
};

QStringList trayerArguments()
{
    return {u"--edge"_s,  u"top"_s, u"--align"_s,      u"right"_s, u"--widthtype"_s, u"pixel"_s,
            u"--width"_s, u"48"_s,  u"--heighttype"_s, u"pixel"_s, u"--height"_s,    u"24"_s};
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3'000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

class LateTrayTest : public QObject {
    Q_OBJECT

    QProcess _windowManager;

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
        QTest::qWait(500);
    }

    void cleanupTestCase() { stopProcess(_windowManager); }

    // Started hidden with no tray host, the window shows (there is no other way to reach the
    // program); a host that starts 5 s later gets the icon within a second, and the window goes
    // back to the tray.
    void aTrayThatStartsLaterGetsTheIcon_data()
    {
        QTest::addColumn<bool>("statusNotifier");
        QTest::newRow("X11 tray") << false;
        QTest::newRow("StatusNotifierWatcher") << true;
    }
    void aTrayThatStartsLaterGetsTheIcon()
    {
        QFETCH(bool, statusNotifier);
        QVERIFY(embeddedIcon().isEmpty());
        QTemporaryDir config;
        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"showing the window despite --hidden"_s),
                                 3'000);
        QTest::qWait(5'000);
        QVERIFY(mainWindowShown());
        const QString tag = statusNotifier ? u"sni"_s : u"xembed"_s;
        screenshot(u"late-tray-"_s + tag + u"-before.png"_s);

        QProcess trayer;
        FakeStatusNotifierWatcher watcher;
        const auto hostGone = qScopeGuard([&] {
            stopProcess(trayer);
            watcher.stop();
        });
        QElapsedTimer since;
        since.start();
        if (statusNotifier) {
            QVERIFY(watcher.start());
            QTRY_VERIFY_WITH_TIMEOUT(!watcher.items().isEmpty(), 3'000);
            qInfo().noquote() << "item registered" << watcher.registeredAfterMs().first()
                              << "ms after the watcher appeared";
            QVERIFY(watcher.registeredAfterMs().first() <= 1'000);
            QCOMPARE(watcher.toolTipTitle(watcher.items().first()), u"Tallowin"_s);
        } else {
            trayer.start(u"trayer"_s, trayerArguments());
            QVERIFY(trayer.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(!embeddedIcon().isEmpty(), 3'000);
            qInfo().noquote() << "icon embedded" << since.elapsed() << "ms after trayer started";
            QVERIFY(since.elapsed() <= 1'000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindowShown(), 3'000);
        qInfo().noquote() << "window hidden" << since.elapsed() << "ms after the host started";
        QVERIFY(since.elapsed() <= 1'500);
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"tray appeared; adding the icon"_s), 3'000);
        QTest::qWait(300);
        screenshot(u"late-tray-"_s + tag + u"-after.png"_s);
    }

    // A store that cannot open leaves the program with nothing to run; the icon is there all
    // the same, its menu saying why, and the hidden window stays hidden.
    void aStoreThatCannotOpenStillHasItsIcon()
    {
        QProcess trayer;
        const auto trayGone = qScopeGuard([&] { stopProcess(trayer); });
        trayer.start(u"trayer"_s, trayerArguments());
        QVERIFY(trayer.waitForStarted());
        QTest::qWait(800);
        QTemporaryDir config;
        // A file where the settings folder should be.
        QFile blocker(config.filePath(u"tallowin"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"store unavailable: "_s), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!embeddedIcon().isEmpty(), 3'000);
        QVERIFY(!mainWindowShown());
        // The menu, as the user opens it.
        run(u"xdotool"_s,
            {u"mousemove"_s, u"--window"_s, embeddedIcon(), u"11"_s, u"11"_s, u"click"_s, u"3"_s});
        QTest::qWait(700);
        screenshot(u"store-failed-tray-menu.png"_s);
        run(u"xdotool"_s, {u"key"_s, u"Escape"_s});
    }
};

QTEST_GUILESS_MAIN(LateTrayTest)
#include "tst_late_tray.moc"
