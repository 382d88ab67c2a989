// A burst of rings through the real program: each ring's 1 s chime is cut short by the next one,
// the sequence that once crashed the sound player. bench_ring_burst is the long version (100 rings
// 1 s apart, over and over).
#include "hub_process.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

class RingBurstTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programSurvivesABurstOfRings()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop session (tests/e2e/desktop-session.sh)");
        HubProcess hub;
        QVERIFY2(hub.start(), qPrintable(hub.failure()));
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(hub, config.path(), u"Burst desktop"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));
        QProcess program;
        program.setProcessEnvironment(programEnvironment(config.path()));
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(program.waitForStarted(5'000));
        QVERIFY(QTest::qWaitFor([&] { return hub.isConnected(device); }, 15'000));

        QRandomGenerator random(1216);
        QStringList ids;
        for (int n = 0; n < 40; ++n) {
            ids << hub.ring(device, {{u"title"_s, u"Burst %1"_s.arg(n)}}).value(u"id"_s).toString();
            QTest::qWait(150 + int(random.bounded(900)));
        }
        for (const QString &id : ids)
            QVERIFY2(!hub.waitForReceipt(device, id, u"rang"_s, 10'000).isEmpty(), qPrintable(id));
        QTest::qWait(1'500); // the last chime plays out
        QCOMPARE(program.state(), QProcess::Running);

        program.terminate();
        QVERIFY(program.waitForFinished(10'000));
        const QString log = QString::fromUtf8(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(log));
        QVERIFY2(!log.contains(u"audio failed"_s), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(RingBurstTest)
#include "tst_ring_burst.moc"
