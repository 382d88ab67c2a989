// The .deb as a user gets it: built by CPack from this build tree, unpacked into a scratch root
// (no root rights, nothing of the build tree on the library or plugin paths) and run on the test
// desktop against tallowin-hub. Run inside tests/e2e/desktop-session.sh.
#include "hub_process.h"

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments, const QString &workingDir = {},
        int timeoutMs = 60'000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished(2'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The program's visible top-level windows.
QStringList visibleWindows()
{
    return run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Tallowin$"_s})
        .output.split(u'\n', Qt::SkipEmptyParts);
}

QSize windowSize(const QString &window)
{
    QSize size;
    for (const QString &line :
         run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).output.split(u'\n')) {
        if (line.startsWith(u"WIDTH="_s))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith(u"HEIGHT="_s))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

} // namespace

class PackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir _scratch;
    QString _deb;
    QString _root;
    HubProcess _hub;

    // What a login session gives a program, and nothing of this build: no library or plugin
    // paths, no platform choice, a configuration folder of its own.
    QProcessEnvironment sessionEnvironment(const QString &configHome) const
    {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment env;
        for (const QString &key :
             {u"DISPLAY"_s, u"DBUS_SESSION_BUS_ADDRESS"_s, u"XDG_RUNTIME_DIR"_s,
              u"PULSE_RUNTIME_PATH"_s, u"HOME"_s, u"LANG"_s,
              // A sanitizer build's program reads its options like any other.
              u"ASAN_OPTIONS"_s, u"LSAN_OPTIONS"_s, u"UBSAN_OPTIONS"_s})
            if (system.contains(key))
                env.insert(key, system.value(key));
        env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, configHome);
        return env;
    }

    QString installed(const QString &path) const { return _root + u'/' + path; }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop of tests/e2e/desktop-session.sh");
        for (const QString &tool : {u"cpack"_s, u"dpkg-deb"_s, u"dpkg-shlibdeps"_s, u"xdotool"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(
                    "needs cpack, dpkg-deb, dpkg-shlibdeps and xdotool (scripts/install-deps.sh)");
        QVERIFY(_scratch.isValid());
        const QString out = _scratch.filePath(u"out"_s);
        const Run cpack = run(
            u"cpack"_s,
            {u"-G"_s, u"DEB"_s, u"-B"_s, out, u"--config"_s, builtProgram(u"CPackConfig.cmake"_s)},
            builtProgram({}), 180'000);
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(out).entryList({u"*.deb"_s}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        _deb = QDir(out).filePath(debs.first());
        _root = _scratch.filePath(u"root"_s);
        const Run extract = run(u"dpkg-deb"_s, {u"-x"_s, _deb, _root});
        QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
    }

    void controlFields()
    {
        const auto field = [&](const QString &name) {
            return run(u"dpkg-deb"_s, {u"-f"_s, _deb, name}).output.trimmed();
        };
        QCOMPARE(field(u"Package"_s), u"tallowin"_s);
        QCOMPARE(field(u"Section"_s), u"utils"_s);
        QCOMPARE(field(u"Architecture"_s),
                 run(u"dpkg"_s, {u"--print-architecture"_s}).output.trimmed());
        // Derived from the program and its private library, so every shared library they load
        // is a dependency, with the version its symbols need.
        const QStringList depends = field(u"Depends"_s).split(u", "_s);
        for (const QString &package :
             {u"libc6"_s, u"libqt6widgets6"_s, u"libqt6websockets6"_s, u"libqt6dbus6"_s,
              u"libqt6keychain1"_s, u"libpulse0"_s, u"qt6-wayland"_s})
            QVERIFY2(
                std::any_of(depends.begin(), depends.end(),
                            [&](const QString &d) { return d.startsWith(package + u" (>= "_s); }),
                qPrintable(package + u" missing from: "_s + depends.join(u", "_s)));
        // A synopsis, then a longer description on lines of their own.
        const QStringList description = field(u"Description"_s).split(u'\n');
        QVERIFY2(description.size() >= 3, qPrintable(description.join(u'\n')));
        QVERIFY(description.first().size() < 80);
        QVERIFY(!description.mid(1).join(u' ').contains(description.first()));
        // What lives under /etc stays the administrator's edit across upgrades.
        const Run conffiles = run(
            u"sh"_s, {u"-c"_s, u"dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./conffiles"_s, _deb});
        QCOMPARE(conffiles.output.trimmed(), u"/etc/xdg/autostart/tallowin.desktop"_s);
    }

    void contents()
    {
        // Everything under /usr and /etc, none of it under /usr/local.
        QDirIterator files(_root, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (files.hasNext())
            paths << files.next().mid(_root.size());
        for (const QString &path : std::as_const(paths))
            QVERIFY2((path.startsWith(u"/usr/"_s) && !path.startsWith(u"/usr/local/"_s)) ||
                         path.startsWith(u"/etc/"_s),
                     qPrintable(path));

        // The application icon in every size a panel or launcher asks for, each as large as its
        // folder says.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString icon =
                installed(u"usr/share/icons/hicolor/%1x%1/apps/tallowin.png"_s.arg(size));
            QVERIFY2(QFileInfo::exists(icon), qPrintable(icon));
            QCOMPARE(QImageReader(icon).size(), QSize(size, size));
        }

        // Started hidden at login, by the session's autostart or by systemd; restarted only
        // after a failure, so quitting keeps it stopped.
        const QString autostart = readText(installed(u"etc/xdg/autostart/tallowin.desktop"_s));
        QVERIFY(autostart.contains(u"\nExec=tallowin --hidden\n"_s));
        const QString unit = readText(installed(u"usr/lib/systemd/user/tallowin.service"_s));
        QVERIFY(unit.contains(u"\nExecStart=/usr/bin/tallowin --hidden\n"_s));
        QVERIFY(unit.contains(u"\nRestart=on-failure\n"_s));
        QVERIFY(unit.contains(u"\nWantedBy=graphical-session.target\n"_s));
        QVERIFY(readText(installed(u"usr/share/applications/tallowin.desktop"_s))
                    .contains(u"\nExec=tallowin\n"_s));

        if (QStandardPaths::findExecutable(u"desktop-file-validate"_s).isEmpty())
            QSKIP("desktop-file-validate not installed (desktop-file-utils)");
        for (const QString &entry : {u"usr/share/applications/tallowin.desktop"_s,
                                     u"etc/xdg/autostart/tallowin.desktop"_s}) {
            const Run validate = run(u"desktop-file-validate"_s, {installed(entry)});
            // It prints hints too; only errors and warnings make an entry wrong.
            QVERIFY2(validate.exitCode == 0 && !validate.output.contains(u"error:"_s) &&
                         !validate.output.contains(u"warning:"_s),
                     qPrintable(entry + u": "_s + validate.output));
        }
    }

    // The unpacked program finds its private library and Qt without any help.
    void libraries()
    {
        QProcess ldd;
        ldd.setProcessEnvironment(sessionEnvironment(_scratch.path()));
        ldd.setProcessChannelMode(QProcess::MergedChannels);
        ldd.start(u"ldd"_s, {installed(u"usr/bin/tallowin"_s)});
        QVERIFY(ldd.waitForFinished(10'000));
        const QString output = QString::fromUtf8(ldd.readAll());
        QVERIFY2(!output.contains(u"not found"_s), qPrintable(output));
        const QString app = output.section(u"libtallowin-app.so => "_s, 1).section(u' ', 0, 0);
        QCOMPARE(
            QFileInfo(app).canonicalFilePath(),
            QFileInfo(installed(u"usr/lib/tallowin/libtallowin-app.so"_s)).canonicalFilePath());

        // The sound output, loaded on the first sound from beside the app library.
        ldd.start(u"ldd"_s, {installed(u"usr/lib/tallowin/libtallowin-audio.so"_s)});
        QVERIFY(ldd.waitForFinished(10'000));
        const QString audio = QString::fromUtf8(ldd.readAll());
        QVERIFY2(ldd.exitCode() == 0 && !audio.contains(u"not found"_s), qPrintable(audio));
    }

    void startsShowsItsWindowAndRings()
    {
        // Unpaired: its window comes up with the pair screen and it leaves on SIGTERM with 0.
        QTemporaryDir fresh;
        {
            QProcess app;
            app.setProcessEnvironment(sessionEnvironment(fresh.path()));
            app.setProcessChannelMode(QProcess::MergedChannels);
            app.start(installed(u"usr/bin/tallowin"_s), {});
            auto guard = qScopeGuard([&] {
                if (app.state() != QProcess::NotRunning) {
                    app.kill();
                    app.waitForFinished();
                }
                qInfo().noquote() << app.readAll();
            });
            QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows().isEmpty(), 15'000);
            const QSize size = windowSize(visibleWindows().last());
            QVERIFY2(size.width() >= 300 && size.height() >= 300,
                     qPrintable(u"%1x%2"_s.arg(size.width()).arg(size.height())));
            app.terminate();
            QVERIFY(app.waitForFinished(10'000));
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
        }

        // Paired: started as at login, it links to the hub and rings.
        QVERIFY2(_hub.start(), qPrintable(_hub.failure()));
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"Package"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));
        QProcess app;
        app.setProcessEnvironment(sessionEnvironment(config.path()));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(installed(u"usr/bin/tallowin"_s), {u"--hidden"_s});
        auto guard = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
            qInfo().noquote() << app.readAll();
        });
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 15'000);
        const QString id =
            _hub.ring(device, {{u"title"_s, u"From the package"_s}}).value(u"id"_s).toString();
        QVERIFY(!_hub.waitForReceipt(device, id, u"rang"_s, 10'000).isEmpty());
        app.terminate();
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitCode(), 0);
        const QString log = QString::fromUtf8(app.readAll());
        QVERIFY2(!log.contains(u"no sound output"_s), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
