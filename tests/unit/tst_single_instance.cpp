#include "single_instance.h"

#include "log_capture.h"
#include "other_user.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Sets environment variables (a null value unsets one) and puts them back when it goes.
class Environment {
public:
    explicit Environment(const QList<QPair<const char *, QByteArray>> &values)
    {
        for (const auto &[name, value] : values) {
            _saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~Environment()
    {
        for (const Saved &saved : _saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<Saved> _saved;
};

// A lock file as a running program of this name writes it: a start sees it as held.
QByteArray liveLockText()
{
    return QByteArray::number(::getpid()) + '\n' + QCoreApplication::applicationName().toUtf8() +
           '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSecondStartAsksTheFirstToPresent()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QSignalSpy presents(&first, &SingleInstance::presentRequested);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);

        SingleInstance second(folder.path());
        QCOMPARE(second.socketPath(), first.socketPath());
        QCOMPARE(second.claim(), SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 1);
        QCOMPARE(SingleInstance(folder.path()).claim(), SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 2);
    }

    // The second start's activation token travels with its request; the first program uses it
    // when presenting.
    void aSecondStartHandsOverItsActivationToken()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QSignalSpy presents(&first, &SingleInstance::presentRequested);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QCOMPARE(SingleInstance(folder.path()).claim("launcher-token_TIME42"),
                 SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 1);
        QCOMPARE(presents.at(0).at(0).toString(), u"launcher-token_TIME42"_s);
        // A malformed one is not sent: the window still comes, without it.
        QCOMPARE(SingleInstance(folder.path()).claim("two words"), SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 2);
        QCOMPARE(presents.at(1).at(0).toString(), QString());
    }

    // What any local program of this user may write to the socket: only whole, well-formed lines
    // count, a token belongs to the next "present" of its connection only, and a peer that sends
    // an endless line is cut off.
    void theSocketParsesOnlyWellFormedRequests_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("presents"); // the token of each present, in order
        QTest::addColumn<bool>("dropped");
        const QByteArray longLine(600, 'x');
        QTest::newRow("older start") << QByteArray("present\n") << QStringList{QString()} << false;
        QTest::newRow("token then present")
            << QByteArray("activation-token abc\npresent\n") << QStringList{u"abc"_s} << false;
        QTest::newRow("token for one present only")
            << QByteArray("activation-token abc\npresent\npresent\n")
            << QStringList{u"abc"_s, QString()} << false;
        QTest::newRow("token without present")
            << QByteArray("activation-token abc\n") << QStringList{} << false;
        QTest::newRow("malformed token")
            << QByteArray("activation-token a\tb\npresent\n") << QStringList{QString()} << false;
        QTest::newRow("token too long")
            << QByteArray("activation-token " + QByteArray(300, 't') + "\npresent\n")
            << QStringList{QString()} << false;
        QTest::newRow("unfinished line") << QByteArray("present") << QStringList{} << false;
        QTest::newRow("unknown request")
            << QByteArray("quit\npresent now\npresent\n") << QStringList{QString()} << false;
        QTest::newRow("endless line") << longLine << QStringList{} << true;
        QTest::newRow("over-long line") << (longLine + "\npresent\n") << QStringList{} << true;
    }
    void theSocketParsesOnlyWellFormedRequests()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, presents);
        QFETCH(bool, dropped);
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QStringList heard;
        connect(&first, &SingleInstance::presentRequested, this,
                [&](const QString &token) { heard << token; });
        QCOMPARE(first.claim(), SingleInstance::Claim::First);

        QLocalSocket peer;
        peer.connectToServer(first.socketPath());
        QVERIFY(peer.waitForConnected(2000));
        peer.write(sent);
        QVERIFY(peer.waitForBytesWritten(2000));
        if (dropped)
            QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        else
            QTest::qWait(100);
        QCOMPARE(heard, presents);
        // The program keeps serving later starts.
        peer.abort();
        QCOMPARE(SingleInstance(folder.path()).claim("next"), SingleInstance::Claim::Running);
        QTRY_COMPARE(heard, presents + QStringList{u"next"_s});
    }

    void anotherConfigurationIsAnotherDevice()
    {
        QTemporaryDir folder;
        QTemporaryDir configA;
        QTemporaryDir configB;
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configA.path().toUtf8());
        SingleInstance a(folder.path());
        qputenv("XDG_CONFIG_HOME", configB.path().toUtf8());
        SingleInstance b(folder.path());
        qputenv("XDG_CONFIG_HOME", previous);
        QCOMPARE(a.claim(), SingleInstance::Claim::First);
        QCOMPARE(b.claim(), SingleInstance::Claim::First);
    }

    // What a crashed program leaves behind: a lock naming a process that is gone and a socket
    // file nobody listens on.
    void leftoversOfACrashNeverBlockAStart()
    {
        QTemporaryDir folder;
        const QString socketPath = SingleInstance(folder.path()).socketPath();

        QProcess gone;
        gone.start(u"/bin/sh"_s, {u"-c"_s, u"echo $$"_s});
        QVERIFY(gone.waitForFinished());
        const QByteArray deadPid = gone.readAllStandardOutput().trimmed();
        QVERIFY(!deadPid.isEmpty());
        QFile lock(socketPath + u".lock"_s);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(deadPid + "\ntallowin\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QFile socket(socketPath);
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance restarted(folder.path());
        QSignalSpy presents(&restarted, &SingleInstance::presentRequested);
        QCOMPARE(restarted.claim(), SingleInstance::Claim::First);
        QCOMPARE(SingleInstance(folder.path()).claim(), SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 1);
    }

    // Without a runtime folder, starts used to meet in the shared temporary folder under a name
    // anyone can work out (the user's id and a hash of the configuration folder). There another
    // user may hold the lock and listen on the socket first; in a sticky folder nobody can remove
    // them.
    void anotherUsersLockAndSocketInTheSharedTemporaryFolderDoNotBlockAStart()
    {
        if (!test::OtherUser::available())
            QSKIP("needs root to plant files as another user");
        QTemporaryDir shared; // stands for /tmp
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        QTemporaryDir home;
        const Environment env({{"XDG_RUNTIME_DIR", QByteArray()},
                               {"TMPDIR", shared.path().toUtf8()},
                               {"XDG_CACHE_HOME", home.filePath(u"cache"_s).toUtf8()},
                               {"XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8()}});
        const QByteArray config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toUtf8();
        const QByteArray oldPath =
            QFile::encodeName(shared.path()) + "/tallowin-" + QByteArray::number(::getuid()) + '-' +
            QCryptographicHash::hash(config, QCryptographicHash::Sha1).toHex().left(10) + ".sock";
        const QByteArray lockText = liveLockText();
        test::OtherUser squatter;
        QVERIFY(squatter.start([&] {
            return test::OtherUser::plantFile(oldPath + ".lock", lockText) &&
                   test::OtherUser::plantListeningSocket(oldPath);
        }));

        SingleInstance first;
        QSignalSpy presents(&first, &SingleInstance::presentRequested);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QCOMPARE(SingleInstance().claim(), SingleInstance::Claim::Running);
        QTRY_COMPARE(presents.size(), 1);
    }

    // In a folder of ours only another account with the power to get in can have put them: never
    // taken for our own running program, and said so.
    void aLockOrSocketOfAnotherUserIsRefusedLoudly_data()
    {
        QTest::addColumn<bool>("socketOnly");
        QTest::newRow("lock") << false;
        QTest::newRow("socket") << true;
    }

    void aLockOrSocketOfAnotherUserIsRefusedLoudly()
    {
        QFETCH(bool, socketOnly);
        if (!test::OtherUser::available())
            QSKIP("needs root to plant files as another user");
        QTemporaryDir folder;
        const QString path = SingleInstance(folder.path()).socketPath();
        test::OtherUser other;
        QLockFile ours(path + u".lock"_s);
        if (socketOnly) {
            // Our lock, held; the socket is served by another user (made where that user may
            // write, then moved into our folder).
            QVERIFY(ours.tryLock(0));
            QTemporaryDir shared;
            QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
            const QByteArray made = QFile::encodeName(shared.filePath(u"s"_s));
            QVERIFY(other.start([&] { return test::OtherUser::plantListeningSocket(made); }));
            QVERIFY(::rename(made.constData(), QFile::encodeName(path).constData()) == 0);
        } else {
            const QByteArray lock = QFile::encodeName(path + u".lock"_s);
            QFile file(path + u".lock"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(liveLockText());
            file.close();
            QVERIFY(::chown(lock.constData(), test::OtherUser::kUid, test::OtherUser::kUid) == 0);
        }

        test::LogCapture log;
        SingleInstance second(folder.path());
        QCOMPARE(second.claim(), SingleInstance::Claim::Refused);
        QVERIFY2(second.problem().contains(socketOnly ? u"served by user 65534"_s
                                                      : u"belongs to user 65534"_s),
                 qPrintable(second.problem()));
        QCOMPARE(log.startingWith(u"cannot start: "_s),
                 QStringList{u"cannot start: "_s + second.problem()});
    }

    // Without a runtime folder the lock and socket live in a folder of our own, which must be
    // just that: a real folder, ours, closed to others. Anything else is refused with the reason.
    void aFallbackFolderThatIsNotPrivateIsRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a link to a folder of ours") << u"link"_s;
        QTest::newRow("open to others") << u"open"_s;
        QTest::newRow("another user's") << u"owner"_s;
    }

    void aFallbackFolderThatIsNotPrivateIsRefused()
    {
        QFETCH(QString, how);
        if (how == u"owner"_s && !test::OtherUser::available())
            QSKIP("needs root to give a folder to another user");
        QTemporaryDir home;
        const Environment env({{"XDG_RUNTIME_DIR", QByteArray()},
                               {"XDG_CACHE_HOME", home.filePath(u"cache"_s).toUtf8()},
                               {"XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8()}});
        const QByteArray ours = QFile::encodeName(home.filePath(u"cache/tallowin"_s));
        QVERIFY(QDir().mkpath(home.filePath(u"cache"_s)));
        if (how == u"link"_s) {
            QVERIFY(QDir().mkpath(home.filePath(u"private"_s)));
            QVERIFY(::chmod(QFile::encodeName(home.filePath(u"private"_s)).constData(), 0700) == 0);
            QVERIFY(::symlink(QFile::encodeName(home.filePath(u"private"_s)).constData(),
                              ours.constData()) == 0);
        } else {
            QVERIFY(::mkdir(ours.constData(), 0700) == 0);
            QVERIFY(::chmod(ours.constData(), how == u"open"_s ? 0777 : 0700) == 0);
            if (how == u"owner"_s)
                QVERIFY(::chown(ours.constData(), test::OtherUser::kUid, test::OtherUser::kUid) ==
                        0);
        }

        test::LogCapture log;
        SingleInstance instance;
        QCOMPARE(instance.claim(), SingleInstance::Claim::Refused);
        QVERIFY2(instance.problem().contains(home.filePath(u"cache/tallowin"_s)),
                 qPrintable(instance.problem()));
        QCOMPARE(log.startingWith(u"cannot start: "_s),
                 QStringList{u"cannot start: "_s + instance.problem()});
        QVERIFY(QDir(home.filePath(u"cache/tallowin"_s)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
