/*
 * Drives the home screen's about dialog with key presses and clicks, and checks the diagnostics
 * text it copies. Two tests open a whole screen through Fixture and call settle() between steps,
 * so that queued events are handled before the next check. The third fills a Diagnostics by hand
 * and calls diagnosticsText() directly, with no window. The constants at the top are planted in
 * the store and in the link status, then searched for in the clipboard text.
 */
#include "await_task.h"
#include "fake_alarm_runtime.h"
#include "fake_clock.h"
#include "fake_readiness_sources.h"
#include "find_widget.h"
#include "store_fixture.h"

#include "models/sender.h"
#include "ui/home/about_dialog.h"
#include "ui/home/diagnostics.h"
#include "ui/home/home_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kToken = u"tok-7f3a9c-device-secret"_s;
const QString kTrigger = u"https://127.0.0.1:8787/t/trig-5b1e-secret?key=k-91d2"_s;
const QString kPairingCode = u"PAIR-4242-7319"_s;

// Member order matters: the fakes and the store exist before the screen is made, and the screen,
// declared last, is destroyed before the store and runtime it was given.
struct Fixture {
    test::FakeClock clock;
    test::FakeReadinessSources sources;
    test::StoreFixture storeFixture;
    Store store = storeFixture.store();
    test::FakeAlarmRuntime runtime;
    std::unique_ptr<HomeScreen> screen;

    void open()
    {
        screen = std::make_unique<HomeScreen>(store, runtime);
        screen->resize(600, 900);
        screen->show();
        settle();
    }
    // One pass may queue further events, such as a repaint or a focus change, so up to 20 passes
    // of at most about 5 ms each are made. Work that takes longer needs a QTRY check instead.
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From the app bar by keyboard alone; every control in it named; Escape closes it and the
    // focus goes back where it came from.
    void keyboardOpensWalksAndEscapeCloses()
    {
        Fixture f;
        f.open();
        // Keyboard focus is only reported for the active window, so the focus checks below have to
        // wait for activation.
        f.screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        QToolButton *about = test::named<QToolButton>(*f.screen, u"About Tallowin"_s);
        // Starts on the button just before the about button, so a single Tab also proves their
        // order in the app bar.
        test::named<QToolButton>(*f.screen, u"Re-sync and refresh status"_s)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), about);
        QTest::keyClick(about, Qt::Key_Space);
        f.settle();
        AboutDialog *dialog = f.screen->aboutDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // Focus opens on the copy button, so a keyboard user can press it at once.
        QCOMPARE(QApplication::focusWidget(), dialog->copyButton());

        QList<QWidget *> reached;
        // Eight steps exceed the four expected Tab stops, so the walk wraps round and also reaches
        // controls that come before the starting one. The widget is noted before each Tab, which
        // counts the starting one too.
        for (int i = 0; i < 8; ++i) {
            QWidget *now = QApplication::focusWidget();
            if (!reached.contains(now))
                reached << now;
            QTest::keyClick(now, Qt::Key_Tab);
        }
        QList<QWidget *> focusable;
        // Compares the walk with the dialog's own list of visible Tab stops, so a control that Tab
        // skips, or one without a spoken name, fails here by name or class.
        for (QWidget *w : dialog->findChildren<QWidget *>()) {
            if (w->isVisibleTo(dialog) && (w->focusPolicy() & Qt::TabFocus)) {
                focusable << w;
                QVERIFY2(!test::spokenName(w).isEmpty(), w->metaObject()->className());
                QVERIFY2(reached.contains(w), qPrintable(test::spokenName(w)));
            }
        }
        QCOMPARE(focusable.size(), 4); // the two paths, Copy diagnostics, Close
        QVERIFY(test::named<QLabel>(*dialog, u"Preference file: "_s + f.store.location()));
        QVERIFY(dialog->findChild<QLabel *>()->text() == u"Tallowin"_s);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        f.settle();
        QVERIFY(!f.screen->aboutDialog());
        QCOMPARE(f.screen->focusWidget(), about);
    }

    // Everything the store keeps that would let someone act as this device or its senders is
    // planted, also where a report might pick it up (the server address, the link's error), and
    // none of it reaches the clipboard, while the report still says what it should.
    void copiedDiagnosticsNeverCarryASecret()
    {
        Fixture f;
        // Set to known values before the screen opens, since the report is expected to repeat them
        // as its desktop and session lines.
        qputenv("XDG_CURRENT_DESKTOP", "Testdesk:Other");
        qputenv("XDG_SESSION_TYPE", "x11");
        test::await(f.store.savePairing(u"dev-1"_s, u"Desk"_s, kToken));
        test::await(f.store.saveSenders(
            {Sender(u"s1"_s, u"Door"_s, kTrigger, std::nullopt, std::nullopt, std::nullopt)}));
        test::await(f.store.setBaseUrl(u"http://me:pw-"_s + kPairingCode +
                                       u"@127.0.0.1:8787/?code="_s + kPairingCode));
        f.open();
        // The 12 and the 7 come back in the report as "Events seen: 12" and "retrying in 7s",
        // while the token and the trigger address inside the error text must each turn into
        // [hidden].
        f.screen->setStatus(
            LinkStatus(u"retrying"_s, u"hub refused "_s + kToken + u" for "_s + kTrigger, 12, 7));

        // What the readiness card shows at that moment is in the report.
        f.sources.output->set({SoundOutputFacts::State::muted, 80});
        f.settle();
        QTest::mouseClick(test::named<QToolButton>(*f.screen, u"About Tallowin"_s), Qt::LeftButton);
        f.settle();
        AboutDialog *dialog = f.screen->aboutDialog();
        QVERIFY(dialog);
        // The spy has to be connected before the click, or a signal sent during the click would be
        // missed.
        QSignalSpy copied(dialog, &AboutDialog::copied);
        QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
        // Without a notification server to ask, it may all happen within the click.
        QTRY_COMPARE_WITH_TIMEOUT(copied.size(), 1, 5000);
        const QString text = QGuiApplication::clipboard()->text();
        QCOMPARE(text, copied.first().first().toString());
        QCOMPARE(dialog->note(), u"Diagnostics copied to the clipboard."_s);

        // The trigger's path part and key are also searched for separately, so an address that was
        // only partly masked still fails.
        for (const QString &secret :
             {kToken, kTrigger, u"trig-5b1e-secret"_s, u"k-91d2"_s, kPairingCode})
            QVERIFY2(!text.contains(secret), qPrintable(secret + u" in:\n"_s + text));
        const QStringList lines = text.split(u'\n');
        // These must match whole lines, so anything extra on a line, such as the rest of the
        // server address, fails. The platform line holds only when the test runs on Qt's offscreen
        // plugin.
        for (const QString &line :
             {u"Tallowin "_s + appVersion(), u"Desktop: Testdesk:Other"_s, u"Session type: x11"_s,
              u"Qt platform: offscreen"_s, u"Link: retrying, retrying in 7s"_s,
              u"Last error: hub refused [hidden] for [hidden]"_s, u"Events seen: 12"_s,
              u"Server: http://127.0.0.1:8787"_s, u"Readiness:"_s,
              u"Preference file: "_s + f.store.location()})
            QVERIFY2(lines.contains(line), qPrintable(line + u" not in:\n"_s + text));
        QVERIFY(text.contains(u"\nQt: "_s + QString::fromLatin1(qVersion())));
        // Matched as the start of a row instead of a whole line, because more text follows the
        // first sentence.
        QVERIFY2(text.contains(u"\n  - sound: The computer\u2019s sound is muted. "_s),
                 qPrintable(text));
        QVERIFY(text.contains(u"\nNotification server: "_s));
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_SESSION_TYPE");
    }

    // The rows of whatever stands in the way of a ring, one a line, and the notification server
    // as it answered (or why it could not).
    void reportListsReadinessAndTheNotificationServer()
    {
        Diagnostics d;
        d.appVersion = u"1.2.3"_s;
        d.readiness = {u"Sound: the output is muted"_s, u"Tray: none in this session"_s};
        // The order is name, vendor, version and protocol version, then the capabilities and an
        // empty error; the expected line puts the version before the vendor.
        d.notifications = {
            u"dunst"_s, u"knopwob"_s, u"1.9.0"_s, u"1.2"_s, {u"body"_s, u"actions"_s}, {}};
        QString text = diagnosticsText(d, {});
        QVERIFY2(text.contains(u"\nReadiness:\n  - Sound: the output is muted\n"
                               "  - Tray: none in this session\n"_s),
                 qPrintable(text));
        QVERIFY2(text.contains(u"\nNotification server: dunst 1.9.0 (knopwob, protocol 1.2)\n"
                               "Capabilities: body, actions\n"_s),
                 qPrintable(text));

        // Clears the server's answer first, so that only the error is left to report and the
        // capabilities line has to disappear.
        d.notifications = {};
        d.notifications.error = u"The name is not activatable"_s;
        text = diagnosticsText(d, {});
        QVERIFY2(text.contains(u"\nNotification server: none (The name is not activatable)\n"_s),
                 qPrintable(text));
        QVERIFY(!text.contains(u"Capabilities"_s));
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
