// The store on real files and a real secret service: a writer killed at random moments never
// costs a committed value, and the secrets round-trip through a private keyring daemon.
#include "await_task.h"
#include "fake_secret_store.h"
#include "store_fixture.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <cstdio>

using namespace tallowin;

namespace {

const QString kWriterArgument = QStringLiteral("--writer");
const QString kKeyringArgument = QStringLiteral("--keyring");
const QString kLaterArgument = QStringLiteral("--later");

QString hubUrl(qint64 n)
{
    return QStringLiteral("https://hub.test/") + QString::number(n);
}

int checkInFor(qint64 n)
{
    return 15 + int(n % 3000);
}

// Child process: writes forever, four keys per step. Prints "w" after each write and the step's
// number once all four are done. It starts by redoing the step its predecessor may have left half
// done.
void wrote()
{
    std::printf("w\n");
    std::fflush(stdout);
}

int writerMain()
{
    test::FakeSecretStore secrets;
    secrets.available = false; // everything in the file, which is what is under test
    Store store = test::await(Store::open());
    std::printf("ready\n");
    std::fflush(stdout);
    for (qint64 n = qMax<qint64>(1, store.cursor());; ++n) {
        test::await(store.setCursor(n));
        wrote();
        test::await(store.addAlert(AlertRecord(QStringLiteral("a%1").arg(n), QStringLiteral("c"),
                                               QStringLiteral("t"), QString(), n,
                                               QStringLiteral("rang"), false, false)));
        wrote();
        test::await(store.saveSettings(DeviceSettings().copyWith({}, {}, {}, checkInFor(n))));
        wrote();
        test::await(store.setBaseUrl(hubUrl(n)));
        wrote();
        std::printf("%lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

bool waitForBusName(const QString &name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (int i = 0; i < 200; ++i) {
        if (bus.interface() && bus.interface()->isServiceRegistered(name).value())
            return true;
        QThread::msleep(25);
    }
    return false;
}

// Child process, inside its own session bus: runs a keyring daemon and the store against it.
// `later`: a second run on the first one's folders, which starts before the keyring daemon does
// (as at login), in a process that never talked to a keyring before.
int keyringMain(const QString &dir, bool later)
{
    QTextStream err(stderr);
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            err << "FAILED: " << what << Qt::endl;
            ++failures;
        }
    };
    QDir().mkpath(dir + QStringLiteral("/run"));
    QFile::setPermissions(dir + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/run"));
    // The keyring daemon, unlocked with a test password; started again after it was stopped.
    std::unique_ptr<QProcess> daemon;
    auto startDaemon = [&]() -> bool {
        daemon = std::make_unique<QProcess>();
        daemon->setProcessEnvironment(env);
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        if (!daemon->waitForStarted(5000)) {
            err << "could not start gnome-keyring-daemon" << Qt::endl;
            return false;
        }
        daemon->write("test-password");
        daemon->waitForBytesWritten(5000); // nothing else runs the event loop here
        daemon->closeWriteChannel();
        if (!waitForBusName(QStringLiteral("org.freedesktop.secrets"))) {
            err << "the keyring daemon never took its bus name" << Qt::endl;
            daemon->kill();
            daemon->waitForFinished();
            return false;
        }
        return true;
    };
    auto stopDaemon = [&] {
        daemon->terminate();
        if (!daemon->waitForFinished(5000)) {
            daemon->kill();
            daemon->waitForFinished();
        }
    };
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/config")));
    if (later) {
        std::optional<Store> opened;
        auto opening = [](std::optional<Store> &into) -> QCoro::Task<void> {
            into = co_await Store::open();
        };
        QCoro::Task<void> task = opening(opened);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        check(!opened && Store::waitingForKeyring(), "open waits for the keyring");
        if (!startDaemon())
            return 2;
        QElapsedTimer answered;
        answered.start();
        while (!opened && answered.elapsed() < 15'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        err << "open returned " << answered.elapsed() << " ms after the keyring appeared"
            << Qt::endl;
        check(opened && answered.elapsed() < 4000, "open returns within seconds of the keyring");
        check(opened && opened->deviceToken() == QStringLiteral("tok-2"),
              "the token is read once the keyring is there");
        check(!Store::waitingForKeyring(), "no longer waiting");
        if (opened)
            test::await(std::move(task));
        stopDaemon();
        return failures == 0 ? 0 : 1;
    }
    if (!startDaemon())
        return 2;

    const QString ini = dir + QStringLiteral("/config/tallowin/tallowin.json");
    auto fileText = [&ini] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    try {
        Store store = test::await(Store::open());
        check(store.secretsInSecretStore(), "the keyring is used");
        test::await(store.savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                                      QStringLiteral("tok-keyring")));
        test::await(
            store.saveSenders({Sender(QStringLiteral("s"), QStringLiteral("S"),
                                      QStringLiteral("https://t.test/hook-k"), {}, {}, {})}));
        check(!fileText().contains("tok-keyring"), "the token is not in the file");
        check(!fileText().contains("hook-k"), "the senders are not in the file");

        Store::resetShared();
        store = test::await(Store::open());
        check(store.deviceToken() == QStringLiteral("tok-keyring"), "the token reads back");
        check(store.senders().size() == 1 &&
                  store.senders().constFirst().url() == QStringLiteral("https://t.test/hook-k"),
              "the senders read back");

        test::await(store.clearPairing());
        Store::resetShared();
        store = test::await(Store::open());
        check(!store.isPaired(), "clearPairing removed the token from the keyring");
        check(store.senders().size() == 1, "clearPairing kept the senders");

        // A copy of the token in the file (a hand edit, an older version's file) never
        // overwrites the keyring's.
        test::await(store.savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                                      QStringLiteral("tok-2")));
        QJsonObject edited = QJsonDocument::fromJson(fileText()).object();
        edited.insert(QStringLiteral("device_token"), QStringLiteral("tok-file"));
        QFile file(ini);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(edited).toJson());
        file.close();
        Store::resetShared();
        store = test::await(Store::open());
        check(store.deviceToken() == QStringLiteral("tok-2"), "the keyring's token wins");

        // The keyring goes away mid-run: what was read stays.
        stopDaemon();
        test::await(store.reload());
        test::await(store.setCursor(3));
        check(store.deviceToken() == QStringLiteral("tok-2"), "the token stays when it goes");

        stopDaemon();
        Store::resetShared();
        return failures == 0 ? 0 : 1;
    } catch (const std::exception &error) {
        err << "FAILED with " << errorText(error) << Qt::endl;
        ++failures;
    }
    Store::resetShared();
    stopDaemon();
    return failures == 0 ? 0 : 1;
}

} // namespace

class TestStoreDurability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWriterNeverLosesCommittedValues()
    {
        QTemporaryDir config;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        const QString ini = config.path() + QStringLiteral("/tallowin/tallowin.json");
        QRandomGenerator random(20240611);
        qint64 committed = 0;
        qint64 previousCursor = 0;
        // Which write of a step each kill interrupted, as far as the file shows it.
        QMap<QString, int> caught;
        int kills = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        // Bounded in time too: on a disk busy with other work a write can take a hundred ms.
        for (; kills < 50 && !(kills >= 20 && elapsed.elapsed() > 20'000); ++kills) {
            QProcess writer;
            writer.setProcessEnvironment(env);
            writer.start(QCoreApplication::applicationFilePath(), {kWriterArgument});
            QVERIFY(writer.waitForStarted());
            // Every eighth kill lands while it starts and opens the store; the others after a
            // random number of completed writes plus a little, so they spread over every kind of
            // write however fast the disk is.
            qint64 step = 0;
            if (kills % 8 != 7) {
                const int writes = random.bounded(0, 6);
                int seen = -1; // "ready" first
                while (seen < writes && writer.state() == QProcess::Running) {
                    if (!writer.canReadLine() && !writer.waitForReadyRead(2000))
                        break;
                    while (writer.canReadLine() && seen < writes) {
                        const QByteArray line = writer.readLine().trimmed();
                        if (line == "ready" || line == "w")
                            ++seen;
                        else
                            step = qMax(step, line.toLongLong());
                    }
                }
            }
            QThread::msleep(random.bounded(0, 6));
            writer.kill(); // SIGKILL
            QVERIFY(writer.waitForFinished());
            const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
            committed = qMax(committed, step);
            for (const QByteArray &line : lines)
                committed = qMax(committed, line.toLongLong()); // "w", "ready": 0

            // Read what is on disk through a path this process never read.
            QFile file(ini);
            if (!file.open(QIODevice::ReadOnly))
                continue; // killed before the first write
            test::StoreFixture reader;
            reader.writeFile(file.readAll());
            Store store = reader.store();
            const qint64 cursor = store.cursor();
            // Nothing committed is ever lost, and the cursor never goes back.
            QVERIFY2(
                cursor >= committed && cursor >= previousCursor,
                qPrintable(QStringLiteral("cursor %1 after step %2").arg(cursor).arg(committed)));
            previousCursor = cursor;
            if (cursor == 0)
                continue;
            // The steps write cursor, history, settings and address in this order, so each key
            // is at the step of the one before it or one behind.
            const QList<AlertRecord> alerts = store.recentAlerts();
            const qint64 top = alerts.isEmpty() ? 0 : alerts.first().id().mid(1).toLongLong();
            QVERIFY(top == cursor || top == cursor - 1);
            if (top == 0) {
                caught[QStringLiteral("history")] += 1;
                continue;
            }
            QCOMPARE(alerts.size(), qMin<qint64>(top, Store::kMaxAlerts));
            for (int i = 0; i < alerts.size(); ++i)
                QCOMPARE(alerts.at(i).id(), QStringLiteral("a%1").arg(top - i));
            const int checkIn = store.settings().checkInSeconds();
            QVERIFY(checkIn == checkInFor(top) || (top > 1 && checkIn == checkInFor(top - 1)) ||
                    (top == 1 && checkIn == 60));
            const QString url = store.baseUrl();
            QVERIFY(url == hubUrl(top) || url == hubUrl(top - 1) ||
                    (top == 1 && url == Store::defaultBaseUrl()));
            const bool settingsDone = checkIn == checkInFor(top);
            const bool urlDone = url == hubUrl(top);
            QVERIFY(settingsDone || !urlDone); // written in order
            caught[top < cursor    ? QStringLiteral("history")
                   : !settingsDone ? QStringLiteral("settings")
                   : !urlDone      ? QStringLiteral("address")
                                   : QStringLiteral("between steps")] += 1;
        }
        QVERIFY(committed > 0);
        // A killed writer leaves no half-written temporary copies and no lock files behind.
        const QStringList left =
            QDir(config.path() + QStringLiteral("/tallowin")).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QStringLiteral("tallowin.json")});
        // A writer killed in the instant between naming its new file and renaming it leaves a
        // complete copy in the staging folder (the next load removes it), never a partial one.
        const QString staging = config.path() + QStringLiteral("/tallowin/.tallowin.json.tmp");
        const QStringList copies = QDir(staging).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : copies) {
            QFile copy(staging + u'/' + name);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            const QByteArray text = copy.readAll();
            QVERIFY2(QJsonDocument::fromJson(text).object().contains(QStringLiteral("cursor")),
                     text.constData());
        }
        QStringList where;
        for (auto it = caught.cbegin(); it != caught.cend(); ++it)
            where << it.key() + QLatin1Char('=') + QString::number(it.value());
        qDebug("%d kills, %lld steps committed, %lld ms; kills seen in: %s; copies left: %lld",
               kills, committed, static_cast<long long>(elapsed.elapsed()),
               qPrintable(where.join(u", ")), static_cast<long long>(copies.size()));
    }

    void realSecretService()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the test desktop (tests/e2e/desktop-session.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
            QSKIP("gnome-keyring-daemon or dbus-run-session is not installed");
        QTemporaryDir dir;
        // A session bus of its own, so the keyring daemon is seen by nothing else, and one that
        // starts no service on demand: a keyring that is gone stays gone until the test starts
        // it again.
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<busconfig>\n"
                     "  <type>session</type>\n"
                     "  <listen>unix:tmpdir=/tmp</listen>\n"
                     "  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n"
                     "</busconfig>\n");
        config.close();
        for (const bool later : {false, true}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            QStringList arguments{QStringLiteral("--config-file=") + config.fileName(),
                                  QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                                  kKeyringArgument, dir.path()};
            if (later)
                arguments.append(kLaterArgument);
            child.start(QStringLiteral("dbus-run-session"), arguments);
            QVERIFY(child.waitForStarted());
            if (!child.waitForFinished(90'000)) {
                child.kill();
                child.waitForFinished();
                QFAIL("the keyring run did not end");
            }
            const QByteArray output = child.readAll();
            if (child.exitCode() == 2)
                QSKIP(qPrintable(QStringLiteral("no usable keyring daemon: ") +
                                 QString::fromLocal8Bit(output)));
            QVERIFY2(child.exitCode() == 0, output.constData());
            qDebug("%s", output.constData());
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == kWriterArgument)
        return writerMain();
    if (arguments.value(1) == kKeyringArgument)
        return keyringMain(arguments.value(2), arguments.value(3) == kLaterArgument);
    TestStoreDurability test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store_durability.moc"
