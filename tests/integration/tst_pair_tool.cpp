#include "hub.h"
#include "hub_process.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

// tallowin-pair exchanges a one-time code for this device's token. Whoever redeems the code first
// owns the device, so the code must not sit where other local users can read it.
class TestPairTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A process's arguments are readable by every local user (/proc/<pid>/cmdline): the code is
    // read from standard input unless a script insists on --code.
    void theCodeComesFromStandardInputUnlessGivenAsAnOption_data()
    {
        QTest::addColumn<bool>("asOption");
        QTest::newRow("standard input") << false;
        QTest::newRow("--code") << true;
    }

    void theCodeComesFromStandardInputUnlessGivenAsAnOption()
    {
        QFETCH(bool, asOption);
        Hub hub;
        QVERIFY(hub.listen());
        const QString code = hub.createPairingCode();
        QTemporaryDir config;

        QProcess pair;
        pair.setProcessEnvironment(test::programEnvironment(config.path()));
        QStringList arguments{u"--server"_s, hub.baseUrl(), u"--name"_s, u"Desk"_s};
        if (asOption)
            arguments << u"--code"_s << code;
        QSignalSpy finished(&pair, &QProcess::finished);
        pair.start(test::builtProgram(u"tools/pair/tallowin-pair"_s), arguments);
        QVERIFY(pair.waitForStarted());
        if (!asOption) {
            pair.write(code.toUtf8() + "\n");
            pair.closeWriteChannel();
        }
        // The hub answers from this process's event loop: wait without blocking it.
        QVERIFY(finished.wait(60'000));
        const QString output =
            QString::fromUtf8(pair.readAllStandardOutput() + '\n' + pair.readAllStandardError());
        QVERIFY2(pair.exitCode() == 0 && output.contains(u"paired \"Desk\""_s), qPrintable(output));
        QCOMPARE(hub.requests().size(), 1);
        QCOMPARE(QJsonDocument::fromJson(hub.requests().first().body)
                     .object()
                     .value(u"code"_s)
                     .toString(),
                 code);
        QCOMPARE(hub.devices().size(), 1);
    }

    void helpWarnsThatTheCodeOptionIsVisibleToOtherUsers()
    {
        QProcess help;
        help.start(test::builtProgram(u"tools/pair/tallowin-pair"_s), {u"--help"_s});
        QVERIFY(help.waitForFinished(30'000));
        const QString text = QString::fromUtf8(help.readAllStandardOutput()).simplified();
        QVERIFY2(text.contains(u"visible to other users"_s), qPrintable(text));
        QVERIFY2(text.contains(u"standard input"_s), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestPairTool)
#include "tst_pair_tool.moc"
