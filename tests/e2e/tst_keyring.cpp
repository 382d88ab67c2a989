// Secrets at rest against a real Secret Service: the real tallowin, paired earlier with its token
// in gnome-keyring, started while the keyring is not there yet, locked, or goes away mid-run.
// Everything runs on a session bus of the test's own that starts nothing on demand, so a keyring
// is there exactly when the test has started one. Run inside tests/e2e/desktop-session.sh.
//   TALLOWIN_KEYRING_DELAY_S  how long after the program's start the keyring appears (default 5)
#include "fake_status_notifier_watcher.h"
#include "hub_process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"keyring test password"_s;
const QDBusObjectPath kLogin(u"/org/freedesktop/secrets/collection/login"_s);

QDBusMessage secretService(const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s,
                                          u"/org/freedesktop/secrets"_s, interface, method);
}

// A session bus with no service files: nothing on it is started on demand.
class PrivateBus {
public:
    explicit PrivateBus(const QString &folder) : _folder(folder) {}
    ~PrivateBus() { stop(); }

    bool start()
    {
        const QString config = _folder + u"/bus.conf"_s;
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:tmpdir=/tmp</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context='default'>\n"
                   "    <allow send_destination='*' eavesdrop='true'/>\n"
                   "    <allow eavesdrop='true'/>\n"
                   "    <allow own='*'/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
        file.close();
        _process.start(u"dbus-daemon"_s,
                       {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
        if (!_process.waitForStarted(5'000))
            return false;
        while (!_process.canReadLine() && _process.waitForReadyRead(5'000)) {
        }
        address = QString::fromUtf8(_process.readLine()).trimmed();
        if (address.isEmpty())
            return false;
        _bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, u"tallowin-keyring-test"_s));
        return _bus->isConnected();
    }

    void stop()
    {
        if (_bus) {
            QDBusConnection::disconnectFromBus(u"tallowin-keyring-test"_s);
            _bus.reset();
        }
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(5'000);
        }
    }

    QDBusConnection &bus() { return *_bus; }
    QString address;

private:
    QString _folder;
    QProcess _process;
    std::unique_ptr<QDBusConnection> _bus;
};

// gnome-keyring-daemon's Secret Service on the private bus, its keyrings in a folder of the test's.
class Keyring {
public:
    Keyring(PrivateBus &bus, const QString &home) : _bus(bus), _home(home) {}
    ~Keyring() { stop(); }

    // Unlocked: with the login password on its standard input (creating the login keyring the
    // first time); locked: without it.
    bool start(bool unlocked)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, _bus.address);
        env.insert(u"HOME"_s, _home);
        env.insert(u"XDG_DATA_HOME"_s, _home + u"/data"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, _home + u"/runtime"_s);
        QDir().mkpath(_home + u"/runtime"_s);
        QFile::setPermissions(_home + u"/runtime"_s, QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{u"--foreground"_s, u"--components=secrets"_s};
        if (unlocked)
            arguments << u"--unlock"_s;
        _process.start(u"gnome-keyring-daemon"_s, arguments);
        if (!_process.waitForStarted(5'000))
            return false;
        if (unlocked)
            _process.write(kPassword.toUtf8());
        _process.closeWriteChannel();
        return QTest::qWaitFor([&] { return isRunning(); }, 10'000);
    }

    bool isRunning()
    {
        const QDBusReply<bool> owned =
            _bus.bus().interface()->isServiceRegistered(u"org.freedesktop.secrets"_s);
        return owned.isValid() && owned.value();
    }

    // Gone as a crashed or killed daemon is gone.
    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill();
        _process.waitForFinished(5'000);
        (void)QTest::qWaitFor([&] { return !isRunning(); }, 5'000);
    }

    // Locks the login keyring, as a screen lock or the user would.
    bool lock()
    {
        QDBusMessage call = secretService(u"org.freedesktop.Secret.Service"_s, u"Lock"_s);
        call << QVariant::fromValue(QList<QDBusObjectPath>{kLogin});
        return _bus.bus().call(call, QDBus::Block, 10'000).type() == QDBusMessage::ReplyMessage;
    }

    // Unlocks the login keyring with its password, as the user does in the keyring's prompt (the
    // daemon's own interface for that, without a prompt).
    bool unlock()
    {
        QDBusMessage open = secretService(u"org.freedesktop.Secret.Service"_s, u"OpenSession"_s);
        open << u"plain"_s << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage session = _bus.bus().call(open, QDBus::Block, 10'000);
        if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
            return false;
        QDBusArgument secret;
        secret.beginStructure();
        secret << qvariant_cast<QDBusObjectPath>(session.arguments().at(1)) << QByteArray()
               << kPassword.toUtf8() << u"text/plain"_s;
        secret.endStructure();
        QDBusMessage call =
            secretService(u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_s,
                          u"UnlockWithMasterPassword"_s);
        call << QVariant::fromValue(kLogin) << QVariant::fromValue(secret);
        const QDBusMessage reply = _bus.bus().call(call, QDBus::Block, 10'000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning().noquote() << "unlock failed:" << reply.errorMessage();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    PrivateBus &_bus;
    QString _home;
    QProcess _process;
};

// The running program and everything it has logged so far.
class Program {
public:
    explicit Program(const QString &configHome) : _config(configHome)
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, &_process,
                         [this] { _log += QString::fromUtf8(_process.readAll()); });
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5'000);
        }
        qInfo().noquote() << "program log:\n" << _log;
    }

    bool start()
    {
        QProcessEnvironment env = programEnvironment(_config);
        env.remove(u"QT_QPA_PLATFORM"_s); // its window on the X server, to be seen
        _process.setProcessEnvironment(env);
        _process.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        return _process.waitForStarted(5'000);
    }
    bool hasLogged(const QString &text) const { return _log.contains(text); }
    bool isRunning() const { return _process.state() == QProcess::Running; }

private:
    QString _config;
    QProcess _process;
    QString _log;
};

void screenshot(const QString &name)
{
    const QString path = QDir(QStringLiteral(TALLOWIN_E2E_SHOTS)).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess::execute(u"/usr/bin/import"_s, {u"-window"_s, u"root"_s, path});
    qInfo().noquote() << "screenshot:" << path;
}

// The preference file of a configuration, as JSON.
QJsonObject preferences(const QString &configHome)
{
    QFile file(configHome + u"/tallowin/tallowin.json"_s);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class KeyringTest : public QObject {
    Q_OBJECT

    QTemporaryDir _scratch;
    std::unique_ptr<PrivateBus> _bus;
    HubProcess _hub;
    QByteArray _desktopBus;

    // A paired configuration whose token and senders live in the keyring (which is stopped again
    // afterwards). Returns the device id.
    QString pairIntoKeyring(const QString &configHome, Keyring &keyring)
    {
        if (!keyring.start(true))
            return {};
        QString failure;
        const QString device = pairWithTool(_hub, configHome, u"Keyring"_s, &failure);
        if (device.isEmpty())
            qWarning().noquote() << failure;
        keyring.stop();
        return device;
    }

    bool ringsAndReceipts(const QString &device, const QString &title)
    {
        const QString id = _hub.ring(device, {{u"title"_s, title}}).value(u"id"_s).toString();
        return !_hub.waitForReceipt(device, id, u"rang"_s, 15'000).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop of tests/e2e/desktop-session.sh");
        for (const QString &tool : {u"gnome-keyring-daemon"_s, u"dbus-daemon"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs gnome-keyring and dbus (scripts/install-deps.sh)");
        QVERIFY(_scratch.isValid());
        _bus = std::make_unique<PrivateBus>(_scratch.path());
        QVERIFY(_bus->start());
        // The programs started from here (tallowin-pair, tallowin) use the private bus.
        _desktopBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus->address.toUtf8());
        QVERIFY2(_hub.start(), qPrintable(_hub.failure()));
    }

    void cleanupTestCase()
    {
        _hub.stop();
        if (_bus) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", _desktopBus);
            _bus.reset();
        }
    }

    // Pairing with a keyring puts the token into it, not into the file.
    void pairingStoresTheTokenInTheKeyring()
    {
        QTemporaryDir config;
        Keyring keyring(*_bus, config.filePath(u"home"_s));
        QVERIFY(!pairIntoKeyring(config.path(), keyring).isEmpty());
        const QJsonObject stored = preferences(config.path());
        QVERIFY2(!stored.contains(u"device_token"_s), QJsonDocument(stored).toJson().constData());
        QCOMPARE(stored.value(u"secrets"_s).toObject().value(u"in"_s).toString(), u"keyring"_s);
    }

    // A hidden start whose keyring has not come up yet is not invisible: its tray icon is there
    // from the start and its tooltip says what it waits for, until the keyring answers.
    void theTraySaysWhatAHiddenStartWaitsFor()
    {
        QTemporaryDir config;
        Keyring keyring(*_bus, config.filePath(u"home"_s));
        const QString device = pairIntoKeyring(config.path(), keyring);
        QVERIFY(!device.isEmpty());
        FakeStatusNotifierWatcher tray(
            QDBusConnection::connectToBus(_bus->address, u"tallowin-keyring-tray"_s));
        const auto trayGone = qScopeGuard([&tray] {
            tray.stop();
            QDBusConnection::disconnectFromBus(u"tallowin-keyring-tray"_s);
        });
        QVERIFY(tray.start());

        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"waiting for the system keyring: "_s), 15'000);
        QTRY_VERIFY_WITH_TIMEOUT(!tray.items().isEmpty(), 5'000);
        const QString item = tray.items().first();
        QTRY_COMPARE_WITH_TIMEOUT(tray.toolTipTitle(item),
                                  u"Tallowin \u2014 Waiting for the system keyring\u2026"_s, 5'000);

        QVERIFY(keyring.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(tray.toolTipTitle(item), u"Tallowin \u2014 live"_s, 10'000);
    }

    // Right after login the keyring may come up after the program: it waits, and links and rings
    // once the keyring is there.
    void keyringAppearsAfterStart()
    {
        QTemporaryDir config;
        Keyring keyring(*_bus, config.filePath(u"home"_s));
        const QString device = pairIntoKeyring(config.path(), keyring);
        QVERIFY(!device.isEmpty());

        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"waiting for the system keyring: "_s), 15'000);
        const int delayS = qEnvironmentVariableIsSet("TALLOWIN_KEYRING_DELAY_S")
                               ? qEnvironmentVariableIntValue("TALLOWIN_KEYRING_DELAY_S")
                               : 5;
        QTest::qWait(delayS * 1000);
        QVERIFY(program.isRunning());
        QVERIFY(!_hub.isConnected(device));

        QElapsedTimer sinceKeyring;
        sinceKeyring.start();
        QVERIFY(keyring.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 30'000);
        qInfo().noquote() << "keyring up after" << delayS << "s; linked" << sinceKeyring.elapsed()
                          << "ms later";
        QVERIFY(ringsAndReceipts(device, u"After the keyring"_s));
        qInfo().noquote() << "rang" << sinceKeyring.elapsed() << "ms after the keyring came up";
        QVERIFY(program.hasLogged(u"the system keyring answered"_s));
        QVERIFY(!program.hasLogged(u"is missing from the system keyring"_s));
    }

    void lockedKeyring_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("unlocked by the user") << false;
        // The daemon replaced by one started with the password: the program reconnects to it.
        QTest::newRow("restarted unlocked") << true;
    }

    // A locked keyring is not an empty one: the program waits and never reads as unpaired.
    void lockedKeyring()
    {
        QFETCH(bool, restart);
        QTemporaryDir config;
        Keyring keyring(*_bus, config.filePath(u"home"_s));
        const QString device = pairIntoKeyring(config.path(), keyring);
        QVERIFY(!device.isEmpty());

        // Up but locked (started without the password), as before the user unlocks it.
        QVERIFY(keyring.start(false));
        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(program.hasLogged(u"waiting for the system keyring: "_s), 15'000);
        QTest::qWait(5'000);
        screenshot(u"keyring-locked.png"_s);
        QVERIFY(!_hub.isConnected(device));
        QVERIFY(!program.hasLogged(u"is missing from the system keyring"_s));
        const QJsonObject stored = preferences(config.path());
        QCOMPARE(stored.value(u"secrets"_s).toObject().value(u"in"_s).toString(), u"keyring"_s);

        // Unlocked: the program links and rings.
        if (restart) {
            keyring.stop();
            QVERIFY(keyring.start(true));
        } else {
            QVERIFY(keyring.unlock());
        }
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 30'000);
        QVERIFY(program.hasLogged(u"the system keyring answered"_s));
        QVERIFY(ringsAndReceipts(device, u"After unlocking"_s));
        QVERIFY(!program.hasLogged(u"is missing from the system keyring"_s));
    }

    // The token is read once at start: a keyring locked or gone later costs no ring.
    void keyringLockedOrGoneMidRun()
    {
        QTemporaryDir config;
        Keyring keyring(*_bus, config.filePath(u"home"_s));
        const QString device = pairIntoKeyring(config.path(), keyring);
        QVERIFY(!device.isEmpty());

        QVERIFY(keyring.start(true));
        Program program(config.path());
        QVERIFY(program.start());
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 15'000);

        QVERIFY(keyring.lock());
        QVERIFY(ringsAndReceipts(device, u"Keyring locked"_s));
        keyring.stop();
        QVERIFY(ringsAndReceipts(device, u"Keyring gone"_s));
        // A dropped link comes back with the token it holds.
        _hub.dropConnections(device);
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 30'000);
        QVERIFY(ringsAndReceipts(device, u"Keyring still gone"_s));
        QVERIFY(program.isRunning());
        QVERIFY(!program.hasLogged(u"waiting for the system keyring"_s));
    }
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
