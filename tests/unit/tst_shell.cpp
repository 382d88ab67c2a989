/*
 * Drives the shell from outside and checks what it does to its surroundings: the messages it sends
 * the alarm runtime, the calls it makes on its window, the tray's texts and the screens it builds.
 * A test normally builds a Rig, which puts a real shell on a temporary store and fakes for the
 * rest, then feeds it rings, status messages or tray events. Time comes from a fake clock, so
 * alarm durations are stepped exactly instead of waited for. Work is queued, so an action is
 * followed by settle(), or by a QTRY macro where layout or painting has to happen first. Tests
 * that need keyboard focus also host the shell in a real, active window.
 */
#include "await_task.h"
#include "fake_alarm_runtime.h"
#include "fake_clock.h"
#include "fake_tray_service.h"
#include "fake_window.h"
#include "find_widget.h"
#include "log_capture.h"
#include "probes.h"
#include "store_fixture.h"

#include "desktop/desktop_tray.h"
#include "desktop/desktop_window.h"
#include "fake_audio_player.h"
#include "platform/audio_player.h"
#include "platform/method_channel.h"
#include "shell/obrin_app.h"
#include "shell/obrin_shell.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/home/home_account_card.h"
#include "ui/home/home_screen.h"
#include "ui/home/sender_sheet.h"
#include "ui/home/senders_card.h"
#include "ui/home/unpair_dialog.h"
#include "ui/pair/pair_screen.h"
#include "ui/widgets/message_bar.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// The slug doubles as the name, and the version is 1 to agree with the "chime_version" that
// Rig::ring() sends.
QJsonObject chime(const QString &slug, const QJsonObject &spec)
{
    return {{u"slug"_s, slug}, {u"name"_s, slug}, {u"version"_s, 1}, {u"spec"_s, spec}};
}

// Everything the shell talks to, faked, around a shell on a store of its own.
struct Rig {
    // Member order matters here, because destruction runs backwards: the clock is declared first
    // and so outlives the store, the tray and the shell.
    test::FakeClock clock;
    test::StoreFixture storeFixture;
    Store store = storeFixture.store();
    // A plain pointer kept for inspection. The unique_ptr handed to `tray` below owns the object,
    // so it must not be deleted here, and `traySide` has to be declared before `tray`, whose
    // initializer reads it.
    test::FakeTrayService *traySide = new test::FakeTrayService;
    // Exit codes the tray asks for. The callback records them here instead of ending the test
    // program, so a test can check both that a quit happened and that it happened once.
    QList<int> exits;
    DesktopTray tray{std::unique_ptr<TrayService>(traySide), [this](int s) { exits << s; }};
    test::FakeWindow window;
    // Owned by the shell once setRuntime() has taken it in the constructor; this pointer is for
    // steering and inspecting the fake and must not be used after the shell is reset.
    test::FakeAlarmRuntime *runtime = new test::FakeAlarmRuntime;
    std::unique_ptr<ObrinShell> shell;

    // `paired` stores a pairing before the shell exists, `failStart` makes the runtime refuse to
    // start, `noTray` makes the tray service unavailable, and `shown` false leaves the shell
    // hidden as if started in the tray.
    explicit Rig(bool paired, bool failStart = false, bool noTray = false, bool shown = true)
    {
        // The failure switches are set before anything starts, since start() at the end of this
        // constructor already runs into them. The tray instance, the pairing and the chimes are
        // likewise in place before the shell is created.
        runtime->failStart = failStart;
        traySide->unavailable = noTray;
        DesktopTray::setInstance(&tray);
        if (paired)
            test::await(store.savePairing(u"dev-1"_s, u"Desk"_s, u"token-1"_s));
        const QJsonObject steady{{u"mode"_s, u"steady"_s}, {u"durationMs"_s, 4000}};
        // Three chimes cover the ways a ring can end: "ack" stays until acknowledged, "brief" goes
        // by itself after its 4000 ms visual, and "quiet" has no visual and so shows no card.
        test::await(store.saveChimes(QJsonArray{
            chime(u"ack"_s,
                  {{u"visual"_s, steady}, {u"notify"_s, QJsonObject{{u"requireAck"_s, true}}}}),
            chime(u"brief"_s, {{u"visual"_s, steady}}),
            chime(u"quiet"_s, {{u"visual"_s, QJsonObject{{u"mode"_s, u"none"_s}}}}),
        }));
        shell = std::make_unique<ObrinShell>(store, ThemeMode::system, nullptr);
        shell->setRuntime(std::unique_ptr<AlarmRuntime>(runtime));
        shell->resize(900, 700);
        if (shown)
            shell->show();
        shell->start();
        settle();
    }
    ~Rig()
    {
        // The shell goes first, while the tray instance is still set. The instance is cleared next
        // because `tray` is a member of this Rig and is destroyed right after this body, which
        // would leave the global pointer dangling.
        shell.reset();
        DesktopTray::setInstance(nullptr);
    }

    // Lets queued deliveries and channel replies happen.
    void settle()
    {
        // Advancing by 0 keeps settling from using up fake time, so the durations a test adds up
        // stay exact.
        clock.advance(0);
        // Several rounds, because handling one queued event can post another, such as a reply that
        // triggers the next message.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Tests run outside a running event loop, where processEvents() does not carry out
        // deleteLater(). Without this line, screens and dialogs already given up could still be
        // found by findChild() or counted as present.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Delivers a complete, valid ring stamped with the fake clock's current time and settles.
    // Entries in `extra` replace defaults of the same key, since QVariantMap::insert() overwrites:
    // {"ttl": 5} turns the 300 into 5 and leaves the rest alone.
    void ring(const QString &id, const QString &chimeSlug, QVariantMap extra = {})
    {
        QVariantMap m{{u"t"_s, u"ring"_s},
                      {u"id"_s, id},
                      {u"chime"_s, chimeSlug},
                      {u"chime_version"_s, 1},
                      {u"title"_s, u"Water leak"_s},
                      {u"at"_s, clock.nowMs()},
                      {u"ttl"_s, 300},
                      {u"source"_s, u"trigger"_s},
                      {u"seq"_s, 1},
                      {u"replay"_s, false},
                      {u"app_was_open"_s, true}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            m.insert(it.key(), it.value());
        runtime->deliver(m);
        settle();
    }
    QList<QVariantMap> stops() const { return runtime->ofKind(u"stop"_s); }
};

// The whole message expected when an alarm ends. Maps are compared entry by entry, so an extra or
// missing key fails a test as surely as a wrong `byUser`, which is true for an acknowledgement and
// false when the alarm ran out by itself.
QVariantMap stop(const QString &id, bool byUser)
{
    return {{u"t"_s, u"stop"_s}, {u"byUser"_s, byUser}, {u"id"_s, id}};
}

} // namespace

// QTest calls each private slot as a test, and a slot named like another with "_data" added
// supplies its rows. State shared through static setters, such as the tray instance and the audio
// player factory, has to be put back before the next slot runs.
class TestShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Started hidden (in the tray), the shell builds its screens only when something shows: the
    // card with an alarm, the home screen with the window.
    void hiddenShellBuildsItsScreensWhenShown()
    {
        Rig rig(true, false, false, false);
        QVERIFY(!rig.shell->homeScreen());
        rig.ring(u"r1"_s, u"brief"_s);
        QCOMPARE(rig.shell->activeAlarm()->event().id(), u"r1"_s);
        QCOMPARE(rig.shell->overlay()->alarm()->event().id(), u"r1"_s);
        // 4400 ms takes the clock past the 4000 ms visual of "brief", with room for the card to
        // go.
        rig.clock.advance(4'400);
        rig.settle();
        QVERIFY(!rig.shell->activeAlarm());
        QVERIFY(!rig.shell->homeScreen());

        // A card that brings the window up, acknowledged there: the window goes away again
        // without a home screen built behind the card on its way out.
        rig.ring(u"r2"_s, u"ack"_s);
        rig.shell->show();
        rig.settle();
        QVERIFY(rig.window.visible);
        QTest::mouseClick(test::named<QPushButton>(*rig.shell->overlay(), u"Acknowledge"_s),
                          Qt::LeftButton);
        rig.settle();
        QVERIFY(!rig.window.visible);
        QVERIFY(!rig.shell->homeScreen());
        // show() does nothing on a widget that is already visible, so the shell is hidden first to
        // make the next show() a real change, the one that must build the home screen.
        rig.shell->hide();

        rig.shell->show();
        rig.settle();
        QVERIFY(rig.shell->homeScreen());
        QVERIFY(rig.shell->homeScreen()->isVisible());
        // The home screen is built long after the shell started, so it has to be given the current
        // link status at creation and not wait for the next change.
        QCOMPARE(rig.shell->homeScreen()->status().state(), rig.shell->status().state());
    }

    void unpairedShowsThePairScreenAndStaysQuiet()
    {
        Rig rig(false);
        QVERIFY(rig.shell->pairScreen());
        QVERIFY(!rig.shell->homeScreen());
        QCOMPARE(rig.runtime->starts, 0);
        QVERIFY(rig.tray.isStarted());
        // The shell listens to the runtime even while unpaired, although the service was not
        // started.
        QCOMPARE(rig.runtime->listeners(), 1);
        // Back in the foreground while unpaired: nothing is sent.
        rig.shell->onLifecycle(Qt::ApplicationInactive);
        rig.shell->onLifecycle(Qt::ApplicationActive);
        // Both lists are checked because the fake keeps apart what was sent and what was dropped
        // while the service was not running; together they show that nothing was attempted at all.
        QVERIFY(rig.runtime->sent.isEmpty());
        QVERIFY(rig.runtime->dropped.isEmpty());
    }

    void pairedGoesLive()
    {
        Rig rig(true);
        QVERIFY(rig.shell->homeScreen());
        QVERIFY(!rig.shell->pairScreen());
        QCOMPARE(rig.runtime->starts, 1);
        // "active" went before the service ran, so it was dropped.
        QCOMPARE(rig.runtime->dropped.size(), 1);
        QCOMPARE(rig.runtime->dropped.first().value(u"t"_s), QVariant(u"active"_s));
        QTRY_COMPARE(rig.runtime->kinds(), (QStringList{u"status"_s, u"settings"_s}));
        QVERIFY(rig.store.serviceGeneration());

        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}, {u"cursor"_s, 7}});
        QVERIFY(rig.shell->status().isLive());
        QCOMPARE(rig.shell->homeScreen()->status().cursor(), 7);
        QCOMPARE(rig.traySide->tooltips.last(), u"Tallowin \u2014 live"_s);

        // Forgets the messages from starting up, so that the comparison below sees just those
        // caused by returning to the foreground, in their exact order.
        rig.runtime->sent.clear();
        rig.shell->onLifecycle(Qt::ApplicationInactive);
        rig.shell->onLifecycle(Qt::ApplicationActive);
        QCOMPARE(rig.runtime->kinds(), (QStringList{u"status"_s, u"resync"_s, u"active"_s}));
    }

    void aServiceThatCannotStart()
    {
        // Created before the Rig, because the line it has to catch is logged while the Rig's
        // constructor starts the shell.
        test::LogCapture log;
        Rig rig(true, true);
        QVERIFY(log.contains(u"alarm runtime unavailable: service would not start"_s));
        QVERIFY(rig.shell->homeScreen());
        // The generation is recorded for a service that really started, as the paired test above
        // shows; a failed start must leave none behind.
        QVERIFY(!rig.store.serviceGeneration());
    }

    void anAcknowledgedAlarmRaisesFitsAndPutsTheWindowAway()
    {
        test::LogCapture log;
        Rig rig(true);
        rig.ring(u"a1"_s, u"ack"_s);
        QVERIFY(rig.shell->activeAlarm());
        QVERIFY(rig.shell->overlay()->isVisible());
        QVERIFY(!rig.shell->hasAutoDismissTimer());
        QVERIFY(rig.shell->windowRaised());
        QVERIFY(log.contains(u"show a1: app_was_open=true ownsScreen=false requireAck=true"_s));

        // Once the card is measured, the window is fitted to it, once.
        QTRY_COMPARE(rig.window.fits.size(), 1);
        const QSize card = rig.shell->overlay()->card()->size();
        QCOMPARE(rig.window.fits.first(), ObrinShell::windowSizeFor(card));
        QCOMPARE(log.startingWith(u"window fit: card "_s).size(), 1);

        // A full minute, many times the 4000 ms visual, shows that a chime requiring an
        // acknowledgement does not end by itself.
        rig.clock.advance(60'000);
        QVERIFY(rig.stops().isEmpty());
        QTest::mouseClick(test::named<QPushButton>(*rig.shell->overlay(), u"Acknowledge"_s),
                          Qt::LeftButton);
        rig.settle();
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"a1"_s, true)});
        QVERIFY(!rig.shell->activeAlarm());
        QVERIFY(!rig.shell->overlay()->isVisible());
        QVERIFY(!rig.window.visible);
        // The fake window was not visible before the ring, so the alarm raised it and has to put
        // it away again. The exact list also shows that it was presented and fitted one time each.
        QCOMPARE(rig.window.calls, (QStringList{u"present"_s, u"fit"_s, u"hide"_s}));
        QVERIFY(log.contains(u"dismiss: ownsScreen=false"_s));
    }

    void aSelfDismissingAlarmEndsAfterItsVisual()
    {
        Rig rig(true);
        // Marks the window as already open before the ring, which is what separates this case from
        // the previous one: an alarm must not hide a window it did not raise.
        rig.window.visible = true;
        rig.ring(u"b1"_s, u"brief"_s);
        QVERIFY(rig.shell->hasAutoDismissTimer());
        // One millisecond short of the 4000 ms visual nothing may have ended. The next step brings
        // the total to 3999 + 401 = 4400 ms, by which time the stop has gone out.
        rig.clock.advance(3999);
        QVERIFY(rig.stops().isEmpty());
        rig.clock.advance(401);
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"b1"_s, false)});
        QVERIFY(!rig.shell->activeAlarm());
        // The window was already there: neither fitted nor put away.
        QCOMPARE(rig.window.calls, QStringList{u"present"_s});
        QVERIFY(rig.window.visible);
    }

    void aRingWithoutAVisualLeavesTheScreenAlone()
    {
        test::LogCapture log;
        Rig rig(true);
        rig.ring(u"q1"_s, u"quiet"_s);
        QVERIFY(log.contains(u"show q1: no visual, leaving the screen alone"_s));
        QVERIFY(!rig.shell->activeAlarm());
        QVERIFY(!rig.shell->hasAutoDismissTimer());
        QVERIFY(rig.window.calls.isEmpty());
    }

    void ringsThatAreNotShown_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        // An arrival time near the start of the epoch with a short life; ring() would otherwise
        // stamp the current time and 300.
        QTest::newRow("expired") << QVariantMap{{u"at"_s, 1'000}, {u"ttl"_s, 5}};
        QTest::newRow("wrong type") << QVariantMap{{u"seq"_s, u"one"_s}};
        // The invalid QVariant replaces the default id, so the key is still in the map but holds
        // no value.
        QTest::newRow("no id") << QVariantMap{{u"id"_s, QVariant()}};
    }
    void ringsThatAreNotShown()
    {
        QFETCH(QVariantMap, extra);
        Rig rig(true);
        rig.ring(u"x1"_s, u"ack"_s, extra);
        QVERIFY(!rig.shell->activeAlarm());
        // No window call at all: the ring is turned down before the window is presented, not shown
        // and then withdrawn.
        QVERIFY(rig.window.calls.isEmpty());
    }

    void answeredElsewhere()
    {
        Rig rig(true);
        rig.ring(u"a1"_s, u"ack"_s);
        // An answer for another id must leave this card up; the matching one below takes it down.
        rig.runtime->deliver({{u"t"_s, u"answered"_s}, {u"id"_s, u"other"_s}});
        rig.settle();
        QVERIFY(rig.shell->activeAlarm());
        rig.runtime->deliver({{u"t"_s, u"answered"_s}, {u"id"_s, u"a1"_s}});
        rig.settle();
        QVERIFY(!rig.shell->activeAlarm());
        // The runtime itself reported the answer, so the shell closes the card without sending a
        // stop back.
        QVERIFY(rig.stops().isEmpty());
        QVERIFY(!rig.window.visible);
    }

    void aNewRingReplacesTheCard()
    {
        Rig rig(true);
        rig.ring(u"b1"_s, u"brief"_s);
        QTRY_COMPARE(rig.window.fits.size(), 1);
        rig.clock.advance(3000);
        rig.ring(u"b2"_s, u"brief"_s);
        QCOMPARE(rig.shell->activeAlarm()->event().id(), u"b2"_s);
        // Its own full time, from its arrival; the window is still the one raised earlier.
        rig.clock.advance(3000);
        // 6000 ms have now passed since b1 arrived, more than its visual lasts, yet no stop was
        // sent: b1's timer went with its card. b2 is 3000 ms old here, and the 1400 ms below bring
        // it to 4400.
        QVERIFY(rig.stops().isEmpty());
        QVERIFY(rig.shell->windowRaised());
        rig.clock.advance(1400);
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"b2"_s, false)});
        rig.settle();
        QVERIFY(!rig.window.visible);
    }

    // A ring while the user fills in a sender sheet: the card is the top layer of the window and
    // holds the keyboard, so Return reaches the card the user sees, not the sheet under it; when
    // the card goes, the sheet is there as it was, with what was typed and where.
    void theCardComesAboveAnOpenSheetAndLeavesItAsItWas()
    {
        test::LogCapture log;
        // Must be declared before the Rig. The layout below makes the shell a child of this
        // window, while the Rig's unique_ptr still owns it. Locals are destroyed in reverse order,
        // so the Rig deletes the shell first and the shell leaves the window's children; the other
        // way round it would be deleted twice.
        QWidget window; // hosts the shell as the program's window does
        Rig rig(true);
        rig.window.visible = true;
        (new QStackedLayout(&window))->addWidget(rig.shell.get());
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        // The checks on QApplication::focusWidget() below mean something only while one of the
        // program's windows is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        rig.settle();
        test::named<QPushButton>(*rig.shell->homeScreen(), u"Add a sender"_s)->click();
        rig.settle();
        // A QPointer turns null if the sheet is deleted, so the check after the card has gone can
        // tell a destroyed sheet from a hidden one without touching freed memory.
        QPointer<SenderSheet> sheet = window.findChild<SenderSheet *>();
        QVERIFY(sheet);
        QTest::keyClicks(test::named<QLineEdit>(*sheet, u"Name"_s), u"Dad"_s);
        test::named<QLineEdit>(*sheet, u"Their trigger URL"_s)->setFocus();
        QTest::keyClicks(test::named<QLineEdit>(*sheet, u"Their trigger URL"_s),
                         u"https://hub.example/t/k3v9"_s);
        QCOMPARE(QApplication::focusWidget(),
                 test::named<QLineEdit>(*sheet, u"Their trigger URL"_s));

        rig.ring(u"a1"_s, u"ack"_s);
        AlarmOverlay *card = rig.shell->overlay();
        QVERIFY(card->isVisible());
        // childAt() gives the innermost visible child, which may be a label or button inside the
        // card, so both the card and its descendants count. A null result fails the check.
        QWidget *atCentre = window.childAt(window.rect().center());
        QVERIFY(atCentre == card || card->isAncestorOf(atCentre));
        QCOMPARE(QApplication::focusWidget(), test::named<QPushButton>(*card, u"Acknowledge"_s));

        // The card has to be on screen before time moves on: the clock then advances by the whole
        // KeyGuardMs, so the Return that follows is not taken for a key pressed before the card
        // could be seen.
        QTRY_VERIFY(log.contains(u"card painted a1"_s));
        rig.clock.advance(AlarmOverlay::KeyGuardMs);
        // Sent to the native window and not to a widget, so that Qt's own focus handling picks the
        // receiver. Sending it straight to the card would prove nothing about who holds the
        // keyboard.
        QTest::keyClick(window.windowHandle(), Qt::Key_Return);
        rig.settle();
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"a1"_s, true)});
        QVERIFY(!card->isVisible());
        QVERIFY(rig.store.senders().isEmpty()); // the sheet did not take the Return
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(test::named<QLineEdit>(*sheet, u"Name"_s)->text(), u"Dad"_s);
        QCOMPARE(test::named<QLineEdit>(*sheet, u"Their trigger URL"_s)->text(),
                 u"https://hub.example/t/k3v9"_s);
        QCOMPARE(QApplication::focusWidget(),
                 test::named<QLineEdit>(*sheet, u"Their trigger URL"_s));
        sheet->dismiss();
        rig.settle();
    }

    // A ring while "Unpair this device?" is open: the question goes as if cancelled (the device
    // stays paired) and the card can be answered; then the keyboard is back on "Unpair this
    // device", where a Cancel leaves it, not on the window's first control.
    void aRingCancelsTheUnpairQuestion()
    {
        QWidget window;
        Rig rig(true);
        rig.window.visible = true;
        (new QStackedLayout(&window))->addWidget(rig.shell.get());
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        rig.settle();
        QPushButton *unpair =
            rig.shell->homeScreen()->findChild<HomeAccountCard *>()->unpairButton();
        unpair->setFocus();
        unpair->click();
        // A QPointer again, since closing may also delete the dialog; the check after the ring
        // accepts either a deleted or a hidden one.
        QPointer<UnpairDialog> dialog = rig.shell->homeScreen()->findChild<UnpairDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QApplication::setActiveWindow(dialog);
        QTRY_COMPARE(QApplication::activeWindow(), dialog.data());
        // Attached before the ring, so it catches the dialog closing during it. One emission with
        // Rejected shows that the question went the way of a Cancel and was not accepted.
        QSignalSpy finished(dialog.data(), &QDialog::finished);

        rig.ring(u"a1"_s, u"ack"_s);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY(!dialog || !dialog->isVisible());
        QVERIFY(rig.shell->isPaired());
        QVERIFY(rig.store.isPaired());
        QVERIFY(rig.shell->overlay()->isVisible());
        QApplication::setActiveWindow(&window); // the window manager's move once the dialog went
        QTRY_COMPARE(QApplication::focusWidget(),
                     test::named<QPushButton>(*rig.shell->overlay(), u"Acknowledge"_s));
        // Behind the card the list moved on (the ring joins the history above the account card).
        auto list = rig.shell->homeScreen()->findChild<QScrollArea *>();
        // Scrolls to the top to move the list away from the account card, so that the last check
        // proves the button is brought back into view and did not merely stay there.
        list->verticalScrollBar()->setValue(0);
        QTest::mouseClick(test::named<QPushButton>(*rig.shell->overlay(), u"Acknowledge"_s),
                          Qt::LeftButton);
        rig.settle();
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"a1"_s, true)});
        QCOMPARE(QApplication::focusWidget(), unpair);
        // The button's rectangle in the viewport's coordinates. contains() asks for the whole
        // button, so a partly scrolled-out one fails.
        const QRect shown(unpair->mapTo(list->viewport(), QPoint(0, 0)), unpair->size());
        QVERIFY(list->viewport()->rect().contains(shown));
    }

    void stoppingListeningWhileACardShows()
    {
        Rig rig(true);
        rig.ring(u"a1"_s, u"ack"_s);
        // The "listen" item is a toggle: here it stops the service, and the same event further
        // down starts it again.
        rig.traySide->emitEvent(TrayEvent::menuItem, u"listen"_s);
        rig.settle();
        // Switching off from the tray is the user's doing, so the open alarm is ended with byUser
        // true, just as if it had been acknowledged.
        QCOMPARE(rig.stops(), QList<QVariantMap>{stop(u"a1"_s, true)});
        QCOMPARE(rig.runtime->stops, 1);
        QVERIFY(!rig.shell->isListening());
        QCOMPARE(rig.shell->status().state(), u"stopped"_s);
        QCOMPARE(rig.shell->homeScreen()->status().state(), u"stopped"_s);
        QCOMPARE(rig.traySide->label(u"listen"_s), u"Start receiving alarms"_s);

        // A status that arrives after the stop must not bring the display back to "live" while
        // nothing is receiving.
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
        QCOMPARE(rig.shell->status().state(), u"stopped"_s);

        rig.runtime->sent.clear();
        rig.traySide->emitEvent(TrayEvent::menuItem, u"listen"_s);
        rig.settle();
        QCOMPARE(rig.runtime->starts, 2);
        QCOMPARE(rig.runtime->kinds(), (QStringList{u"status"_s, u"resync"_s, u"active"_s}));
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"connecting"_s}});
        QCOMPARE(rig.shell->status().state(), u"connecting"_s);
    }

    void unpairingWhenTheServiceWillNotStop()
    {
        Rig rig(true);
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
        // Unpairing has to go through even though the runtime refuses to stop: the pairing is
        // removed, the status no longer says "live", and the pair screen replaces the home screen.
        rig.runtime->failStop = true;
        // The probe calls the shell's handler directly, and awaiting it means the store has been
        // updated by the time of the checks.
        test::await(test::ObrinShellProbe::onUnpaired(*rig.shell));
        QVERIFY(!rig.store.isPaired());
        QVERIFY(!rig.shell->isPaired());
        QCOMPARE(rig.shell->status(), LinkStatus::offline());
        rig.settle();
        QVERIFY(rig.shell->pairScreen());
        QVERIFY(!rig.shell->homeScreen());
    }

    void quitFromTheTrayStopsTheService()
    {
        Rig rig(true);
        rig.traySide->emitEvent(TrayEvent::menuItem, u"quit"_s);
        rig.settle();
        QCOMPARE(rig.runtime->stops, 1);
        QVERIFY(rig.traySide->destroyed);
        QCOMPARE(rig.exits, QList<int>{0});
    }

    // Without a tray there must still be a way to quit: Ctrl+Q in the window, and the no-tray
    // notice's "Quit"; both do what the tray's Quit does.
    void quitFromTheWindow_data()
    {
        QTest::addColumn<bool>("noTray");
        QTest::addColumn<bool>("byShortcut");
        // The columns are noTray, then byShortcut. There is no row for the notice with a tray
        // present, because the notice is not shown then.
        QTest::newRow("Ctrl+Q, no tray") << true << true;
        QTest::newRow("Ctrl+Q, with a tray") << false << true;
        QTest::newRow("the notice's Quit") << true << false;
    }
    void quitFromTheWindow()
    {
        QFETCH(bool, noTray);
        QFETCH(bool, byShortcut);
        Rig rig(true, false, noTray);
        QApplication::setActiveWindow(rig.shell.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.shell.get()));
        if (byShortcut) {
            QTest::keyClick(rig.shell->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        } else {
            QPushButton *quit = nullptr;
            // The home screen may hold other message bars, so the right one is found by its text.
            // If none matches, `quit` stays null and the check below fails instead of crashing.
            for (const MessageBar *bar : rig.shell->homeScreen()->findChildren<MessageBar *>()) {
                if (bar->text() == ObrinShell::noTrayNotice)
                    quit = bar->findChild<QPushButton *>(u"messageAction"_s);
            }
            QVERIFY(quit && quit->isVisible());
            QCOMPARE(quit->text(), u"Quit"_s);
            QTest::mouseClick(quit, Qt::LeftButton);
        }
        rig.settle();
        QCOMPARE(rig.runtime->stops, 1);
        QCOMPARE(rig.exits, QList<int>{0});
    }

    void withoutATrayTheHomeScreenSaysSoOnce()
    {
        // Each pass has its own Rig, destroyed before the next begins, so the two never compete
        // for the global tray instance.
        for (const bool noTray : {true, false}) {
            Rig rig(true, false, noTray);
            const auto notices = [&rig] {
                int n = 0;
                for (const MessageBar *bar : rig.shell->homeScreen()->findChildren<MessageBar *>())
                    n += bar->text() == ObrinShell::noTrayNotice;
                return n;
            };
            QCOMPARE(notices(), noTray ? 1 : 0);
            rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
            // A status update must neither add a second notice nor remove the first.
            QCOMPARE(notices(), noTray ? 1 : 0);
        }
    }

    // The tray shows what the service does: the link's state until unpairing stops it, and a
    // service that stays stopped when pairing happens while receiving was switched off.
    void theTrayFollowsTheServiceThroughUnpairing()
    {
        Rig rig(true);
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
        QCOMPARE(rig.traySide->tooltips.last(), u"Tallowin \u2014 live"_s);
        test::await(test::ObrinShellProbe::onUnpaired(*rig.shell));
        QVERIFY(!rig.runtime->running);
        QCOMPARE(rig.traySide->tooltips.last(), u"Tallowin \u2014 offline"_s);
    }

    void pairingWhileStoppedStaysStopped()
    {
        Rig rig(false);
        rig.traySide->emitEvent(TrayEvent::menuItem, u"listen"_s);
        rig.settle();
        QVERIFY(!rig.shell->isListening());
        const QString stopped = u"Tallowin \u2014 stopped. No alarms will arrive."_s;
        QCOMPARE(rig.traySide->tooltips.last(), stopped);

        // The store is written first and the handler called second, the state the shell finds when
        // the pair screen has done its work.
        test::await(rig.store.savePairing(u"dev-1"_s, u"Desk"_s, u"token-1"_s));
        test::await(test::ObrinShellProbe::onPaired(*rig.shell));
        rig.settle();
        // No service behind a screen that says "Stopped": nothing started, nothing rings.
        QCOMPARE(rig.runtime->starts, 0);
        QVERIFY(!rig.runtime->running);
        QVERIFY(rig.shell->homeScreen());
        QCOMPARE(rig.shell->status().state(), u"stopped"_s);
        QCOMPARE(rig.shell->homeScreen()->status().state(), u"stopped"_s);
        QCOMPARE(rig.traySide->tooltips.last(), stopped);

        // Started from the tray, as the home screen says: then it goes live.
        rig.traySide->emitEvent(TrayEvent::menuItem, u"listen"_s);
        rig.settle();
        QCOMPARE(rig.runtime->starts, 1);
        QVERIFY(rig.runtime->running);
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
        QCOMPARE(rig.shell->homeScreen()->status().state(), u"live"_s);
        QCOMPARE(rig.traySide->tooltips.last(), u"Tallowin \u2014 live"_s);
    }

    // A tray that appears after the program takes over from the home screen's no-tray notice.
    void aLateTrayEndsTheNoTrayNotice()
    {
        Rig rig(true, false, true);
        const auto notices = [&rig] {
            int n = 0;
            for (const MessageBar *bar : rig.shell->homeScreen()->findChildren<MessageBar *>())
                n += bar->text() == ObrinShell::noTrayNotice;
            return n;
        };
        QCOMPARE(notices(), 1);
        // Delivered while there is no tray to show it. The tooltip checked below proves that a
        // tray appearing later gets the current state at once.
        rig.runtime->deliver({{u"t"_s, u"status"_s}, {u"state"_s, u"live"_s}});
        rig.traySide->appear();
        rig.settle();
        QVERIFY(rig.tray.isStarted());
        QCOMPARE(rig.traySide->tooltips.last(), u"Tallowin \u2014 live"_s);
        QCOMPARE(notices(), 0);
        // The menu it got drives this shell.
        rig.traySide->emitEvent(TrayEvent::menuItem, u"listen"_s);
        rig.settle();
        QVERIFY(!rig.shell->isListening());
        QCOMPARE(rig.runtime->stops, 1);
    }

    // The program's entry puts the icon in before the store opens, and says in the tray why
    // nothing runs yet: a keyring that has not answered, or a store that failed.
    void theTrayComesBeforeTheStore()
    {
        // appMain() builds the program's own objects, so the fake player has to be installed
        // through the factory beforehand. It is static and is therefore cleared at the end of the
        // test.
        AudioPlayer::setFactory([] { return std::make_shared<test::FakeAudioPlayer>(); });
        test::FakeClock clock;
        test::FakeTrayService *service = new test::FakeTrayService;
        DesktopTray tray(std::unique_ptr<TrayService>(service), [](int) {});
        DesktopTray::setInstance(&tray);
        const QString waitingText = u"Waiting for the system keyring\u2026"_s;
        {
            test::StoreFixture fixture;
            test::await(fixture.store().savePairing(u"dev"_s, u"Desk"_s, u"tok"_s));
            fixture.restart();
            fixture.secrets().available = true;
            fixture.secrets().failing = true;
            // A QCoro task starts running when it is called, up to its first wait. It is kept and
            // not awaited, because it cannot finish until the secrets answer.
            QCoro::Task<void> running = appMain(nullptr);
            QCoreApplication::processEvents();
            QVERIFY(tray.isStarted());
            QCOMPARE(service->tooltips.last(), u"Tallowin \u2014 "_s + waitingText);
            QCOMPARE(service->menu.first().label, waitingText);
            QVERIFY(service->menu.first().disabled);

            fixture.secrets().failing = false;
            // The wait for the keyring runs on the fake clock, so time has to be moved on before
            // the next attempt finds the secrets readable.
            clock.advance(2000);
            QTRY_VERIFY(running.isReady());
            // With the store open the notice is gone, the menu begins with "open" again, and the
            // tooltip is the bare name because no link status is known yet.
            QVERIFY(tray.notice().isEmpty());
            QCOMPARE(service->menu.first().key, u"open"_s);
            QCOMPARE(service->tooltips.last(), u"Tallowin"_s);
        }
        {
            test::StoreFixture fixture;
            // The settings folder cannot be made: a file of that name is in the way.
            QFile blocker(fixture.configHome() + u"/tallowin"_s);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // Awaiting to the end also shows that the entry returns normally when the store fails,
            // leaving the reason in the tray.
            test::await(appMain(nullptr));
            QVERIFY(tray.notice().startsWith(u"Tallowin could not open its settings: "_s));
            QCOMPARE(service->tooltips.last(), tray.notice());
            QCOMPARE(service->menu.first().label, tray.notice());
        }
        DesktopTray::setInstance(nullptr);
        AudioPlayer::setFactory({});
    }

    void windowFitLine()
    {
        // The expected sizes match 48 added to each side and rounded up: 412 + 48 = 460, and 236.5
        // + 48 = 284.5 becomes 285. The last case, 400.01 + 48 = 448.01, becomes 449, so even a
        // hundredth of a pixel is not cut off.
        QCOMPARE(ObrinShell::windowFitLine(QSizeF(412, 236.5)),
                 u"window fit: card 412.0x236.5 -> window 460x285"_s);
        QCOMPARE(ObrinShell::windowSizeFor(QSizeF(412, 236.5)), QSize(460, 285));
        QCOMPARE(ObrinShell::windowSizeFor(QSizeF(400.01, 200)), QSize(449, 248));
    }
};

// QTEST_MAIN provides the QApplication that widgets need. The .moc include has to stay below the
// class, since the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
