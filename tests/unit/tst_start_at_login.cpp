/*
 * Checks how XdgStartAtLogin turns start at login on and off by two routes: a desktop entry in the
 * user's autostart folder, or systemctl when a user unit is installed. Each test first builds a
 * Session, which points the XDG variables and PATH at a scratch folder, and then the object under
 * test, so the environment is in place before that object exists and outlives it. test::await
 * blocks for each task's result, and the tests then look at what is left on disk: the entry's
 * bytes, or the calls logged by the fake systemctl. The variables belong to the whole process, so
 * the Session's destructor puts them back for the next test.
 */
#include "await_task.h"

#include "platform/linux/xdg_start_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, so a missing entry and an empty one look alike
// here. Tests that need a missing entry ask QFileInfo::exists instead.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content but keeps an existing file's permissions, so a test can swap the
// systemctl script and it stays executable. A failed QVERIFY in here marks the test as failed but
// returns only from this helper; the caller runs on.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A session of its own: config and data folders in a scratch folder, and, for the unit path, a
// systemctl on PATH that records its calls and keeps the unit's state in a file.
struct Session {
    QTemporaryDir dir;
    // Member initialisers run before the constructor body, so this holds PATH as it was before the
    // session changed it.
    QByteArray savedPath = qgetenv("PATH");
    QStringList vars{u"XDG_CONFIG_HOME"_s, u"XDG_CONFIG_DIRS"_s, u"XDG_DATA_HOME"_s,
                     u"XDG_DATA_DIRS"_s};
    QList<QByteArray> saved;

    Session()
    {
        // saved[i] belongs to vars[i], and the destructor relies on that pairing.
        for (const QString &var : vars)
            saved << qgetenv(var.toLatin1());
        qputenv("XDG_CONFIG_HOME", path(u"config"_s).toUtf8());
        qputenv("XDG_CONFIG_DIRS", path(u"etc-xdg"_s).toUtf8());
        qputenv("XDG_DATA_HOME", path(u"data"_s).toUtf8());
        qputenv("XDG_DATA_DIRS", path(u"share"_s).toUtf8());
        // systemctl found only where this session says.
        qputenv("PATH", path(u"bin"_s).toUtf8() + ":/usr/bin:/bin");
    }
    ~Session()
    {
        for (int i = 0; i < vars.size(); ++i)
            qputenv(vars[i].toLatin1(), saved[i]);
        qputenv("PATH", savedPath);
    }

    QString path(const QString &relative) const { return dir.filePath(relative); }
    QString entry() const { return path(u"config/autostart/tallowin.desktop"_s); }

    void installUnit()
    {
        write(path(u"share/systemd/user/tallowin.service"_s), "[Service]\nExecStart=tallowin\n");
        const QString script = path(u"bin/systemctl"_s);
        // The verb is the second argument, as in "--user enable tallowin.service". With no state
        // file the unit counts as disabled, and is-enabled exits 0 only when the state is
        // "enabled". The script needs dirname and cat, which is why PATH keeps /usr/bin and /bin
        // after the session's own bin.
        write(script, "#!/bin/sh\n"
                      "state=\"$(dirname \"$0\")/unit-state\"\n"
                      "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                      "case \"$2\" in\n"
                      "  is-enabled) s=$(cat \"$state\" 2>/dev/null || echo disabled); echo \"$s\";"
                      " [ \"$s\" = enabled ];;\n"
                      "  enable) echo enabled > \"$state\";;\n"
                      "  disable) echo disabled > \"$state\";;\n"
                      "  *) exit 1;;\n"
                      "esac\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    // One element per call, its arguments joined by spaces, so contains() matches a whole command
    // line and not a part of one. Before the first call the list is empty.
    QStringList systemctlCalls() const
    {
        return QString::fromUtf8(read(path(u"bin/calls"_s))).split(u'\n', Qt::SkipEmptyParts);
    }
};

} // namespace

class TestStartAtLogin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesAndRemovesTheAutostartEntry()
    {
        Session s;
        XdgStartAtLogin login;
        QVERIFY(!test::await(login.isEnabled()));

        test::await(login.setEnabled(true));
        const QByteArray text = read(s.entry());
        QCOMPARE(text, XdgStartAtLogin::enabledEntry());
        // The newlines on both sides make this match the complete line, so extra arguments would
        // fail it.
        QVERIFY(text.contains("\nExec=tallowin --hidden\n"));
        QVERIFY(text.contains("\n[Desktop Entry]\nType=Application\n"));
        QVERIFY(!text.contains("Hidden="));
        QVERIFY(test::await(login.isEnabled()));
        QVERIFY(!login.isHandMade());

        test::await(login.setEnabled(false));
        QVERIFY(!QFileInfo::exists(s.entry()));
        QVERIFY(!test::await(login.isEnabled()));
    }

    void aSystemWideEntryIsHiddenNotLeftToStart()
    {
        Session s;
        // The package's entry for every user: removing ours would leave it starting the program.
        write(s.path(u"etc-xdg/autostart/tallowin.desktop"_s),
              "[Desktop Entry]\nType=Application\nExec=tallowin --hidden\n");
        XdgStartAtLogin login;
        QVERIFY(test::await(login.isEnabled()));
        test::await(login.setEnabled(false));
        // An entry in the user's config folder takes precedence over one of the same name in
        // XDG_CONFIG_DIRS, so switching off means writing a file here, where the test above
        // expects it to be removed.
        QCOMPARE(read(s.entry()), XdgStartAtLogin::disabledEntry());
        QVERIFY(read(s.entry()).contains("\nHidden=true\n"));
        QVERIFY(!test::await(login.isEnabled()));
        test::await(login.setEnabled(true));
        QCOMPARE(read(s.entry()), XdgStartAtLogin::enabledEntry());
    }

    void aHandEditedEntryIsLeftAlone()
    {
        Session s;
        XdgStartAtLogin login;
        test::await(login.setEnabled(true));
        // One changed line makes it the user's.
        QByteArray edited = read(s.entry()).replace("Exec=tallowin --hidden",
                                                    "Exec=env QT_SCALE_FACTOR=2 tallowin --hidden");
        write(s.entry(), edited);
        QVERIFY(login.isHandMade());
        QVERIFY(test::await(login.isEnabled()));
        // Asking for what it already does changes nothing; asking otherwise is refused.
        test::await(login.setEnabled(true));
        QVERIFY_THROWS_EXCEPTION(StartAtLoginError, test::await(login.setEnabled(false)));
        // Compares every byte, which covers both the accepted setEnabled(true) and the refused
        // setEnabled(false).
        QCOMPARE(read(s.entry()), edited);

        // An entry the user switched off the GNOME way counts as off, and stays as written.
        const QByteArray off = "[Desktop Entry]\nExec=tallowin --hidden\n"
                               "X-GNOME-Autostart-enabled=false\n";
        write(s.entry(), off);
        QVERIFY(!test::await(login.isEnabled()));
        QVERIFY_THROWS_EXCEPTION(StartAtLoginError, test::await(login.setEnabled(true)));
        QCOMPARE(read(s.entry()), off);
    }

    void theInstalledUnitIsUsedInstead()
    {
        Session s;
        s.installUnit();
        XdgStartAtLogin login;
        QVERIFY(!test::await(login.isEnabled()));

        test::await(login.setEnabled(true));
        QVERIFY(s.systemctlCalls().contains(u"--user enable tallowin.service"_s));
        QVERIFY(test::await(login.isEnabled()));
        // Never both: no autostart entry starts a second copy.
        QVERIFY(!QFileInfo::exists(s.entry()));

        test::await(login.setEnabled(false));
        QVERIFY(s.systemctlCalls().contains(u"--user disable tallowin.service"_s));
        QVERIFY(!test::await(login.isEnabled()));
    }

    void theUnitPathHidesThePackagesAutostartEntry()
    {
        Session s;
        s.installUnit();
        write(s.path(u"etc-xdg/autostart/tallowin.desktop"_s),
              "[Desktop Entry]\nType=Application\nExec=tallowin --hidden\n");
        XdgStartAtLogin login;
        test::await(login.setEnabled(true));
        // The entry says disabled although start at login was just enabled: the unit does the
        // starting, and the hidden entry keeps the package's one from starting a second copy.
        // isEnabled() must therefore still answer true.
        QCOMPARE(read(s.entry()), XdgStartAtLogin::disabledEntry());
        QVERIFY(test::await(login.isEnabled()));
    }

    void aFailingSystemctlIsReported()
    {
        Session s;
        s.installUnit();
        // is-enabled answers, enable fails.
        write(s.path(u"bin/systemctl"_s),
              "#!/bin/sh\n[ \"$2\" = is-enabled ] && { echo disabled; exit 1; }\n"
              "echo 'Failed to enable unit: Access denied' >&2; exit 1\n");
        XdgStartAtLogin login;
        try {
            test::await(login.setEnabled(true));
            QFAIL("no error");
        } catch (const StartAtLoginError &error) {
            // The text comes from the script's stderr, so the exception has to carry what
            // systemctl printed, not just its exit code.
            QVERIFY(QString::fromUtf8(error.what()).contains(u"Access denied"_s));
        }
        // A failed enable must not fall back to writing an autostart entry.
        QVERIFY(!QFileInfo::exists(s.entry()));
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestStartAtLogin)
#include "tst_start_at_login.moc"
