// What a screen reader user meets, read from the real accessibility bus while the real tallowin
// runs on the X server and is driven by keys alone: pairing, every control of the home screen, the
// sender sheet, the unpair dialog, and an alarm card. Run inside tests/e2e/desktop-session.sh.
#include "accessibility_bus.h"
#include "hub_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

const QString App = u"tallowin"_s;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString visibleWindow()
{
    const QStringList ids =
        run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Tallowin$"_s})
            .split(u'\n', Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

// Brings the program's main window to the front with the keyboard focus.
void activate()
{
    run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, visibleWindow()});
}

// Keys, as typed on the keyboard: to the window that has the focus (a dialog over the main window
// keeps it).
void keys(const QStringList &names)
{
    run(u"xdotool"_s, QStringList{u"key"_s, u"--delay"_s, u"40"_s} + names);
}

void type(const QString &text)
{
    run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"20"_s, text});
}

// The object that has the keyboard focus, as spoken.
QString focused()
{
    for (const AccessibleObject &o : AccessibilityBus::tree(App))
        if (o.has(u"focused"_s))
            return o.spoken();
    return {};
}

void screenshot(const QString &name)
{
    const QString path = QDir(QStringLiteral(TALLOWIN_E2E_SHOTS)).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    run(u"/usr/bin/import"_s, {u"-window"_s, u"root"_s, path});
    qInfo().noquote() << "screenshot:" << path;
}

bool named(const AccessibleObject &o)
{
    return !o.name.trimmed().isEmpty();
}

// Controls and keyboard stops a screen reader could only call by their role.
QStringList nameless(const QList<AccessibleObject> &tree)
{
    QStringList found;
    for (const AccessibleObject &o : tree)
        if ((isControl(o) || o.has(u"focusable"_s)) && !named(o))
            found << o.role;
    return found;
}

// What Tab should reach: every enabled control.
QStringList tabTargets(const QList<AccessibleObject> &tree)
{
    QStringList targets;
    for (const AccessibleObject &o : tree)
        if (isControl(o) && o.has(u"enabled"_s))
            targets << o.spoken();
    return targets;
}

// The part of the tree under the first object spoken so (all of it when `root` is empty).
QList<AccessibleObject> within(const QList<AccessibleObject> &tree, const QString &root)
{
    if (root.isEmpty())
        return tree;
    QList<AccessibleObject> part;
    std::optional<QList<int>> top;
    for (const AccessibleObject &o : tree) {
        if (!top && o.spoken() == root)
            top = o.path;
        if (top && o.path.mid(0, top->size()) == *top)
            part << o;
    }
    return part;
}

QString list(const QStringList &items)
{
    return items.isEmpty() ? u"(none)"_s : items.join(u"; "_s);
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

    HubProcess _hub;
    AccessibilityBus _bus;
    QProcess _windowManager;
    QTemporaryDir _config;
    QProcess _app;

    bool _has(const QString &spoken, int timeoutMs = 10'000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const AccessibleObject &o : AccessibilityBus::tree(App))
                    if (o.spoken() == spoken)
                        return true;
                return false;
            },
            timeoutMs);
    }
    // Presses Tab until the focus is on the control, at most `limit` times.
    bool _tabTo(const QString &spoken, int limit = 80)
    {
        for (int i = 0; i < limit; ++i) {
            _bus.takeEvents();
            keys({u"Tab"_s});
            const auto focus =
                _bus.waitFor([](const AccessibleObject &e) { return e.kind == u"focus"_s; }, 2'000);
            if (focus && focus->spoken() == spoken)
                return true;
        }
        return false;
    }
    // Presses Tab `presses` times; what each press focused.
    QStringList _tabWalk(int presses)
    {
        QStringList reached;
        for (int i = 0; i < presses; ++i) {
            _bus.takeEvents();
            keys({u"Tab"_s});
            const auto focus =
                _bus.waitFor([](const AccessibleObject &e) { return e.kind == u"focus"_s; }, 2'000);
            reached << (focus ? focus->spoken() : u"(nothing)"_s);
        }
        return reached;
    }
    // Every control of what shows (under `root`: a sheet over the screen keeps the keyboard to
    // itself) is named, and Tab reaches each one.
    void _checkNamedAndReachable(const QString &what, const QString &root = {})
    {
        const QList<AccessibleObject> tree = within(AccessibilityBus::tree(App), root);
        QVERIFY2(!tree.isEmpty(), qPrintable(what + u": not on the accessibility bus"_s));
        qInfo().noquote() << what << "controls:" << list(tabTargets(tree));
        QVERIFY2(nameless(tree).isEmpty(),
                 qPrintable(what + u": controls without a name: "_s + list(nameless(tree))));
        const QStringList targets = tabTargets(tree);
        QVERIFY2(!targets.isEmpty(), qPrintable(what + u": no controls"_s));
        const QStringList reached = _tabWalk(int(targets.size()) + 2);
        QStringList missed;
        for (const QString &t : targets)
            if (!reached.contains(t))
                missed << t;
        qInfo().noquote() << what << "reached by Tab:" << list(reached);
        QVERIFY2(missed.isEmpty(), qPrintable(what + u": Tab never reaches "_s + list(missed)));
    }

    static void _stop(QProcess &app)
    {
        if (app.state() == QProcess::NotRunning)
            return;
        app.terminate();
        if (!app.waitForFinished(10'000)) {
            app.kill();
            app.waitForFinished();
        }
        qInfo().noquote() << QString::fromUtf8(app.readAll());
    }

    QString _deviceId()
    {
        QFile file(QDir(_config.path()).filePath(u"tallowin/tallowin.json"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(u"device_id"_s).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("TALLOWIN_DESKTOP"))
            QSKIP("needs the desktop of tests/e2e/desktop-session.sh");
        for (const QString &tool : {u"openbox"_s, u"xdotool"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs openbox and xdotool (scripts/install-deps.sh)");
        if (const QString missing = AccessibilityBus::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY2(_bus.start(), qPrintable(_bus.failure()));
        _windowManager.start(u"openbox"_s, {});
        QVERIFY(_windowManager.waitForStarted());
        // A window mapped while the window manager is still starting may stay unmanaged. The
        // root's note of a window manager may be left from an earlier one: its window must live.
        QVERIFY(QTest::qWaitFor(
            [] {
                const QString check =
                    run(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).section(u' ', -1);
                return check.startsWith(u"0x"_s) &&
                       run(u"xprop"_s, {u"-id"_s, check, u"_NET_WM_NAME"_s}).contains(u"Openbox"_s);
            },
            10'000));
        QVERIFY2(_hub.start(), qPrintable(_hub.failure()));
        _hub.defineChime(
            {{u"slug"_s, u"door"_s},
             {u"name"_s, u"Door"_s},
             {u"version"_s, 1},
             {u"spec"_s,
              QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"tones"_s},
                                                   {u"tones"_s, QJsonArray{QJsonArray{880, 200}}}}},
                          {u"visual"_s, QJsonObject{{u"mode"_s, u"steady"_s}}},
                          {u"notify"_s, QJsonObject{{u"requireAck"_s, true},
                                                    {u"title"_s, u"Door: {{title}}"_s},
                                                    {u"body"_s, u"{{body}}"_s}}}}}});

        QVERIFY(_config.isValid());
        _app.setProcessEnvironment(
            AccessibilityBus::environment(programEnvironment(_config.path())));
        _app.setProcessChannelMode(QProcess::MergedChannels);
        _app.start(builtProgram(u"src/host/tallowin"_s), {});
        QVERIFY(_app.waitForStarted());
        QVERIFY2(_bus.listen(App), qPrintable(_bus.failure()));
        QVERIFY2(_has(u"push button \"Pair this device\""_s), "no pair screen on the bus");
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        activate();
    }

    void cleanupTestCase()
    {
        _stop(_app);
        _windowManager.terminate();
        _windowManager.waitForFinished(3'000);
        _bus.stop();
    }

    void pairByKeyboard()
    {
        _checkNamedAndReachable(u"pair screen"_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(_tabTo(u"text \"Server address\""_s));
        keys({u"ctrl+a"_s});
        type(_hub.baseUrl());
        QVERIFY(_tabTo(u"text \"Name this device\""_s, 1));
        keys({u"ctrl+a"_s});
        type(u"Reader"_s);
        QVERIFY(_tabTo(u"text \"Pairing code\""_s, 1));
        type(_hub.newPairingCode());
        QVERIFY(_tabTo(u"push button \"Pair this device\""_s, 1));
        keys({u"space"_s});
        QVERIFY2(_has(u"push button \"Unpair this device\""_s), "the home screen did not come");
        QTRY_VERIFY_WITH_TIMEOUT(!_deviceId().isEmpty(), 5'000);
    }

    // A sender added with the keyboard alone, so that its row's controls are on the home screen.
    void senderSheetByKeyboard()
    {
        QVERIFY(_tabTo(u"push button \"Add a sender\""_s));
        keys({u"space"_s});
        QVERIFY2(_has(u"text \"Their trigger URL\""_s), "the sender sheet did not open");
        QTest::qWait(300); // its rise
        _checkNamedAndReachable(u"sender sheet"_s, u"filler \"Add a sender\""_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(_tabTo(u"text \"Name\""_s, 12));
        type(u"Dad"_s);
        QVERIFY(_tabTo(u"text \"Their trigger URL\""_s, 1));
        type(u"https://127.0.0.1:9/t/reader"_s);
        keys({u"Return"_s});
        QVERIFY2(_has(u"push button \"Ring Dad\""_s), "the sender was not added");
    }

    // With a sender, and a late alert that waits in the history for its acknowledgement.
    void homeScreenNamedAndReachable()
    {
        const QString device = _deviceId();
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        const QString late =
            _hub.ring(device, {{u"chime"_s, u"door"_s},
                               {u"title"_s, u"Back door"_s},
                               {u"at"_s, QDateTime::currentMSecsSinceEpoch() - 600'000},
                               {u"ttl"_s, 60}})
                .value(u"id"_s)
                .toString();
        QVERIFY(!_hub.waitForReceipt(device, late, u"silent"_s, 5'000).isEmpty());
        // The screen reads the history again within ten seconds.
        QVERIFY2(_has(u"push button \"Acknowledge Back door\""_s, 15'000),
                 "the waiting alert has no Acknowledge");
        _checkNamedAndReachable(u"home screen"_s);
        if (QTest::currentTestFailed())
            return;
        screenshot(u"screen-reader-home.png"_s);
        QVERIFY(_tabTo(u"push button \"Acknowledge Back door\""_s));
        keys({u"space"_s});
        QVERIFY2(!_hub.waitForReceipt(device, late, u"acknowledged"_s, 5'000).isEmpty(),
                 "Space on the row's Acknowledge did not acknowledge it");
    }

    void unpairDialogByKeyboard()
    {
        QVERIFY(_tabTo(u"push button \"Unpair this device\""_s));
        keys({u"space"_s});
        QVERIFY2(_has(u"push button \"Unpair\""_s), "the unpair dialog did not open");
        const auto focus =
            _bus.waitFor([](const AccessibleObject &e) { return e.kind == u"focus"_s; }, 3'000);
        QVERIFY(focus);
        QCOMPARE(focus->spoken(), u"push button \"Cancel\""_s);
        _checkNamedAndReachable(u"unpair dialog"_s, u"dialog \"Unpair this device?\""_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(_tabTo(u"push button \"Cancel\""_s, 3));
        keys({u"Escape"_s});
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                for (const AccessibleObject &o : AccessibilityBus::tree(App))
                    if (o.spoken() == u"push button \"Unpair\""_s)
                        return false;
                return true;
            }(),
            5'000);
        QVERIFY(_has(u"push button \"Unpair this device\""_s));
    }

    // The card is heard as an alert with its title and body, its Acknowledge has the focus, and a
    // key acknowledges it.
    void cardAnnouncedAndAcknowledgedByKey()
    {
        const QString device = _deviceId();
        QVERIFY(!device.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        const auto ring = [&](const QString &title, const QString &body) {
            _bus.takeEvents();
            return _hub
                .ring(device, {{u"chime"_s, u"door"_s}, {u"title"_s, title}, {u"body"_s, body}})
                .value(u"id"_s)
                .toString();
        };
        const auto heard = [&] {
            return _bus.waitFor(
                [](const AccessibleObject &e) {
                    return e.kind == u"showing"_s && e.role == u"alert"_s;
                },
                10'000);
        };
        QVERIFY(!ring(u"Front door"_s, u"Someone is at the door"_s).isEmpty());
        const auto alert = heard();
        QVERIFY2(alert, "no alert was announced");
        // The card's headline and detail.
        QCOMPARE(alert->name, u"Front door"_s);
        QCOMPARE(alert->description, u"Someone is at the door"_s);
        QTRY_COMPARE_WITH_TIMEOUT(focused(), u"push button \"Acknowledge\""_s, 5'000);
        const QStringList missing = nameless(AccessibilityBus::tree(App));
        QVERIFY2(missing.isEmpty(), qPrintable(u"controls without a name: "_s + list(missing)));

        // A ring while the card shows replaces it: heard as a new alert, not a silent change.
        const QString id = ring(u"Garage"_s, u"Left open"_s);
        QVERIFY(!id.isEmpty());
        const auto replaced = heard();
        QVERIFY2(replaced, "the card that replaced the first was not announced");
        QCOMPARE(replaced->name, u"Garage"_s);
        QCOMPARE(replaced->description, u"Left open"_s);
        QTRY_COMPARE_WITH_TIMEOUT(focused(), u"push button \"Acknowledge\""_s, 5'000);
        screenshot(u"screen-reader-card.png"_s);

        // Keys count once the card has been on screen for a moment.
        QTest::qWait(800);
        activate();
        // Tab stays on the card's one control.
        keys({u"Tab"_s, u"shift+Tab"_s, u"Tab"_s});
        QTest::qWait(300);
        QCOMPARE(focused(), u"push button \"Acknowledge\""_s);
        keys({u"Return"_s});
        QVERIFY2(!_hub.waitForReceipt(device, id, u"acknowledged"_s, 5'000).isEmpty(),
                 "Return did not acknowledge the card");
    }

    // Started into the background, the program raises its window for the card: the card is heard
    // as the window comes up.
    void hiddenStartCardIsHeard()
    {
        _stop(_app); // one instance per session
        // Without a tray the window is the only way to the program: it would show at once.
        if (QStandardPaths::findExecutable(u"trayer"_s).isEmpty())
            QSKIP("needs trayer (scripts/install-deps.sh)");
        QProcess trayHost;
        trayHost.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                                     u"--widthtype"_s, u"pixel"_s, u"--width"_s, u"48"_s,
                                     u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"24"_s});
        QVERIFY(trayHost.waitForStarted());
        auto trayGone = qScopeGuard([&] {
            trayHost.terminate();
            trayHost.waitForFinished(3'000);
        });
        QTest::qWait(800);
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"Reader hidden"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));
        QProcess app;
        app.setProcessEnvironment(AccessibilityBus::environment(programEnvironment(config.path())));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(app.waitForStarted());
        auto guard = qScopeGuard([&] { _stop(app); });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        QVERIFY(visibleWindow().isEmpty());
        _bus.takeEvents();
        const QString id = _hub.ring(device, {{u"chime"_s, u"door"_s},
                                              {u"title"_s, u"Cellar"_s},
                                              {u"body"_s, u"Water on the floor"_s}})
                               .value(u"id"_s)
                               .toString();
        const auto alert = _bus.waitFor(
            [](const AccessibleObject &e) {
                return e.kind == u"showing"_s && e.role == u"alert"_s;
            },
            10'000);
        QVERIFY2(alert, "no alert was announced");
        QCOMPARE(alert->name, u"Cellar"_s);
        QCOMPARE(alert->description, u"Water on the floor"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        QTRY_COMPARE_WITH_TIMEOUT(focused(), u"push button \"Acknowledge\""_s, 5'000);
        QTest::qWait(800);
        activate();
        keys({u"Return"_s});
        QVERIFY2(!_hub.waitForReceipt(device, id, u"acknowledged"_s, 5'000).isEmpty(),
                 "Return did not acknowledge the card");
    }
};

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
