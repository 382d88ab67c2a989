// The installed experience on a real X desktop: a window manager, a tray and a notification
// daemon, the real tallowin against tallowin-hub. Run inside tests/e2e/desktop-session.sh.
#include "dunst_control.h"
#include "hub_process.h"
#include "notification_monitor.h"
#include "sink_recorder.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin::test;
using namespace Qt::StringLiterals;

namespace {

// Runs a command to its end; its standard output.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10'000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The program's visible top-level window, or empty.
QString visibleWindow()
{
    const QStringList ids =
        run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Tallowin$"_s})
            .split(u'\n', Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

QRect geometry(const QString &window)
{
    QRect r;
    for (const QString &line :
         run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (key == u"X"_s)
            r.moveLeft(value);
        else if (key == u"Y"_s)
            r.moveTop(value);
        else if (key == u"WIDTH"_s)
            r.setWidth(value);
        else if (key == u"HEIGHT"_s)
            r.setHeight(value);
    }
    return r;
}

QRect screenSize()
{
    const QStringList parts =
        run(u"xdotool"_s, {u"getdisplaygeometry"_s}).split(u' ', Qt::SkipEmptyParts);
    return parts.size() == 2 ? QRect(0, 0, parts[0].toInt(), parts[1].toInt()) : QRect();
}

// Clicks the alarm card's Acknowledge button in the program's window (fitted to the card: the
// button sits centred, 74 px above the window's bottom edge).
void clickAcknowledge()
{
    const QRect window = geometry(visibleWindow());
    run(u"xdotool"_s, {u"mousemove"_s, QString::number(window.center().x()),
                       QString::number(window.bottom() - 74), u"click"_s, u"1"_s});
}

void screenshot(const QString &name)
{
    const QString path = QDir(QStringLiteral(TALLOWIN_E2E_SHOTS)).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    run(u"/usr/bin/import"_s, {u"-window"_s, u"root"_s, path});
    qInfo().noquote() << "screenshot:" << path;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    HubProcess _hub;
    QProcess _windowManager;
    QProcess _trayHost;
    NotificationMonitor _notifications;
    SinkRecorder _sink;

    std::optional<NotificationMonitor::Posted> _notice(const QString &summary)
    {
        return _notifications.waitForPosted(
            [&](const NotificationMonitor::Posted &p) { return p.summary == summary; }, 5'000);
    }
    bool _withdrawn(quint32 serverId)
    {
        return QTest::qWaitFor([&] { return _notifications.closeCalls().contains(serverId); },
                               5'000);
    }
    static qint64 _nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }
    // Whether the sink carried sound within the window (waits until it does, or the window has
    // passed).
    bool _loudWithin(qint64 fromUs, qint64 windowUs)
    {
        return QTest::qWaitFor([&] { return _sink.firstLoudAfter(fromUs, windowUs).has_value(); },
                               int(windowUs / 1000) + 3'000);
    }
    // Whether the sink stayed silent for the window (waits until it is recorded).
    bool _silentFor(qint64 fromUs, qint64 windowUs)
    {
        (void)QTest::qWaitFor([&] { return _sink.recordedUntilUs() > fromUs + windowUs; },
                              int(windowUs / 1000) + 3'000);
        return _sink.recordedUntilUs() > fromUs + windowUs &&
               _sink.peakBetween(fromUs, fromUs + windowUs) < 200;
    }
    QStringList _outcomes(const QString &device, const QString &id)
    {
        QStringList outcomes;
        for (const QJsonObject &receipt : _hub.receipts(device, id))
            outcomes << receipt.value(u"outcome"_s).toString();
        return outcomes;
    }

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
        _trayHost.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                                      u"--widthtype"_s, u"pixel"_s, u"--width"_s, u"48"_s,
                                      u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"24"_s});
        QVERIFY(_trayHost.waitForStarted());
        QTest::qWait(800);
        QVERIFY(_notifications.start());
        QVERIFY2(_sink.start(qEnvironmentVariable("TALLOWIN_NULL_SINK")),
                 "no samples from the null sink's monitor");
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
                                                    {u"title"_s, u"Door: {{title}}"_s}}}}}});
        // No card: only the notification and the sound.
        _hub.defineChime(
            {{u"slug"_s, u"note"_s},
             {u"name"_s, u"Note"_s},
             {u"version"_s, 1},
             {u"spec"_s,
              QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"tones"_s},
                                                   {u"tones"_s, QJsonArray{QJsonArray{660, 200}}}}},
                          {u"visual"_s, QJsonObject{{u"mode"_s, u"none"_s}}},
                          {u"notify"_s, QJsonObject{{u"requireAck"_s, true},
                                                    {u"title"_s, u"Note: {{title}}"_s}}}}}});
        // Rings until acknowledged, each play longer than the checks for silence.
        _hub.defineChime(
            {{u"slug"_s, u"siren"_s},
             {u"name"_s, u"Siren"_s},
             {u"version"_s, 1},
             {u"spec"_s,
              QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"tones"_s},
                                                   {u"tones"_s, QJsonArray{QJsonArray{520, 3000}}},
                                                   {u"loop"_s, 20},
                                                   {u"gapMs"_s, 100}}},
                          {u"visual"_s, QJsonObject{{u"mode"_s, u"steady"_s}}},
                          {u"notify"_s, QJsonObject{{u"requireAck"_s, true},
                                                    {u"title"_s, u"Siren: {{title}}"_s}}}}}});
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&_trayHost, &_windowManager}) {
            p->terminate();
            p->waitForFinished(3000);
        }
        _sink.stop();
        _notifications.stop();
    }

    // Started from the session's autostart, the window has never been shown when the first card
    // raises it: the card's button must still take the keys.
    void hiddenStartFirstCardByKey()
    {
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"E2E first card"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));
        QProcess app;
        QProcessEnvironment env = programEnvironment(config.path());
        env.remove(u"QT_QPA_PLATFORM"_s);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(app.waitForStarted());
        QString output;
        auto guard = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.terminate();
                if (!app.waitForFinished(10'000)) {
                    app.kill();
                    app.waitForFinished();
                }
            }
            qInfo().noquote() << output + QString::fromUtf8(app.readAll());
        });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        QVERIFY(visibleWindow().isEmpty());

        const QString id =
            _hub.ring(device, {{u"chime"_s, u"door"_s}, {u"title"_s, u"Front door"_s}})
                .value(u"id"_s)
                .toString();
        // The window is up and fitted to the card (the fit is the card's last step), and the card
        // has been painted in it.
        static const QRegularExpression fit(u"window fit: card \\S+ -> window (\\d+)x(\\d+)"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += QString::fromUtf8(app.readAll());
                const auto m = fit.match(output);
                const QString window = visibleWindow();
                return m.hasMatch() && output.contains(u"card painted "_s + id) &&
                       !window.isEmpty() &&
                       geometry(window).size() ==
                           QSize(m.captured(1).toInt(), m.captured(2).toInt());
            },
            10'000));
        screenshot(u"desktop-first-card.png"_s);

        // Keys count once the card has been on screen for 750 ms (a key typed elsewhere as it
        // comes up is not an answer).
        QTest::qWait(800);
        run(u"xdotool"_s,
            {u"windowactivate"_s, u"--sync"_s, visibleWindow(), u"key"_s, u"Return"_s});
        QVERIFY2(!_hub.waitForReceipt(device, id, u"acknowledged"_s, 5'000).isEmpty(),
                 "Return did not acknowledge the first card");
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
    }

    void hiddenRingAcknowledgeQuit()
    {
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"E2E desktop"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));

        QProcess app;
        QProcessEnvironment env = programEnvironment(config.path());
        env.remove(u"QT_QPA_PLATFORM"_s); // on the X server this time
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(app.waitForStarted());
        auto guard = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
            qInfo().noquote() << app.readAll();
        });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        QTest::qWait(500);
        // Started hidden: only the tray icon.
        QVERIFY(visibleWindow().isEmpty());
        screenshot(u"desktop-hidden.png"_s);

        // A second start brings the first one's window forward and steps aside.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(second.waitForFinished(5'000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        const QString windowId = visibleWindow();
        const QRect normal = geometry(windowId);
        // Closing it only puts it away.
        run(u"xdotool"_s,
            {u"windowactivate"_s, u"--sync"_s, visibleWindow(), u"key"_s, u"alt+F4"_s});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QCOMPARE(app.state(), QProcess::Running);

        // Whether the window is put away (unmapped) while the card shows: a card that flickers.
        QProcess structure;
        // Line by line: xev writes to a pipe here.
        structure.start(u"stdbuf"_s,
                        {u"-oL"_s, u"xev"_s, u"-id"_s, windowId, u"-event"_s, u"structure"_s});
        QVERIFY(structure.waitForStarted());
        auto stopStructure = qScopeGuard([&] {
            structure.kill();
            structure.waitForFinished();
        });
        QTest::qWait(200);

        // A ring brings the window forward, shrunk to the card and centred (on the area that the
        // tray's panel leaves, and the title bar is part of the window).
        const QString id =
            _hub.ring(device, {{u"chime"_s, u"door"_s}, {u"title"_s, u"Front door"_s}})
                .value(u"id"_s)
                .toString();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        // The fit settles; and keys count only once the card has been on screen for 750 ms.
        QTest::qWait(1000);
        const QString window = visibleWindow();
        const QRect fitted = geometry(window);
        const QRect screen = screenSize();
        screenshot(u"desktop-ring.png"_s);
        // On a window manager that gives the window the size it asks for, it is mapped once.
        const QString events = QString::fromUtf8(structure.readAllStandardOutput());
        QVERIFY2(events.contains(u"MapNotify"_s), qPrintable(events));
        QCOMPARE(events.count(u"UnmapNotify"_s), 0);
        QVERIFY2(fitted.width() < normal.width() && fitted.height() < normal.height(),
                 qPrintable(u"normal %1x%2, fitted %3x%4"_s.arg(normal.width())
                                .arg(normal.height())
                                .arg(fitted.width())
                                .arg(fitted.height())));
        QVERIFY2(std::abs(fitted.center().x() - screen.center().x()) <= 8 &&
                     std::abs(fitted.center().y() - screen.center().y()) <= 40,
                 qPrintable(u"window at %1,%2 %3x%4"_s.arg(fitted.x())
                                .arg(fitted.y())
                                .arg(fitted.width())
                                .arg(fitted.height())));

        // Acknowledge by key: the window goes away again, at its former size, and the hub hears.
        run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QVERIFY(!_hub.waitForReceipt(device, id, u"acknowledged"_s, 5'000).isEmpty());

        // The notification is a second view of the alarm: its "Acknowledge" does what the key
        // did, once, and withdraws the notification.
        const QString backDoor =
            _hub.ring(device, {{u"chime"_s, u"door"_s}, {u"title"_s, u"Back door"_s}})
                .value(u"id"_s)
                .toString();
        const auto doorNotice = _notice(u"Door: Back door"_s);
        QVERIFY(doorNotice);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        QVERIFY(!_hub.waitForReceipt(device, backDoor, u"rang"_s, 5'000).isEmpty());
        QVERIFY(pickFromNotificationMenu(doorNotice->serverId, u"acknowledge"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QVERIFY(!_hub.waitForReceipt(device, backDoor, u"acknowledged"_s, 5'000).isEmpty());
        QVERIFY(_withdrawn(doorNotice->serverId));
        QCOMPARE(_outcomes(device, backDoor), (QStringList{u"rang"_s, u"acknowledged"_s}));

        // A click on a notification brings the window forward, at the size it had before the
        // cards; an alarm without a card is acknowledged from its notification all the same.
        const QString note = _hub.ring(device, {{u"chime"_s, u"note"_s}, {u"title"_s, u"Milk"_s}})
                                 .value(u"id"_s)
                                 .toString();
        const auto noteNotice = _notice(u"Note: Milk"_s);
        QVERIFY(noteNotice);
        QVERIFY(!_hub.waitForReceipt(device, note, u"rang"_s, 5'000).isEmpty());
        QVERIFY(visibleWindow().isEmpty());
        QVERIFY(pickFromNotificationMenu(noteNotice->serverId, u"default"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 5'000);
        QTRY_COMPARE_WITH_TIMEOUT(geometry(visibleWindow()).size(), normal.size(), 5'000);
        QVERIFY(pickFromNotificationMenu(noteNotice->serverId, u"acknowledge"_s));
        QVERIFY(!_hub.waitForReceipt(device, note, u"acknowledged"_s, 5'000).isEmpty());
        QVERIFY(_withdrawn(noteNotice->serverId));
        // The user brought the window up: it stays.
        QVERIFY(!visibleWindow().isEmpty());
        run(u"xdotool"_s,
            {u"windowactivate"_s, u"--sync"_s, visibleWindow(), u"key"_s, u"alt+F4"_s});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);

        // The tray's menu opens on the secondary button; keys pick its entries.
        const QRect tray = screen.adjusted(screen.width() - 48, 0, 0, 24 - screen.height());
        // The program's windows on screen: its tray icon's and, while it is open, the menu's.
        const auto shownWindows = [] {
            return run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"tallowin"_s})
                .split(u'\n', Qt::SkipEmptyParts)
                .size();
        };
        // Opens the menu and presses the keys; waits until they close it, unless told not to.
        const auto trayMenu = [&](const QStringList &keys, bool closes = true) {
            const qsizetype before = shownWindows();
            // Keys pressed before the menu is up go elsewhere, and a click that comes right
            // after the menu closed may only end its closing: click until the menu is up.
            bool open = false;
            for (int attempt = 0; attempt < 3 && !open; ++attempt) {
                run(u"xdotool"_s, {u"mousemove"_s, QString::number(tray.right() - 11),
                                   QString::number(tray.center().y()), u"click"_s, u"3"_s});
                open = QTest::qWaitFor([&] { return shownWindows() > before; }, 2'500);
            }
            if (!open)
                return false;
            run(u"xdotool"_s, QStringList{u"key"_s} + keys);
            return !closes || QTest::qWaitFor([&] { return shownWindows() <= before; }, 5'000);
        };
        const auto disconnects = [&] {
            QList<int> codes;
            for (const QJsonObject &e : _hub.events())
                if (e.value(u"kind"_s) == u"disconnect"_s && e.value(u"device"_s) == device)
                    codes << e.value(u"code"_s).toInt();
            return codes;
        };

        // Stop receiving alarms, then start again: the link closes cleanly and comes back.
        QVERIFY(trayMenu({u"Down"_s, u"Down"_s, u"Return"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(disconnects(), QList<int>{1000}, 5'000);
        QVERIFY(!_hub.isConnected(device));
        QVERIFY(trayMenu({u"Down"_s, u"Down"_s, u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(_hub.isConnected(device), 10'000);

        // Quit from the tray menu: the link closes cleanly and the program exits with 0.
        QVERIFY(trayMenu({u"Up"_s}, false));
        screenshot(u"desktop-tray-menu.png"_s);
        run(u"xdotool"_s, {u"key"_s, u"Return"_s});
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(disconnects(), (QList<int>{1000, 1000}), 5'000);
    }

    // Rings, the user's press and the hub's "answered" crossing each other on the real program. A
    // press acknowledges the card the user saw, never a ring that is still on its way there; an
    // alert answered elsewhere while its ring waits for a chime sync never rings. The hub holds
    // the sync to make each crossing certain.
    void ringsPressesAndAnswersCrossing()
    {
        QTemporaryDir config;
        QString failure;
        const QString device = pairWithTool(_hub, config.path(), u"E2E crossings"_s, &failure);
        QVERIFY2(!device.isEmpty(), qPrintable(failure));
        QProcess app;
        QProcessEnvironment env = programEnvironment(config.path());
        env.remove(u"QT_QPA_PLATFORM"_s);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(builtProgram(u"src/host/tallowin"_s), {u"--hidden"_s});
        QVERIFY(app.waitForStarted());
        QString output;
        const auto logged = [&](const QString &line) {
            return QTest::qWaitFor(
                [&] {
                    output += QString::fromUtf8(app.readAll());
                    return output.contains(line);
                },
                10'000);
        };
        // The window raised for a card and fitted to it, as the program's last fit said.
        const auto fittedToCard = [&](int fits) {
            static const QRegularExpression fit(u"window fit: card \\S+ -> window (\\d+)x(\\d+)"_s);
            return QTest::qWaitFor(
                [&] {
                    output += QString::fromUtf8(app.readAll());
                    QList<QSize> sizes;
                    for (auto it = fit.globalMatch(output); it.hasNext();) {
                        const auto m = it.next();
                        sizes << QSize(m.captured(1).toInt(), m.captured(2).toInt());
                    }
                    const QString window = visibleWindow();
                    return sizes.size() >= fits && !window.isEmpty() &&
                           geometry(window).size() == sizes.last();
                },
                10'000);
        };
        auto release = [&] {
            _hub.post(u"hold"_s, {{u"enabled"_s, false}});
            _hub.post(u"release"_s);
        };
        auto guard = qScopeGuard([&] {
            release();
            if (app.state() != QProcess::NotRunning) {
                app.terminate();
                if (!app.waitForFinished(10'000)) {
                    app.kill();
                    app.waitForFinished();
                }
            }
            qInfo().noquote() << output + QString::fromUtf8(app.readAll());
        });
        QVERIFY(QTest::qWaitFor([&] { return _hub.isConnected(device); }, 15'000));
        // Rings announcing a newer chime than the device has wait for a sync first.
        const QJsonObject needsSync{{u"chime"_s, u"siren"_s}, {u"chime_version"_s, 99}};
        const auto ring = [&](QJsonObject fields, const QJsonObject &extra) {
            for (auto it = extra.begin(); it != extra.end(); ++it)
                fields.insert(it.key(), it.value());
            return _hub.ring(device, fields).value(u"id"_s).toString();
        };

        // Card A shows.
        const QString a = ring({{u"chime"_s, u"door"_s}}, {{u"title"_s, u"Hall"_s}});
        QVERIFY(!_hub.waitForReceipt(device, a, u"rang"_s, 5'000).isEmpty());
        QVERIFY(fittedToCard(1));

        // Ring B arrives and waits for its chime; meanwhile the user acknowledges card A.
        QVERIFY(_hub.post(u"hold"_s, {{u"enabled"_s, true}}).value(u"ok"_s).toBool());
        const QString b = ring(needsSync, {{u"title"_s, u"Cellar"_s}});
        QVERIFY(logged(u"ring "_s + b + u": appWasOpen="_s));
        clickAcknowledge();
        QVERIFY(!_hub.waitForReceipt(device, a, u"acknowledged"_s, 5'000).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QCOMPARE(_outcomes(device, b), QStringList());

        // B rings when its chime comes, gets its own "rang" and keeps ringing.
        const qint64 releasedUs = _nowUs();
        release();
        QVERIFY(!_hub.waitForReceipt(device, b, u"rang"_s, 10'000).isEmpty());
        const auto sirenNotice = _notice(u"Siren: Cellar"_s);
        QVERIFY(sirenNotice);
        QVERIFY(fittedToCard(2));
        QVERIFY2(_loudWithin(releasedUs, 5'000'000), "the second alarm made no sound");
        QVERIFY2(_loudWithin(_nowUs() + 1'000'000, 1'000'000), "the second alarm went quiet");
        QCOMPARE(_outcomes(device, a), (QStringList{u"rang"_s, u"acknowledged"_s}));
        QCOMPARE(_outcomes(device, b), QStringList{u"rang"_s});
        QVERIFY(!_notifications.closeCalls().contains(sirenNotice->serverId));

        // The user acknowledges B, the card they see now.
        clickAcknowledge();
        QVERIFY(!_hub.waitForReceipt(device, b, u"acknowledged"_s, 5'000).isEmpty());
        const qint64 acknowledgedUs = _nowUs();
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow().isEmpty(), 5'000);
        QVERIFY(_withdrawn(sirenNotice->serverId));
        // Its sound ends (allowing the sink's buffer to drain).
        QVERIFY2(_silentFor(acknowledgedUs + 500'000, 1'000'000), "the alarm still sounds");

        // Ring C waits for its chime; it is answered on another device meanwhile. A late ring
        // of D, which is only recorded ("silent"), comes after the answer on the link: once its
        // receipt is back, the device has heard the answer.
        QVERIFY(_hub.post(u"hold"_s, {{u"enabled"_s, true}}).value(u"ok"_s).toBool());
        const QString c = ring(needsSync, {{u"title"_s, u"Garage"_s}});
        QVERIFY(logged(u"ring "_s + c + u": appWasOpen="_s));
        _hub.answered(device, c);
        const qint64 tenMinutesAgo = QDateTime::currentMSecsSinceEpoch() - 600'000;
        const QString d =
            ring({{u"chime"_s, u"door"_s}}, {{u"at"_s, tenMinutesAgo}, {u"ttl"_s, 60}});
        QVERIFY(!_hub.waitForReceipt(device, d, u"silent"_s, 5'000).isEmpty());
        const qint64 answeredUs = _nowUs();
        release();
        QVERIFY(logged(u"not ringing "_s + c + u": already answered"_s));
        // No sound, no notification, no card, no receipt.
        QVERIFY2(_silentFor(answeredUs, 2'000'000), "the answered alert sounded");
        QVERIFY(_notifications
                    .postedMatching([](const NotificationMonitor::Posted &p) {
                        return p.summary == u"Siren: Garage"_s;
                    })
                    .isEmpty());
        QVERIFY(visibleWindow().isEmpty());
        QCOMPARE(_outcomes(device, c), QStringList());
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
