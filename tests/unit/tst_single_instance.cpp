#include "single_instance.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSecondStartAsksTheFirstToPresent()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QSignalSpy presents(&first, &SingleInstance::presentRequested);
        QVERIFY(first.claim());

        SingleInstance second(folder.path());
        QCOMPARE(second.socketPath(), first.socketPath());
        QVERIFY(!second.claim());
        QTRY_COMPARE(presents.size(), 1);
        QVERIFY(!SingleInstance(folder.path()).claim());
        QTRY_COMPARE(presents.size(), 2);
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
        QVERIFY(a.claim());
        QVERIFY(b.claim());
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
        QVERIFY(restarted.claim());
        QVERIFY(!SingleInstance(folder.path()).claim());
        QTRY_COMPARE(presents.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
