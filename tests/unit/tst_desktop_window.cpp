/*
 * Drives a real MainWindow through the method channel named by DesktopWindow and checks both ends
 * of it. The first tests send raw method names and read the answers together with the window's
 * geometry, visibility, focus and saved frame. Later ones go through DesktopWindow's own
 * functions, with a window, without one, and with handlers that fail. The handler belongs to the
 * channel's name, not to one MethodChannel object, so it is shared state that has to be cleared
 * between tests. The last test needs neither window nor channel: it feeds AlarmWindowFit sequences
 * of steps and records the sizes it asks for.
 */
#include "await_task.h"
#include "log_capture.h"
#include "settle.h"

#include "fake_clock.h"
#include "fake_screen_wake_lock.h"
#include "find_widget.h"

#include "core/clock.h"
#include "desktop/desktop_window.h"
#include "main_window.h"
#include "models/active_alarm.h"
#include "models/ring_event.h"
#include "platform/method_channel.h"
#include "ui/alarm/alarm_overlay.h"
#include "x11_activation.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <QTest>
#include <QVariantMap>
#include <QWindow>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

const QRect kArea(0, 25, 1440, 875);
const QRect kStart(100, 120, 560, 720);

QVariant call(const QString &method, const QVariant &arguments = {})
{
    // The handler runs from the event loop, not inside invokeMethod, so the answer has to be
    // awaited before a test looks at the window. Left out, the arguments are an invalid QVariant,
    // which is how the "none" rows send nothing.
    return test::await(MethodChannel(DesktopWindow::channelName).invokeMethod(method, arguments));
}

// A window on a known visible area, answering the channel.
struct Window {
    MainWindow window;
    // The area and the start geometry are set before the channel is installed, so no call can
    // reach a window that still measures the real screen. The window stays hidden; each test
    // decides how it is first shown.
    Window()
    {
        // The return type is spelled out as an optional because the lambda would otherwise return
        // a plain QRect. A fixed area keeps the expected positions the same on any screen.
        window.setVisibleArea([](const QWidget &) { return std::optional<QRect>(kArea); });
        window.setGeometry(kStart);
        window.installChannel();
    }
};

} // namespace

class TestDesktopWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. Some tests install handlers
    // that capture their locals by reference, and such a handler must not outlive its test.
    void cleanup() { MethodChannel(DesktopWindow::channelName).setHandler({}); }

    void presentAnswersWhetherTheWindowWasShown()
    {
        Window w;
        QCOMPARE(call(u"present"_s), QVariant(false));
        QVERIFY(w.window.isVisible());
        // The answer is the state before the call: the first present found the window hidden, this
        // one finds it on the screen.
        QCOMPARE(call(u"present"_s), QVariant(true));

        // Qt still calls a minimised window visible, so isVisible() alone would make present
        // answer true here. It has to count as not shown, and present has to restore it.
        w.window.showMinimized();
        QVERIFY(w.window.isMinimized());
        QCOMPARE(call(u"present"_s), QVariant(false));
        QVERIFY(!w.window.isMinimized());
        QVERIFY(w.window.isVisible());
    }

    // A notification's click or a second start brings the desktop's activation token: it reaches
    // the platform once the window is on the screen, with the activation request after it. What
    // could not be a token never reaches the environment or a window property.
    void presentUsesTheActivationToken_data()
    {
        // The column holds the whole argument value, not the token, so that one row can send no
        // arguments at all.
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QStringList>("used");
        const auto token = [](const QString &value) {
            return QVariant(QVariantMap{{u"activationToken"_s, value}});
        };
        QTest::newRow("token") << token(u"sway-7f3a_TIME1234"_s)
                               << QStringList{u"sway-7f3a_TIME1234"_s};
        QTest::newRow("none") << QVariant() << QStringList{};
        QTest::newRow("empty") << token(QString()) << QStringList{};
        QTest::newRow("space") << token(u"a b"_s) << QStringList{};
        QTest::newRow("line end") << token(u"a\nb"_s) << QStringList{};
        QTest::newRow("not ASCII") << token(u"t\u00f6ken"_s) << QStringList{};
        QTest::newRow("too long") << token(QString(256, u'x')) << QStringList{};
    }
    void presentUsesTheActivationToken()
    {
        QFETCH(QVariant, arguments);
        QFETCH(QStringList, used);
        Window w;
        QStringList seen;
        // The hook takes the place of handing the token to the platform. A QVERIFY that fails in
        // here leaves only the lambda, before the token is recorded, so the comparison of the
        // lists below fails as well.
        w.window.setTokenUse([&](MainWindow &window, const QString &token) {
            QVERIFY(window.windowHandle() && window.windowHandle()->isExposed());
            seen << token;
        });
        QCOMPARE(call(u"present"_s, arguments), QVariant(false));
        // The window is exposed some time after present has answered, so the token may arrive late
        // and the check retries. For the refused values both lists are empty.
        QTRY_COMPARE(seen, used);
        // Shown already: used at once.
        QCOMPARE(call(u"present"_s, arguments), QVariant(true));
        // Two presents with a good token give it twice, in order; a refused one still leaves the
        // list empty after the second call.
        QCOMPARE(seen, used + used);
    }

    // The user's time in an X11 startup id, which the window manager weighs against the focused
    // window's: only the digits after the last "_TIME" count.
    void startupIdTime_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<quint32>("time");
        QTest::newRow("launcher") << QByteArray("host-1234-5-app_TIME987654") << 987654u;
        QTest::newRow("none") << QByteArray("sway-7f3a") << 0u;
        // The rest after "_TIME" must be a number as a whole: "12ab" gives 0, not 12.
        QTest::newRow("not a number") << QByteArray("x_TIME12ab") << 0u;
        QTest::newRow("last one counts") << QByteArray("a_TIME1_TIME2") << 2u;
        // 4294967296 is 2^32, one more than a quint32 can hold, and reads as no time.
        QTest::newRow("beyond 32 bits") << QByteArray("x_TIME4294967296") << 0u;
    }
    void startupIdTime()
    {
        QFETCH(QByteArray, id);
        QFETCH(quint32, time);
        // The qualifier is needed: inside this class the plain name finds the test slot, which
        // hides the function under test.
        QCOMPARE(tallowin::startupIdTime(id), time);
    }

    // The size asked for is the content's; the window manager's frame (2 px each way on this
    // platform) goes around it, and the whole window stays within the visible area.
    void fitCentresOnTheVisibleArea()
    {
        Window w;
        w.window.show();
        QCOMPARE(call(u"fit"_s, QVariantMap{{u"w"_s, 460}, {u"h"_s, 285}}), QVariant(true));
        // Centred in the area: x is (1440 - 460) / 2 = 490, and y is 25 + (875 - 285) / 2 = 320.
        // The 25 is the area's own top, so centring on the full screen height would miss.
        QCOMPARE(w.window.geometry(), QRect(490, 320, 460, 285));
        QCOMPARE(w.window.savedFrame(), std::optional<QRect>(kStart));
        // A fixed size: what tiling window managers float at its size instead of tiling.
        QCOMPARE(w.window.minimumSize(), QSize(460, 285));
        QCOMPARE(w.window.maximumSize(), QSize(460, 285));

        // A second fit must get past the fixed size left by the first one, or the window could not
        // grow beyond 460 by 285.
        QCOMPARE(call(u"fit"_s, QVariantMap{{u"w"_s, 3000}, {u"h"_s, 2000}}), QVariant(true));
        // This compares the frame, not the content: the request is cut until the frame too ends at
        // the area's edges. The saved frame is still the one from before the first fit, not the
        // 460 by 285 in between.
        QCOMPARE(w.window.frameGeometry(), kArea);
        QCOMPARE(w.window.savedFrame(), std::optional<QRect>(kStart));
    }

    // Both sizes must be whole numbers above zero in a map. QVariant could convert the text "460"
    // or round 460.5, so the two rows for these check that the types are looked at before any
    // conversion.
    void malformedFitsChangeNothing_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("zero width") << QVariant(QVariantMap{{u"w"_s, 0}, {u"h"_s, 300}});
        QTest::newRow("negative") << QVariant(QVariantMap{{u"w"_s, 460}, {u"h"_s, -1}});
        QTest::newRow("missing h") << QVariant(QVariantMap{{u"w"_s, 460}});
        QTest::newRow("text") << QVariant(QVariantMap{{u"w"_s, u"460"_s}, {u"h"_s, 285}});
        QTest::newRow("real") << QVariant(QVariantMap{{u"w"_s, 460.5}, {u"h"_s, 285}});
        QTest::newRow("not a map") << QVariant(QVariantList{460, 285});
        QTest::newRow("none") << QVariant();
    }
    void malformedFitsChangeNothing()
    {
        QFETCH(QVariant, arguments);
        Window w;
        w.window.show();
        QCOMPARE(call(u"fit"_s, arguments), QVariant(false));
        QCOMPARE(w.window.geometry(), kStart);
        // A refused fit must not save a frame either, or a later hide would put the window back to
        // a place it was never moved from.
        QVERIFY(!w.window.savedFrame());
    }

    // Fits form a series that ends with hide or unfit. The first fit of a series saves the frame,
    // later ones leave it alone, and the end restores and forgets it.
    void hideRestoresTheFrameFromBeforeTheFirstFit()
    {
        Window w;
        call(u"present"_s);
        QCOMPARE(call(u"fit"_s, QVariantMap{{u"w"_s, 460}, {u"h"_s, 285}}), QVariant(true));
        QCOMPARE(call(u"fit"_s, QVariantMap{{u"w"_s, 500}, {u"h"_s, 300}}), QVariant(true));
        // x is (1440 - 500) / 2 = 470; y is 25 + (875 - 300) / 2 = 312.5, which ends up as 312.
        QCOMPARE(w.window.geometry(), QRect(470, 312, 500, 300));
        QCOMPARE(call(u"hide"_s), QVariant(true));
        QVERIFY(!w.window.isVisible());
        QCOMPARE(w.window.geometry(), kStart);
        QVERIFY(!w.window.savedFrame());

        // The next series remembers its own start.
        call(u"present"_s);
        w.window.setGeometry(QRect(10, 40, 600, 700));
        call(u"fit"_s, QVariantMap{{u"w"_s, 460}, {u"h"_s, 285}});
        // unfit ends the series as hide does but leaves the window on the screen. It returns to
        // the place set just above, not to kStart, which shows that the first series left nothing
        // behind.
        QCOMPARE(call(u"unfit"_s), QVariant(true));
        QVERIFY(w.window.isVisible());
        QCOMPARE(w.window.geometry(), QRect(10, 40, 600, 700));
    }

    // With no saved frame there is nothing to restore, so the geometry must come through
    // untouched.
    void hideWithoutAFitOnlyHides()
    {
        Window w;
        w.window.show();
        QCOMPARE(call(u"hide"_s), QVariant(true));
        QVERIFY(!w.window.isVisible());
        QCOMPARE(w.window.geometry(), kStart);
    }

    void closingHidesTheWindow()
    {
        Window w;
        w.window.show();
        call(u"fit"_s, QVariantMap{{u"w"_s, 460}, {u"h"_s, 285}});
        // close() answers false because the window does not accept the close event; it hides and
        // undoes the fit instead. The present below then finds it hidden, still alive and still
        // answering the channel.
        QVERIFY(!w.window.close());
        QVERIFY(!w.window.isVisible());
        QCOMPARE(w.window.geometry(), kStart);
        QCOMPARE(call(u"present"_s), QVariant(false));
    }

    // Put away while it was active, then presented again with a card in it (the next alarm): the
    // card's button must get the focus back, not only take keys, so that its focus ring shows and
    // Tab and Return work as on the first card.
    void presentedAgainTheCardHasTheFocus()
    {
        // These are declared before the window and so are destroyed after it, which keeps them in
        // place as long as the card lives inside the window.
        test::FakeClock clock;
        test::LogCapture log;
        test::FakeScreenWakeLock wakeLock;
        // It has no parent yet; adding it to the window's layout makes the window its owner, and
        // the field and the card go with it.
        QWidget *root = new QWidget;
        auto field = new QLineEdit(root);
        Window w;
        w.window.layout()->addWidget(root);
        QCOMPARE(call(u"present"_s), QVariant(false));
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus can only be checked after this wait.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(call(u"hide"_s), QVariant(true));

        // The card is made while the window is hidden, so it cannot take the focus at this point.
        // The field had it last, and the next present has to move it to the card's button.
        auto card = new AlarmOverlay(root);
        card->setAlarm(ActiveAlarm(
            *RingEvent::tryParse(
                QVariantMap{{u"t"_s, u"ring"_s}, {u"id"_s, u"a1"_s}, {u"chime"_s, u"door"_s}},
                Clock::instance().nowUs()),
            ChimeSpec::defaultChime(), 0));
        QList<bool> dismissals;
        card->setOnDismiss([&](bool byUser) { dismissals << byUser; });
        QCOMPARE(call(u"present"_s), QVariant(false));
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_COMPARE(QApplication::focusWidget(),
                     test::named<QPushButton>(*card, u"Acknowledge"_s));
        // Keys count once the card has been on screen a while.
        QTRY_VERIFY(log.contains(u"card painted a1"_s));
        clock.advance(AlarmOverlay::KeyGuardMs);
        // The key is sent to the native window, not to the button, so it travels through the focus
        // like a real one and would miss a button that only looks focused.
        QTest::keyClick(w.window.windowHandle(), Qt::Key_Return);
        QCOMPARE(dismissals, QList<bool>{true});
    }

    // A window shown at a hidden start only because there was no tray goes back to the tray
    // when one appears; one shown for any other reason since, or in use, stays.
    void aLateTrayTakesBackOnlyTheWindowShownForItsAbsence_data()
    {
        // The text says what happens between the showing and the tray's arrival. A null one means
        // nothing does, and the window is then hidden again.
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("staysShown");
        QTest::newRow("nothing since") << QString() << false;
        QTest::newRow("presented (a card, a second start)") << u"present"_s << true;
        QTest::newRow("closed and opened again") << u"hide, present"_s << true;
        QTest::newRow("shown normally") << u"normal start"_s << true;
        QTest::newRow("typed into") << u"key"_s << true;
        QTest::newRow("clicked into") << u"click"_s << true;
        QTest::newRow("a key in another window") << u"key elsewhere"_s << false;
    }
    void aLateTrayTakesBackOnlyTheWindowShownForItsAbsence()
    {
        QFETCH(QString, since);
        QFETCH(bool, staysShown);
        Window w;
        if (since == u"normal start"_s)
            w.window.show();
        else
            w.window.showForMissingTray();
        QVERIFY(w.window.isVisible());
        // Matches both "present" and "hide, present"; the second hides the window first.
        if (since.endsWith(u"present"_s)) {
            if (since.startsWith(u"hide"_s))
                call(u"hide"_s);
            call(u"present"_s);
        }
        QWidget other;
        if (since == u"key"_s)
            QTest::keyClick(&w.window, Qt::Key_A);
        else if (since == u"click"_s)
            QTest::mouseClick(&w.window, Qt::LeftButton);
        else if (since == u"key elsewhere"_s)
            QTest::keyClick(&other, Qt::Key_A);
        w.window.trayAppeared();
        QCOMPARE(w.window.isVisible(), staysShown);
        // Holds in each row: the arrival of the tray uses up the mark, whether the window went
        // away or stayed.
        QVERIFY(!w.window.isShownForMissingTray());
    }

    void unknownMethodsAreNotImplemented()
    {
        Window w;
        // settle keeps the exception as part of the result, so its type can be checked here
        // instead of ending the test.
        const auto result =
            test::settle(MethodChannel(DesktopWindow::channelName).invokeMethod(u"maximise"_s));
        QVERIFY(result.threw<ChannelNotImplemented>());
    }

    void aGoneWindowAnswersFalse()
    {
        // Held by pointer so that the window can be destroyed before the calls. The channel must
        // still answer the known methods, with false, and must go on refusing unknown ones.
        auto w = std::make_unique<Window>();
        w.reset();
        for (const QString &method : {u"present"_s, u"hide"_s, u"unfit"_s})
            QCOMPARE(call(method), QVariant(false));
        QCOMPARE(call(u"fit"_s, QVariantMap{{u"w"_s, 460}, {u"h"_s, 285}}), QVariant(false));
        QVERIFY(test::settle(MethodChannel(DesktopWindow::channelName).invokeMethod(u"x"_s))
                    .threw<ChannelNotImplemented>());
    }

    void callsAreQueuedAndCopied()
    {
        int calls = 0;
        QVariantMap seen;
        MethodChannel(DesktopWindow::channelName)
            .setHandler([&](const QString &, const QVariant &arguments) {
                ++calls;
                seen = arguments.toMap();
                return MethodReply::success(seen);
            });
        QVariantMap arguments{{u"w"_s, 1}};
        auto task = MethodChannel(DesktopWindow::channelName).invokeMethod(u"fit"_s, arguments);
        // Nothing has run yet: the call waits in the event loop. The map is changed before it
        // runs, and the handler must still see the 1 it was called with.
        QCOMPARE(calls, 0);
        arguments.insert(u"w"_s, 2);
        QCOMPARE(test::await(std::move(task)), QVariant(QVariantMap{{u"w"_s, 1}}));
        QCOMPARE(calls, 1);
        QCOMPARE(seen.value(u"w"_s), QVariant(1));
    }

    // The app's side through a real window: the answers it gets, and what it asks for.
    void desktopWindowDrivesTheWindow()
    {
        Window w;
        QStringList tokens;
        w.window.setTokenUse([&](MainWindow &, const QString &token) { tokens << token; });
        QCOMPARE(test::await(DesktopWindow::present()), false);
        QCOMPARE(test::await(DesktopWindow::present(u"from-the-server"_s)), true);
        // Only the second present carried a token, so the first one must not have used an empty
        // one.
        QCOMPARE(tokens, QStringList{u"from-the-server"_s});
        test::await(DesktopWindow::fitTo(460, 285));
        QCOMPARE(w.window.geometry(), QRect(490, 320, 460, 285));
        test::await(DesktopWindow::hide());
        QVERIFY(!w.window.isVisible());
        QCOMPARE(w.window.geometry(), kStart);
    }

    void desktopWindowNeverFails()
    {
        test::LogCapture log;
        // No window at all: every request is logged and present answers true.
        QCOMPARE(test::await(DesktopWindow::present()), true);
        test::await(DesktopWindow::hide());
        test::await(DesktopWindow::fitTo(460, 285));
        // One line for each failed request: a failure is neither swallowed nor reported twice, and
        // none of the three calls above throws.
        QCOMPARE(log.startingWith(u"window present failed: "_s).size(), 1);
        QCOMPARE(log.startingWith(u"window hide failed: "_s).size(), 1);
        QCOMPARE(log.startingWith(u"window fit failed: "_s).size(), 1);

        log.clear();
        MethodChannel(DesktopWindow::channelName).setHandler([](const QString &, const QVariant &) {
            return MethodReply::error(u"window server gone"_s);
        });
        QCOMPARE(test::await(DesktopWindow::present()), true);
        QVERIFY(log.contains(u"window present failed: window server gone"_s));

        // A host that answers nothing useful counts as "was visible".
        MethodChannel(DesktopWindow::channelName).setHandler([](const QString &, const QVariant &) {
            return MethodReply::success();
        });
        QCOMPARE(test::await(DesktopWindow::present()), true);
    }

    // A fit needs a raise and a measured size, in either order, and happens once per card. A new
    // card drops the size but keeps the raise; a reset drops the raise as well.
    void alarmWindowFitOrderings_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("fits");
        // A braced list cannot be streamed into a data row, so this turns it into a QStringList
        // first.
        const auto l = [](std::initializer_list<QString> items) { return QStringList(items); };
        QTest::newRow("raised, then measured")
            << l({u"raise"_s, u"412x236.5"_s}) << l({u"412x236.5"_s});
        QTest::newRow("measured, then raised")
            << l({u"412x236.5"_s, u"raise"_s}) << l({u"412x236.5"_s});
        QTest::newRow("once per card")
            << l({u"raise"_s, u"400x200"_s, u"410x210"_s, u"raise"_s}) << l({u"400x200"_s});
        QTest::newRow("not raised") << l({u"400x200"_s, u"410x210"_s}) << QStringList();
        // The raise outlives the first card, so 300x150 is asked for as soon as the second card is
        // measured, with no second raise.
        QTest::newRow("next card while raised")
            << l({u"new"_s, u"raise"_s, u"400x200"_s, u"new"_s, u"300x150"_s})
            << l({u"400x200"_s, u"300x150"_s});
        QTest::newRow("a new card forgets the old size")
            << l({u"400x200"_s, u"new"_s, u"raise"_s}) << QStringList();
        QTest::newRow("reset forgets raised")
            << l({u"raise"_s, u"reset"_s, u"400x200"_s}) << QStringList();
        QTest::newRow("reset between alarms")
            << l({u"raise"_s, u"400x200"_s, u"reset"_s, u"new"_s, u"raise"_s, u"300x150"_s})
            << l({u"400x200"_s, u"300x150"_s});
    }
    void alarmWindowFitOrderings()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, fits);
        QStringList ran;
        AlarmWindowFit fit([&](QSizeF size) {
            // The numbers are written as in the steps, 412 without decimals and 236.5 with one, so
            // the lists can be compared as text.
            ran << QString::number(size.width()) + u'x' + QString::number(size.height());
        });
        for (const QString &step : steps) {
            if (step == u"raise"_s)
                fit.raisedForAlarm();
            else if (step == u"new"_s)
                fit.newCardComing();
            else if (step == u"reset"_s)
                fit.reset();
            else
                fit.measured(QSizeF(step.section(u'x', 0, 0).toDouble(),
                                    step.section(u'x', 1, 1).toDouble()));
        }
        QCOMPARE(ran, fits);
    }
};

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestDesktopWindow)
#include "core/clock.h"
#include "tst_desktop_window.moc"
