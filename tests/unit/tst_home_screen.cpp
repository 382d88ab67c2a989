/*
 * Runs the whole home screen on a temporary store, a fake clock and a runtime that only records
 * what it is sent. A test usually fills the store, opens the screen, clicks or types, lets pending
 * work finish, and then compares three places: what the cards show, what the store holds and what
 * the service was told. Time moves only when a test advances the clock, so delays such as the
 * refresh and the volume's settling can be checked to the millisecond. Work on the store finishes
 * in the event loop, so checks on it have to follow settle().
 */
#include "await_task.h"
#include "fake_clock.h"
#include "find_widget.h"
#include "store_fixture.h"

#include "alarm/alarm_runtime.h"
#include "ui/home/home_account_card.h"
#include "ui/home/home_alerts_card.h"
#include "ui/home/home_card.h"
#include "ui/home/home_chimes_card.h"
#include "ui/home/home_readiness_card.h"
#include "ui/home/home_screen.h"
#include "ui/home/home_settings_cards.h"
#include "ui/home/home_status_card.h"
#include "ui/home/unpair_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/switch.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

// In milliseconds, and 64 bits wide, so that products such as 480 * kMinute can be added to a time
// since the epoch.
constexpr qint64 kMinute = 60'000;
// Volume steps (keys, the wheel) are stored once they have stopped for this long.
constexpr qint64 kVolumeSettleMs = 500;

// Records what the screen sends, and what the store held at that moment.
class FakeRuntime final : public AlarmRuntime {
public:
    // Takes a store handle of its own. It has to show the same data as the fixture's handle, since
    // the tests compare what it reads with what the screen wrote.
    explicit FakeRuntime(Store store) : _store(std::move(store)) {}

    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void toAlarm(const QVariant &message) override
    {
        sent << message.toMap();
        // Reading the settings at this very moment is what proves the order: had the screen sent
        // its message before the write, the old settings would be recorded here.
        settingsAtSend << _store.settings();
    }
    // The listener is dropped, so no status ever comes from the runtime. Tests hand a status to
    // the screen themselves with setStatus.
    ListenerId listen(QObject *, Listener) override { return 1; }
    void unlisten(ListenerId) override {}

    // Reduces the messages to their kinds in the order sent, so that one comparison also catches
    // an extra or a repeated message.
    QStringList kinds() const
    {
        QStringList out;
        for (const auto &m : sent)
            out << m.value(u"t"_s).toString();
        return out;
    }

    // This and settingsAtSend grow together: the entry at one index is the message, and at the
    // same index of the other list are the settings stored when it was sent.
    QList<ServiceMessage> sent;
    QList<DeviceSettings> settingsAtSend;

private:
    Store _store;
};

// The default time is five minutes before 1'700'000'000'000, the value the tests take as now, so
// an untouched record reads "5m ago". The false after the outcome means that the alert was not
// replayed.
AlertRecord record(const QString &id, const QString &outcome, bool requiresAck,
                   std::optional<qint64> ackAt = {}, std::optional<qint64> dismissedAt = {},
                   qint64 atMs = 1'700'000'000'000 - 5 * kMinute)
{
    return AlertRecord(id, u"door"_s, u"Front door"_s, u"Someone rang"_s, atMs, outcome, false,
                       requiresAck, ackAt, dismissedAt);
}

// The order of the members matters. The store comes from storeFixture and the runtime copies the
// store, so each must be built after the one it uses; the screen is last and so is destroyed
// first, while the store, runtime and clock it refers to still exist.
struct Fixture {
    test::FakeClock clock;
    test::StoreFixture storeFixture;
    Store store = storeFixture.store();
    FakeRuntime runtime{store};
    std::unique_ptr<HomeScreen> screen;

    // The default of 600 gives the one-column layout. The screen is settled before it is returned,
    // so its first reads from the store are already on show.
    HomeScreen &open(int width = 600)
    {
        screen = std::make_unique<HomeScreen>(store, runtime);
        screen->resize(width, 900);
        screen->show();
        settle();
        return *screen;
    }
    // Lets the screen's store work (reads, writes) finish.
    static void settle()
    {
        // Finishing one piece of work can queue the next, such as a reload after a write, so a
        // single pass would not do. The fake clock does not move here, and timers that hang on it
        // stay pending.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Takes the records newest first, as the history shows them. For {a, b} it stores b, then a,
    // and a ends up on top.
    void addAlerts(const QList<AlertRecord> &records)
    {
        // addAlert puts each new record first: add the oldest first.
        for (auto it = records.crbegin(); it != records.crend(); ++it)
            test::await(store.addAlert(*it));
    }
};

// Found by the start of their names, because the visible text is only "30m", "2h" or "8h".
// "Unmute" does not match.
QList<QPushButton *> muteButtons(const HomeOverridesCard &card)
{
    return test::namedStartingWith<QPushButton>(card, u"Mute non-critical alerts for "_s);
}

// Compares the whole text and returns null when no button has it. One caller counts on the null to
// go on to another group of buttons.
QPushButton *buttonLabelled(const QList<QPushButton *> &buttons, const QString &text)
{
    for (auto b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test. The colours compared later are those of the light look, so
    // a test that switches the app's look has to switch it back.
    void initTestCase() { AppTheme::instance().apply(Brightness::light); }

    void statusCardShowsEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("retryIn"); // -1: none
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("shownError");
        QTest::addColumn<QString>("dot");

        // Shared by the states that are waiting for the server. The address has no slash at the
        // end, although the test stores it with one.
        const QString waiting = u"Waiting for a connection to http://127.0.0.1:8787."_s;
        // An error left over from an earlier failure is passed in, and must not show once the link
        // is live.
        QTest::newRow("live hides its error")
            << u"live"_s << u"old failure"_s << qint64(-1) << u"Listening"_s
            << u"Alerts arrive within a second, even with this app closed."_s << QString()
            << u"ok"_s;
        QTest::newRow("stopped") << u"stopped"_s << QString() << qint64(-1) << u"Stopped"_s
                                 << u"No alarms will arrive. Start again from the tray icon, or "
                                    u"by restarting the app."_s
                                 << QString() << u"danger"_s;
        QTest::newRow("connecting") << u"connecting"_s << QString() << qint64(-1)
                                    << u"Connecting\u2026"_s << waiting << QString() << u"warn"_s;
        // Without a delay there is no number to show, so the text stops at "Retrying"; the next
        // row has 7 seconds and says so.
        QTest::newRow("retrying without a delay")
            << u"retrying"_s << u"connection refused"_s << qint64(-1) << u"Reconnecting"_s
            << u"Retrying\u2026"_s << u"connection refused"_s << u"warn"_s;
        QTest::newRow("retrying in 7 s")
            << u"retrying"_s << QString() << qint64(7) << u"Reconnecting"_s << u"Retrying in 7s."_s
            << QString() << u"warn"_s;
        QTest::newRow("offline") << u"offline"_s << u"token rejected"_s << qint64(-1)
                                 << u"Not connected"_s << waiting << u"token rejected"_s
                                 << u"muted"_s;
        // A state the card does not know falls back to the same label, explanation and dot as
        // "offline", and shows nothing blank.
        QTest::newRow("unknown state") << u"paused"_s << QString() << qint64(-1)
                                       << u"Not connected"_s << waiting << QString() << u"muted"_s;
    }
    void statusCardShowsEachState()
    {
        QFETCH(QString, state);
        QFETCH(QString, error);
        QFETCH(qint64, retryIn);
        Fixture f;
        test::await(f.store.setBaseUrl(u"http://127.0.0.1:8787/"_s));
        test::await(f.store.savePairing(u"dev-1"_s, u"Study desk"_s, u"tok"_s));
        HomeScreen &screen = f.open();
        // The null string and the -1 of the data rows become absent values here, so that a missing
        // error is different from an empty one, and no delay from a delay of 0.
        screen.setStatus(LinkStatus(state, error.isNull() ? std::nullopt : std::optional(error),
                                    4711, retryIn < 0 ? std::nullopt : std::optional(retryIn)));
        HomeStatusCard *card = screen.findChild<HomeStatusCard *>();
        QTEST(card->label(), "label");
        QTEST(card->explanation(), "explanation");
        QTEST(card->error(), "shownError");
        const AppColors &c = AppColors::light();
        // The rows name a role, not a colour, so they stay right when the palette changes. A name
        // missing here would give an invalid colour and fail the comparison.
        const QHash<QString, QColor> roles{
            {u"ok"_s, c.ok}, {u"warn"_s, c.warn}, {u"danger"_s, c.danger}, {u"muted"_s, c.muted}};
        QFETCH(QString, dot);
        QCOMPARE(card->dotColor(), roles.value(dot));
        QCOMPARE(card->device(), u"Study desk"_s);
        QCOMPARE(card->eventsSeen(), u"4711"_s);
        QCOMPARE(card->mutedPill(), QString());
    }

    // Time left is rounded down to the largest whole unit: 90 minutes give "1h", 59:59 gives "59m"
    // and 40 seconds "0m". A mute that ends exactly now is already over and shows no pill.
    void mutedPillShowsTimeLeft_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<QString>("pill");
        QTest::newRow("90 min") << 90 * kMinute << u"muted 1h"_s;
        QTest::newRow("59:59") << 60 * kMinute - 1000 << u"muted 59m"_s;
        QTest::newRow("40 s") << qint64(40'000) << u"muted 0m"_s;
        QTest::newRow("ended") << qint64(0) << QString();
    }
    void mutedPillShowsTimeLeft()
    {
        QFETCH(qint64, left);
        Fixture f;
        // Only the fifth value, the end of the mute, is set; an absent value leaves the default as
        // it is.
        test::await(f.store.saveSettings(DeviceSettings().copyWith(
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, f.clock.nowMs() + left)));
        QTEST(f.open().findChild<HomeStatusCard *>()->mutedPill(), "pill");
    }

    void settingsChangesAreStoredThenAnnounced_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<DeviceSettings>("expected");
        const DeviceSettings d;
        // The fake clock starts at this value, so the end of a mute can be worked out here, before
        // the clock exists: "30m" gives now + 1'800'000.
        const qint64 now = 1'700'000'000'000;
        QTest::newRow("check-in 2m") << u"2m"_s << d.copyWith({}, {}, {}, 120);
        // Choosing the chip that is already on leaves the settings equal to the defaults, yet the
        // test still expects one message to the service.
        QTest::newRow("check-in chip already selected") << u"1m"_s << d;
        QTest::newRow("sound off") << u"sound"_s << d.copyWith({}, false);
        QTest::newRow("visual off") << u"visual"_s << d.copyWith({}, {}, false);
        QTest::newRow("mute 30m") << u"30m"_s << d.copyWith({}, {}, {}, {}, now + 30 * kMinute);
        QTest::newRow("mute 2h") << u"2h"_s << d.copyWith({}, {}, {}, {}, now + 120 * kMinute);
        QTest::newRow("mute 8h") << u"8h"_s << d.copyWith({}, {}, {}, {}, now + 480 * kMinute);
        // One key press is a step of five percent, down from the default of 1.0.
        QTest::newRow("volume key") << u"volume-key"_s << d.copyWith(0.95);
    }
    void settingsChangesAreStoredThenAnnounced()
    {
        QFETCH(QString, action);
        QFETCH(DeviceSettings, expected);
        Fixture f;
        HomeScreen &screen = f.open();
        auto overrides = screen.findChild<HomeOverridesCard *>();
        // The controls are worked in different ways on purpose: a switch by mouse, another by the
        // space bar, the slider by an arrow key and the chips by click().
        if (action == u"sound")
            QTest::mouseClick(test::named<Switch>(*overrides, u"Play sound"_s), Qt::LeftButton);
        else if (action == u"visual")
            QTest::keyClick(test::named<Switch>(*overrides, u"Show visual alert"_s), Qt::Key_Space);
        else if (action == u"volume-key")
            QTest::keyClick(overrides->findChild<QSlider *>(), Qt::Key_Left);
        else if (auto chip = buttonLabelled(
                     screen.findChild<HomeCheckInCard *>()->findChildren<QPushButton *>(), action))
            chip->click();
        else
            buttonLabelled(muteButtons(*overrides), action)->click();

        QCOMPARE(screen.settings(), expected); // shown before it is stored
        f.clock.advance(kVolumeSettleMs);      // a volume step settles first
        f.settle();
        QCOMPARE(f.store.settings(), expected);
        // Exactly one message, so a change is not announced a second time when its own write comes
        // back to the screen.
        QCOMPARE(f.runtime.kinds(), QStringList{u"settings"_s});
        // The service is told only once the store holds the change.
        QCOMPARE(f.runtime.settingsAtSend.value(0), expected);
    }

    void volumeIsStoredOnlyWhenTheDragEnds()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        QSlider *slider = screen.findChild<HomeOverridesCard *>()->findChild<QSlider *>();
        slider->setSliderDown(true);
        // The slider counts in thousandths: 456 is a volume of 0.456 and 300 is 0.3. Both moves
        // happen while it is held down.
        slider->setSliderPosition(456);
        slider->setSliderPosition(300);
        f.settle();
        QCOMPARE(screen.settings().masterVolume(), 0.3);
        QCOMPARE(screen.findChild<HomeOverridesCard *>()->volumeText(), u"30%"_s);
        // While the drag lasts only the screen follows it. The store keeps the default of 1.0 and
        // the service hears nothing.
        QCOMPARE(f.store.settings().masterVolume(), 1.0);
        QVERIFY(f.runtime.sent.isEmpty());
        // Letting go stores the volume without the settling delay: the clock is not advanced
        // between here and the check below.
        slider->setSliderDown(false);
        f.settle();
        QCOMPARE(f.store.settings().masterVolume(), 0.3);
        QCOMPARE(f.runtime.kinds(), QStringList{u"settings"_s});
    }

    void volumeStepsAreStoredOnceTheyStop_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("wheel") << u"wheel"_s;
        QTest::newRow("arrow keys") << u"keys"_s;
    }
    // Ten notches of the wheel, or ten presses of an arrow key, 100 ms apart: each shows at once,
    // and the volume is stored (and the service told) once, half a second after the last.
    void volumeStepsAreStoredOnceTheyStop()
    {
        QFETCH(QString, input);
        Fixture f;
        HomeScreen &screen = f.open();
        QSlider *slider = screen.findChild<HomeOverridesCard *>()->findChild<QSlider *>();
        QStyleHints *hints = QGuiApplication::styleHints();
        // This is an application-wide setting. The scope guard puts it back even when a failing
        // comparison leaves the test early, so later tests get the usual wheel step.
        const int lines = hints->wheelScrollLines();
        hints->setWheelScrollLines(1); // a notch is one step, as a press is
        const auto restore = qScopeGuard([&] { hints->setWheelScrollLines(lines); });
        slider->setFocus();
        QStringList shown;
        for (int i = 0; i < 10; ++i) {
            // The pause goes between steps, not before the first. At 100 ms each one is shorter
            // than the 500 ms delay, so each step has to start the wait anew.
            if (i > 0)
                f.clock.advance(100);
            if (input == u"wheel"_s) {
                const QPointF at = QRectF(slider->rect()).center();
                // An angle of -120 is one notch down. The event is sent straight to the slider,
                // with the position in its own and in global coordinates.
                QWheelEvent notch(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(slider, &notch);
            } else {
                QTest::keyClick(slider, Qt::Key_Left);
            }
            shown << screen.findChild<HomeOverridesCard *>()->volumeText();
        }
        // Ten steps of five percent, from 95 down to 50. Each is read right after its input, so
        // none may wait for the store.
        QCOMPARE(shown, (QStringList{u"95%"_s, u"90%"_s, u"85%"_s, u"80%"_s, u"75%"_s, u"70%"_s,
                                     u"65%"_s, u"60%"_s, u"55%"_s, u"50%"_s}));
        QCOMPARE(screen.settings().masterVolume(), 0.5);

        // 499 ms after the last step nothing may be stored yet; the one further millisecond below
        // completes the 500 and brings the single write.
        f.clock.advance(kVolumeSettleMs - 1);
        f.settle();
        QVERIFY(f.runtime.sent.isEmpty());
        QCOMPARE(f.store.settings().masterVolume(), 1.0);
        f.clock.advance(1);
        f.settle();
        QCOMPARE(f.runtime.kinds(), QStringList{u"settings"_s});
        QCOMPARE(f.runtime.settingsAtSend.value(0).masterVolume(), 0.5);
        QCOMPARE(f.store.settings().masterVolume(), 0.5);
        // Ten more delays pass without a second message, so the wait does not start again by
        // itself once it has fired.
        f.clock.advance(10 * kVolumeSettleMs);
        f.settle();
        QCOMPARE(f.runtime.sent.size(), 1);
    }

    // Rounded to the nearest percent, not cut: 0.456 is 45.6 percent and shows as "46%". The two
    // ends check that nothing is clipped.
    void volumeShowsWholePercent_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.456") << 0.456 << u"46%"_s;
        QTest::newRow("0") << 0.0 << u"0%"_s;
        QTest::newRow("1") << 1.0 << u"100%"_s;
    }
    void volumeShowsWholePercent()
    {
        QFETCH(double, volume);
        Fixture f;
        test::await(f.store.saveSettings(DeviceSettings().copyWith(volume)));
        QTEST(f.open().findChild<HomeOverridesCard *>()->volumeText(), "text");
    }

    // Either the three mute buttons or "Unmute" can be seen, never both, and the choice follows
    // the stored time. The test goes through a full round, from not muted to muted and back.
    void muteButtonsGiveWayToUnmute()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        auto overrides = screen.findChild<HomeOverridesCard *>();
        QStringList labels;
        for (auto b : muteButtons(*overrides))
            labels << b->text();
        QCOMPARE(labels, (QStringList{u"30m"_s, u"2h"_s, u"8h"_s}));
        QVERIFY(test::named<QPushButton>(*overrides, u"Unmute"_s)->isHidden());

        buttonLabelled(muteButtons(*overrides), u"2h"_s)->click();
        f.settle();
        // The clock has not moved since the click, so the full 120 minutes are left and the pill
        // says "2h", not "1h".
        QCOMPARE(screen.findChild<HomeStatusCard *>()->mutedPill(), u"muted 2h"_s);
        QVERIFY(!test::named<QPushButton>(*overrides, u"Unmute"_s)->isHidden());
        for (auto b : muteButtons(*overrides))
            QVERIFY(b->isHidden());

        test::named<QPushButton>(*overrides, u"Unmute"_s)->click();
        f.settle();
        // Unmuting stores 0 instead of a time that has passed. It is a change of settings like the
        // mute itself, hence two messages in all.
        QCOMPARE(f.store.settings().mutedUntilMs(), 0);
        QCOMPARE(f.runtime.kinds(), (QStringList{u"settings"_s, u"settings"_s}));
        QVERIFY(test::named<QPushButton>(*overrides, u"Unmute"_s)->isHidden());
        QCOMPARE(screen.findChild<HomeStatusCard *>()->mutedPill(), QString());
        for (auto b : muteButtons(*overrides))
            QVERIFY(!b->isHidden());
    }

    void checkInChipMatchesTheStoredInterval_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("5m") << 300 << u"5m"_s;
        QTest::newRow("15s") << 15 << u"15s"_s;
        // 45 seconds can be stored but has no chip. No chip may then look chosen, not even the
        // nearest one.
        QTest::newRow("45 s is not a choice") << 45 << QString();
    }
    void checkInChipMatchesTheStoredInterval()
    {
        QFETCH(int, stored);
        Fixture f;
        test::await(f.store.saveSettings(DeviceSettings().copyWith({}, {}, {}, stored)));
        QStringList labels;
        QString selected;
        // Collects the labels and the checked chip in one pass. If none is checked the text stays
        // null, which is what the 45 s row expects.
        for (auto chip : f.open().findChild<HomeCheckInCard *>()->findChildren<QPushButton *>()) {
            labels << chip->text();
            if (chip->isChecked())
                selected = chip->text();
        }
        QCOMPARE(labels, (QStringList{u"15s"_s, u"30s"_s, u"1m"_s, u"2m"_s, u"5m"_s, u"15m"_s}));
        QTEST(selected, "selected");
    }

    void appearanceChipsHandTheModeToTheShell()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        QList<ThemeMode> asked;
        // With a handler set, the screen only passes the chosen mode on, so the app's look stays
        // light and other tests are not disturbed.
        screen.setOnThemeMode([&](ThemeMode mode) { asked << mode; });
        auto chips = screen.findChild<HomeAppearanceCard *>()->findChildren<QPushButton *>();
        QCOMPARE(chips.size(), 3);
        // "Match device" is the choice when nothing has been stored. The chips exclude each other,
        // so picking "Dark" has to release it.
        QVERIFY(buttonLabelled(chips, u"Match device"_s)->isChecked());
        buttonLabelled(chips, u"Dark"_s)->click();
        QCOMPARE(asked, QList<ThemeMode>{ThemeMode::dark});
        QVERIFY(buttonLabelled(chips, u"Dark"_s)->isChecked());
        QVERIFY(!buttonLabelled(chips, u"Match device"_s)->isChecked());
        QVERIFY(f.runtime.sent.isEmpty()); // not a device setting
    }

    void aNewLookRecoloursWhatIsPaintedByHand()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        screen.setStatus(LinkStatus(u"live"_s, std::nullopt, 1, std::nullopt));
        QCOMPARE(screen.findChild<HomeStatusCard *>()->dotColor(), AppColors::light().ok);
        // Without a shell to ask, the screen switches the app's look itself.
        buttonLabelled(screen.findChild<HomeAppearanceCard *>()->findChildren<QPushButton *>(),
                       u"Dark"_s)
            ->click();
        QCOMPARE(AppTheme::instance().brightness(), Brightness::dark);
        // Retried because the cards may take the new look a moment after the app has switched.
        QTRY_COMPARE(screen.findChild<HomeStatusCard *>()->dotColor(), AppColors::dark().ok);
        // This checks the way back and also returns the app to the light look, which initTestCase
        // set only once for the tests that follow.
        AppTheme::instance().apply(Brightness::light);
        QCOMPARE(screen.findChild<HomeStatusCard *>()->dotColor(), AppColors::light().ok);
    }

    void refreshActionResyncsAndReloads()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        test::named<QToolButton>(screen, u"Re-sync and refresh status"_s)->click();
        f.settle();
        // The order counts: the service is asked to sync again before it is asked for its status.
        QCOMPARE(f.runtime.kinds(), (QStringList{u"resync"_s, u"status"_s}));
        QCOMPARE(test::named<QToolButton>(screen, u"Re-sync and refresh status"_s)->toolTip(),
                 u"Re-sync and refresh status"_s);
    }

    void storeChangesShowAtTheTenSecondRefreshWhileShown()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->emptyLine(), u"Nothing yet."_s);
        // The alarm service writes through its own handle; the screen catches up on its tick.
        f.addAlerts({record(u"a1"_s, u"rang"_s, false)});
        // One millisecond short of the ten seconds, so the new alert must still be missing; the
        // next step of 1 ms completes the interval.
        f.clock.advance(9'999);
        f.settle();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 0);
        f.clock.advance(1);
        f.settle();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 1);

        // Hidden, it ticks no more; shown again, it catches up at once.
        QVERIFY(f.clock.pendingTimers() > 0);
        // Hiding the screen must stop its timers, so that a window put away in the tray does no
        // work.
        screen.hide();
        // Neither the refresh nor the readiness card's wait for a link that stays down.
        QCOMPARE(f.clock.pendingTimers(), 0);
        f.addAlerts({record(u"a2"_s, u"rang"_s, false)});
        // Long enough for three refreshes, had the timer gone on. The list still has one row,
        // although the store now holds two alerts.
        f.clock.advance(30'000);
        f.settle();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 1);
        screen.show();
        f.settle();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 2);

        f.screen.reset();
        QCOMPARE(f.clock.pendingTimers(), 0); // the tick goes with the screen
        // Runs the clock past the time of further refreshes with the screen gone: a timer left
        // behind would call into a destroyed object here.
        f.clock.advance(30'000);
    }

    void alertRowsShowOutcomeAndState_data()
    {
        QTest::addColumn<AlertRecord>("alert");
        QTest::addColumn<QStringList>("pills");
        QTest::addColumn<bool>("ackButton");
        const qint64 now = 1'700'000'000'000;
        QTest::newRow("rang, nothing needed")
            << record(u"r"_s, u"rang"_s, false) << QStringList{u"rang"_s} << false;
        // The answer lies 61 minutes back, so the detail line has to end in "answered 1h ago", and
        // the pill "acknowledged" replaces "rang".
        QTest::newRow("rang and acknowledged")
            << record(u"r"_s, u"rang"_s, true, now - 61 * kMinute) << QStringList{u"acknowledged"_s}
            << false;
        // "suppressed" and "silent" are stored words; the pills show them as "muted" and "late",
        // after the pill for the state.
        QTest::newRow("suppressed and acknowledged")
            << record(u"r"_s, u"suppressed"_s, true, now)
            << QStringList{u"acknowledged"_s, u"muted"_s} << false;
        // The one row that shows a button: an acknowledgement is asked for and has not been given.
        QTest::newRow("late and waiting")
            << record(u"r"_s, u"silent"_s, true) << QStringList{u"waiting"_s, u"late"_s} << true;
        QTest::newRow("rang and dismissed")
            << record(u"r"_s, u"rang"_s, false, {}, now) << QStringList{u"dismissed"_s} << false;
    }
    void alertRowsShowOutcomeAndState()
    {
        QFETCH(AlertRecord, alert);
        Fixture f;
        f.addAlerts({alert});
        // value(0) gives null for an empty list, so a missing row fails the check below and does
        // not crash the test.
        HomeAlertRow *row = f.open().findChild<HomeAlertsCard *>()->rows().value(0);
        QVERIFY(row);
        QTEST(row->pills(), "pills");
        QTEST(!row->findChild<QPushButton *>()->isHidden(), "ackButton");
        QCOMPARE(row->title(), u"Front door"_s);
        QCOMPARE(row->body(), u"Someone rang"_s);
        QString detail = u"5m ago \u00b7 door"_s;
        // The answered part is there only for alerts with a stored answer. For the row without a
        // button and with a time of 61 minutes the whole line is "5m ago · door · answered 1h
        // ago".
        if (alert.acknowledgedAtMs())
            detail += u" \u00b7 answered "_s + HomeCard::_when(*alert.acknowledgedAtMs());
        QCOMPARE(row->detail(), detail);
    }

    void alertRowFallsBackToTheSlug()
    {
        Fixture f;
        // Title and body are null, the time is the clock's own and the alert is marked as
        // replayed. The slug stands in for the title, the body stays empty, and the age is "just
        // now".
        f.addAlerts({AlertRecord(u"x"_s, u"siren"_s, QString(), QString(), f.clock.nowMs(),
                                 u"rang"_s, true, false)});
        HomeAlertRow *row = f.open().findChild<HomeAlertsCard *>()->rows().value(0);
        QCOMPARE(row->title(), u"siren"_s);
        QCOMPARE(row->body(), QString());
        QCOMPARE(row->detail(), u"just now \u00b7 siren \u00b7 replayed"_s);
    }

    void historyShowsEightRowsAndCountsTheRest_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("older");
        QTest::newRow("empty") << 0 << u"Alerts this device handled will appear here."_s << 0
                               << QString();
        QTest::newRow("8") << 8 << u"The last 8 this device handled, newest first."_s << 8
                           << QString();
        // 23 alerts fill the eight rows and leave 23 - 8 = 15 for the line below them. With 8
        // there is no remainder, and the line stays empty.
        QTest::newRow("23") << 23 << u"The last 23 this device handled, newest first."_s << 8
                            << u"15 older, kept on this device"_s;
    }
    void historyShowsEightRowsAndCountsTheRest()
    {
        QFETCH(int, count);
        Fixture f;
        QList<AlertRecord> alerts;
        for (int i = 0; i < count; ++i)
            alerts << record(u"a%1"_s.arg(i), u"rang"_s, false);
        // The records share one time, so the order on the screen comes from the order of adding.
        // addAlerts puts a0 in last, and it has to be the top row.
        f.addAlerts(alerts);
        HomeAlertsCard *card = f.open().findChild<HomeAlertsCard *>();
        QTEST(card->explanation(), "explanation");
        // The cast is needed because QTEST compares values of one type: the column holds an int,
        // and size() returns a wider one.
        QTEST(int(card->rows().size()), "rows");
        QTEST(card->olderLine(), "older");
        QCOMPARE(card->emptyLine(), count == 0 ? u"Nothing yet."_s : QString());
        QCOMPARE(test::named<QPushButton>(*card, u"Clear on this device"_s)->isHidden(),
                 count == 0);
        if (count > 0)
            QCOMPARE(card->rows().first()->id(), u"a0"_s); // newest first
    }

    void acknowledgeFromTheHistory_data()
    {
        QTest::addColumn<bool>("stillThere");
        QTest::newRow("found") << true;
        QTest::newRow("no longer in history") << false;
    }
    void acknowledgeFromTheHistory()
    {
        QFETCH(bool, stillThere);
        Fixture f;
        f.addAlerts({record(u"w1"_s, u"rang"_s, true)});
        HomeScreen &screen = f.open();
        HomeAlertRow *row = screen.findChild<HomeAlertsCard *>()->rows().value(0);
        QVERIFY(!row->findChild<QPushButton *>()->isHidden());
        if (!stillThere)
            test::await(f.store.clearAlerts()); // cleared elsewhere; the row is still shown
        // Makes the time of the answer differ from the time the screen was opened. Two seconds are
        // too few for the ten-second refresh, so the cleared alert's row is still there to be
        // clicked.
        f.clock.advance(2'000);
        const qint64 at = f.clock.nowMs();
        row->findChild<QPushButton *>()->click();
        f.settle();
        if (stillThere) {
            QCOMPARE(f.runtime.sent.size(), 1);
            const ServiceMessage ack = f.runtime.sent.first();
            QCOMPARE(ack.value(u"t"_s).toString(), u"ack"_s);
            QCOMPARE(ack.value(u"id"_s).toString(), u"w1"_s);
            // The message and the store must carry the same moment, that of the click.
            QCOMPARE(ack.value(u"at"_s).toLongLong(), at);
            QCOMPARE(f.store.recentAlerts().first().acknowledgedAtMs(), std::optional(at));
            QCOMPARE(screen.message(), u"Acknowledged."_s);
            // The row found before the click is read again, so the card must update the rows it
            // has; replacing them would leave this pointer dangling.
            QCOMPARE(row->pills(), QStringList{u"acknowledged"_s});
            QVERIFY(row->findChild<QPushButton *>()->isHidden());
        } else {
            // The history decides: without a stored alert nothing is sent, and the stale row goes
            // away along with the explanation.
            QVERIFY(f.runtime.sent.isEmpty());
            QCOMPARE(screen.message(), u"That alert is no longer in history."_s);
            QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 0);
        }
        // Together with the two seconds above this makes seven, still before the refresh, so it is
        // the message's own time limit that removes it.
        f.clock.advance(5'000);
        QCOMPARE(screen.message(), QString()); // the message goes by itself
    }

    void clearOnThisDeviceEmptiesTheHistory()
    {
        Fixture f;
        // One alert needs an answer and the other does not; clearing takes both.
        f.addAlerts({record(u"a"_s, u"rang"_s, false), record(u"b"_s, u"silent"_s, true)});
        HomeScreen &screen = f.open();
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 2);
        test::named<QPushButton>(*screen.findChild<HomeAlertsCard *>(), u"Clear on this device"_s)
            ->click();
        f.settle();
        QVERIFY(f.store.recentAlerts().isEmpty());
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->emptyLine(), u"Nothing yet."_s);
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 0);
        QVERIFY(f.runtime.sent.isEmpty()); // the server is not told
    }

    void failedSavesSaySoAndShowWhatIsStored_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a setting") << u"sound"_s;
        QTest::newRow("clearing the history") << u"clear"_s;
    }
    // A change that does not reach the disk is not left looking done: the message says so, the
    // screen shows what is stored, and the service is not told of a change that did not happen.
    void failedSavesSaySoAndShowWhatIsStored()
    {
        QFETCH(QString, change);
        Fixture f;
        f.addAlerts({record(u"a"_s, u"rang"_s, false)});
        HomeScreen &screen = f.open();
        // Done after the screen has opened, so its reads have worked and only the change that
        // follows fails.
        f.storeFixture.setWritable(false);
        if (change == u"sound"_s)
            QTest::mouseClick(
                test::named<Switch>(*screen.findChild<HomeOverridesCard *>(), u"Play sound"_s),
                Qt::LeftButton);
        else
            test::named<QPushButton>(*screen.findChild<HomeAlertsCard *>(),
                                     u"Clear on this device"_s)
                ->click();
        f.settle();
        QCOMPARE(screen.message(), u"Could not save that change."_s);
        QVERIFY(f.runtime.sent.isEmpty());
        // The switch had already moved when the write failed, so the screen has to go back to the
        // stored value, here the default.
        QCOMPARE(screen.settings(), DeviceSettings());
        QVERIFY(test::named<Switch>(*screen.findChild<HomeOverridesCard *>(), u"Play sound"_s)
                    ->isChecked());
        QCOMPARE(screen.findChild<HomeAlertsCard *>()->rows().size(), 1);

        // The same click again, now with a store that can be written: a failed save must not leave
        // the control stuck or out of step.
        f.storeFixture.setWritable(true);
        if (change == u"sound"_s)
            QTest::mouseClick(
                test::named<Switch>(*screen.findChild<HomeOverridesCard *>(), u"Play sound"_s),
                Qt::LeftButton);
        else
            test::named<QPushButton>(*screen.findChild<HomeAlertsCard *>(),
                                     u"Clear on this device"_s)
                ->click();
        f.settle();
        // The one comparison serves both rows: the sound is off only if the switch was the change,
        // and the history is empty only if clearing was.
        QCOMPARE(f.store.settings().audioEnabled(), change != u"sound"_s);
        QCOMPARE(f.store.recentAlerts().size(), change == u"clear"_s ? 0 : 1);
    }

    // Texts from the server or from other people are shown as they are: markup in them is never
    // read (no image fetched, no text hidden or restyled).
    void outsideTextsAreShownAsPlainText()
    {
        // Tags like these are what a QLabel left on its automatic text format would take for rich
        // text.
        const QString markup = u"<b>x</b><img src=\"file:///etc/hostname\">"_s;
        Fixture f;
        // The same markup goes into each place that can hold text from outside: device id and
        // name, chime name, alert title and body, and the link's error.
        test::await(f.store.savePairing(markup, markup, u"token"_s));
        test::await(f.store.saveChimes(QJsonArray{
            QJsonObject{{u"slug"_s, u"door"_s}, {u"name"_s, markup}, {u"version"_s, 1}}}));
        f.addAlerts({AlertRecord(u"a"_s, u"door"_s, markup, markup, 1'700'000'000'000 - kMinute,
                                 u"rang"_s, false, false, {}, {})});
        HomeScreen &screen = f.open();
        screen.setStatus(LinkStatus(u"retrying"_s, markup, 0, 2));
        f.settle();

        QStringList where; // what each label holding it is there for
        for (QLabel *label : screen.findChildren<QLabel *>()) {
            // Labels that are hidden within the screen, or that hold other text, are passed over.
            if (!label->isVisibleTo(&screen) || !label->text().contains(markup))
                continue;
            const QString what = label->accessibleDescription().isEmpty()
                                     ? label->text()
                                     : label->accessibleDescription();
            // The format is checked, not the picture, because a label set to plain text cannot
            // read markup whatever it is given later.
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(what));
            where << what;
        }
        // The device's name and id, the link's error, the chime's name, the alert's title.
        QVERIFY2(where.size() >= 5, qPrintable(where.join(u" | "_s)));
    }

    void messageBarShowsItsWholeTextAtEveryWidth_data()
    {
        QTest::addColumn<int>("width"); // 0: the narrowest the cards fit in
        QTest::newRow("560, the window's first width") << 560;
        QTest::newRow("400") << 400;
        QTest::newRow("narrowest") << 0;
    }
    // The longest message, a revoked trigger's with "Remove" and ✕ beside it, wraps onto more
    // lines rather than being cut, down to the narrowest window.
    void messageBarShowsItsWholeTextAtEveryWidth()
    {
        QFETCH(int, width);
        const QString text =
            u"This trigger no longer exists. Whoever gave it to you has deleted it."_s;
        Fixture f;
        HomeScreen &screen = f.open();
        // For 0 the width is the smallest the screen's contents allow, so the row follows the
        // cards when their needs change.
        screen.resize(width > 0 ? width : screen.minimumSizeHint().width(), 720);
        f.settle();
        auto bar = screen.findChild<MessageBar *>();
        // The 0 means that the message does not go away by itself, and the true asks for the
        // dismiss button. With the action button this is the widest set beside the text.
        bar->show(text, 0, true, MessageBar::Action{u"Remove"_s, [] {}});
        f.settle();
        QCOMPARE(screen.message(), text);

        auto label = bar->findChild<QLabel *>();
        const QRect room = label->contentsRect();
        // The text is laid out again at the label's real width, with more height than it could
        // use. A result higher than the label means that lines are cut; a wider one means that a
        // word does not fit.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100'000),
                                                               Qt::TextWordWrap, text);
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(u"needs %1x%2, has %3x%4"_s.arg(needed.width())
                                .arg(needed.height())
                                .arg(room.width())
                                .arg(room.height())));
        QVERIFY2(
            screen.rect().contains(bar->geometry()),
            qPrintable(
                u"screen %1, bar %2 at %3"_s.arg(screen.width()).arg(bar->width()).arg(bar->x())));
        // The casts give the two buttons a common type, which the braced list needs.
        for (QWidget *button :
             {static_cast<QWidget *>(bar->findChild<QPushButton *>(u"messageAction"_s)),
              static_cast<QWidget *>(test::named<QToolButton>(*bar, u"Dismiss"_s))}) {
            QVERIFY(button->isVisible());
            QVERIFY(bar->rect().contains(button->geometry()));
            // A button may sit next to the text but not on top of it, also when the text has
            // wrapped.
            QVERIFY(!button->geometry().intersects(label->geometry()));
        }
    }

    // A message is the inverse of the page it floats on, in either look, also when the look was
    // given after the message was made.
    void messageBarIsTheInverseOfItsLook()
    {
        for (const Brightness look : {Brightness::light, Brightness::dark}) {
            QWidget page;
            page.resize(400, 200);
            auto bar = new MessageBar(&page);
            // The look is given to this page alone and after the bar was made, so the bar has to
            // take over a change; the app's own look stays light.
            AppTheme::applyTo(&page, look);
            page.show();
            bar->show(u"Rang Dad."_s);
            Fixture::settle();
            const QImage picture = page.grab().toImage();
            // Six pixels in from the left edge at half the height, a spot meant to show the bar's
            // background and not its letters. The bar is a child of the page, so its geometry fits
            // the page's picture.
            const QPoint inside = bar->geometry().topLeft() + QPoint(6, bar->height() / 2);
            // The bar's background is the text colour of the look the page has.
            QCOMPARE(picture.pixelColor(inside), AppColors::forBrightness(look).text);
        }
    }

    // A message that stays until answered (the shell's no-tray notice, a revoked trigger's) lies
    // over the bottom of the list: scrolled to the end, the last card is above it, not under it.
    // A brief one leaves the list as it is.
    void aMessageThatStaysHidesNothingAtTheEnd()
    {
        Fixture f;
        HomeScreen &screen = f.open(560);
        screen.resize(560, 720);
        f.settle();
        // A second bar beside the one the screen owns, so the screen has to make room for any
        // message placed in it, not only for its own.
        auto bar = new MessageBar(&screen); // as the shell puts up its notice
        auto scroll = screen.findChild<QScrollArea *>();
        QPushButton *unpair = screen.findChild<HomeAccountCard *>()->unpairButton();
        // The work is finished before scrolling, because a message that makes room changes the
        // maximum. The button's place is returned in the screen's coordinates, the same as those
        // of the bar.
        const auto unpairAtTheEnd = [&] {
            f.settle();
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            f.settle();
            return QRect(unpair->mapTo(&screen, QPoint(0, 0)), unpair->size());
        };
        // The range without a message, measured first so that the later checks can tell whether
        // the extra room has been taken back.
        const int range = scroll->verticalScrollBar()->maximum();

        bar->show(u"No tray here: start Tallowin again to reopen a closed window."_s, 0, false,
                  MessageBar::Action{u"Quit"_s, [] {}});
        QRect button = unpairAtTheEnd();
        QVERIFY2(!button.intersects(bar->geometry()),
                 qPrintable(u"button %1..%2, message from %3"_s.arg(button.top())
                                .arg(button.bottom())
                                .arg(bar->y())));
        QVERIFY(screen.rect().contains(button));
        // The keyboard reaching it while the list shows it under the message lifts it above.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() -
                                              bar->height() / 2 - 20);
        f.settle();
        // Makes sure that the button really lies under the message now; otherwise the check after
        // the focus change would pass without showing anything.
        QVERIFY(QRect(unpair->mapTo(&screen, QPoint(0, 0)), unpair->size())
                    .intersects(bar->geometry()));
        unpair->setFocus(Qt::TabFocusReason);
        f.settle();
        button = QRect(unpair->mapTo(&screen, QPoint(0, 0)), unpair->size());
        QVERIFY(!button.intersects(bar->geometry()));

        bar->hide();
        unpairAtTheEnd();
        // Hiding the message gives the room back exactly. The brief message after it, shown
        // without the 0, adds none.
        QCOMPARE(scroll->verticalScrollBar()->maximum(), range);
        bar->show(u"Rang Dad."_s);
        unpairAtTheEnd();
        QCOMPARE(scroll->verticalScrollBar()->maximum(), range);
        // The same message kept, now one that stays: room again.
        bar->show(u"Rang Dad."_s, 0, false);
        button = unpairAtTheEnd();
        QVERIFY(!button.intersects(bar->geometry()));
    }

    // Whole units, rounded down: 61 minutes are "1h ago", and 47 hours are 47 / 24 = 1 day. A time
    // ahead of the clock, as from a server running fast, reads as "just now" and not as a negative
    // age.
    void whenReadsRelativeTime_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59'000) << u"just now"_s;
        QTest::newRow("in the future") << qint64(-3 * kMinute) << u"just now"_s;
        QTest::newRow("5 min") << 5 * kMinute << u"5m ago"_s;
        QTest::newRow("61 min") << 61 * kMinute << u"1h ago"_s;
        QTest::newRow("47 h") << 47 * 60 * kMinute << u"1d ago"_s;
        QTest::newRow("3 days") << 3 * 24 * 60 * kMinute << u"3d ago"_s;
    }
    void whenReadsRelativeTime()
    {
        QFETCH(qint64, ago);
        const qint64 now = 1'700'000'000'000;
        // now is passed in, so this test needs neither a store nor a screen.
        QTEST(HomeCard::_when(now - ago, now), "text");
    }

    void chimesAreListedBySlug()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        QCOMPARE(screen.findChild<HomeChimesCard *>()->emptyLine(), u"Nothing synced yet."_s);
        // The chimes are saved in the order siren, door, Bell, so the sorted list cannot come out
        // right by accident.
        const QJsonObject siren{{u"slug"_s, u"siren"_s},
                                {u"name"_s, u"Siren"_s},
                                {u"version"_s, 3},
                                {u"spec"_s, QJsonObject{{u"priority"_s, u"critical"_s}}}};
        const QJsonObject door{
            {u"slug"_s, u"door"_s},
            {u"name"_s, u"Door"_s},
            {u"version"_s, 2},
            {u"spec"_s, QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"silent"_s}}}}}};
        // Has neither a version nor a spec, and is shown as "v1" and "chime".
        const QJsonObject bell{{u"slug"_s, u"Bell"_s}, {u"name"_s, u"Bell"_s}};
        test::await(f.store.saveChimes(QJsonArray{siren, door, bell}));
        // Reads the store at once instead of waiting for the ten-second refresh.
        screen.refresh();
        // Each entry is the name, then a line with slug, version and kind. "silent" comes from the
        // audio source, and a third line appears only for the critical chime.
        QCOMPARE(screen.findChild<HomeChimesCard *>()->shownRows(),
                 (QStringList{u"Bell\nBell \u00b7 v1 \u00b7 chime"_s,
                              u"Door\ndoor \u00b7 v2 \u00b7 silent"_s,
                              u"Siren\nsiren \u00b7 v3 \u00b7 chime\ncritical"_s}));
        QCOMPARE(screen.findChild<HomeChimesCard *>()->emptyLine(), QString());
    }

    void accountShowsWhereTheDeviceIsPaired()
    {
        Fixture f;
        HomeScreen &screen = f.open();
        QCOMPARE(screen.findChild<HomeAccountCard *>()->server(), Store::defaultBaseUrl());
        // Before pairing there is no id, and a dash is shown; the server line already has the
        // default address.
        QCOMPARE(screen.findChild<HomeAccountCard *>()->deviceId(), u"\u2014"_s);
        test::await(f.store.setBaseUrl(u"https://hub.example.test"_s));
        test::await(f.store.savePairing(u"dev-42"_s, u"Desk"_s, u"tok"_s));
        screen.refresh();
        QCOMPARE(screen.findChild<HomeAccountCard *>()->server(), u"https://hub.example.test"_s);
        QCOMPARE(screen.findChild<HomeAccountCard *>()->deviceId(), u"dev-42"_s);
    }

    void unpairAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("unpaired");
        QTest::newRow("Unpair") << u"click-unpair"_s << true;
        // Return keeps the pairing: the default is the answer that loses nothing.
        QTest::newRow("Return") << u"return"_s << false;
        QTest::newRow("Cancel") << u"click-cancel"_s << false;
        QTest::newRow("Escape") << u"escape"_s << false;
    }
    void unpairAsksFirst()
    {
        QFETCH(QString, answer);
        Fixture f;
        test::await(f.store.savePairing(u"dev-1"_s, u"Desk"_s, u"tok"_s));
        HomeScreen &screen = f.open();
        int calls = 0;
        // The callback counts when it is called and hands back a task that is finished at once.
        // The inner coroutine captures nothing, so it does not depend on the lambda object that
        // starts it, which is a temporary.
        screen.setOnUnpaired([&calls]() -> QCoro::Task<void> {
            ++calls;
            return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
        });
        screen.findChild<HomeAccountCard *>()->unpairButton()->click();
        // The dialog is a child of the screen, so it can be found there after the click, which
        // returns without waiting for an answer.
        auto dialog = screen.findChild<UnpairDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), u"Unpair this device?"_s);
        QVERIFY(test::named<QPushButton>(*dialog, u"Cancel"_s)->isDefault());
        if (answer == u"click-unpair")
            test::named<QPushButton>(*dialog, u"Unpair"_s)->click();
        else if (answer == u"click-cancel")
            test::named<QPushButton>(*dialog, u"Cancel"_s)->click();
        else
            QTest::keyClick(dialog, answer == u"return" ? Qt::Key_Return : Qt::Key_Escape);
        f.settle();
        // Compared with the row's expectation; the next line also rules out that one answer
        // unpairs twice.
        QTEST(calls == 1, "unpaired");
        QVERIFY(calls <= 1);
        QVERIFY(f.store.isPaired()); // the shell clears the pairing, not the screen
        QVERIFY(f.runtime.sent.isEmpty());
    }

    // 840 is the first width with two columns. 1600 is wider than the content may grow, so that
    // row also tests the centring.
    void layoutSwitchesToTwoColumnsAt840_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("two");
        QTest::newRow("839") << 839 << false;
        QTest::newRow("840") << 840 << true;
        QTest::newRow("1600") << 1600 << true;
    }
    void layoutSwitchesToTwoColumnsAt840()
    {
        QFETCH(int, width);
        QFETCH(bool, two);
        Fixture f;
        HomeScreen &screen = f.open(width);
        QCOMPARE(screen.isTwoColumns(), two);
        // Gives a card's top left corner in the screen's coordinates. The cards sit in different
        // containers, so their own positions could not be compared.
        auto left = [&](QWidget *w) { return w->mapTo(&screen, QPoint(0, 0)); };
        const QPoint status = left(screen.findChild<HomeStatusCard *>());
        const QPoint alerts = left(screen.findChild<HomeAlertsCard *>());
        const QPoint overrides = left(screen.findChild<HomeOverridesCard *>());
        const QPoint account = left(screen.findChild<HomeAccountCard *>());
        // These two hold in either layout: the order within a column does not change with the
        // width.
        QVERIFY(alerts.y() > status.y());
        QVERIFY(account.y() > overrides.y());
        if (two) {
            // The right column starts at the top, with the readiness card above the settings.
            QCOMPARE(left(screen.readinessCard()).y(), status.y());
            QVERIFY(overrides.y() > status.y());
            QCOMPARE(left(screen.readinessCard()).x(), overrides.x());
            QVERIFY(overrides.x() > status.x() + screen.findChild<HomeStatusCard *>()->width());
            QCOMPARE(screen.findChild<HomeOverridesCard *>()->width(),
                     screen.findChild<HomeStatusCard *>()->width());
            // Centred, at most 1100 wide.
            const int span =
                overrides.x() + screen.findChild<HomeOverridesCard *>()->width() - status.x();
            QVERIFY(span <= HomeScreen::kMaxContentWidth);
            // The free space to the left of the first column must match that to the right of the
            // second, give or take 12 pixels.
            QVERIFY(qAbs(status.x() - (screen.width() -
                                       (overrides.x() +
                                        screen.findChild<HomeOverridesCard *>()->width()))) <= 12);
        } else {
            // In one column the settings follow below the alerts, at the same left edge.
            QCOMPARE(overrides.x(), status.x());
            QVERIFY(overrides.y() > alerts.y());
        }
    }

    void screenCanGoWhileAnAcknowledgementIsStored()
    {
        Fixture f;
        f.addAlerts({record(u"w1"_s, u"rang"_s, true)});
        HomeScreen &screen = f.open();
        screen.findChild<HomeAlertsCard *>()->rows().value(0)->findChild<QPushButton *>()->click();
        // Comes straight after the click, with no events processed in between, so the
        // acknowledgement is still under way when its screen is destroyed.
        f.screen.reset(); // the shell replaced the screen meanwhile
        f.settle();
        // The store and the service still learn of it; nothing of the screen is touched.
        QVERIFY(f.store.recentAlerts().first().acknowledgedAtMs());
        QCOMPARE(f.runtime.kinds(), QStringList{u"ack"_s});
    }

    void tabReachesEveryControlInReadingOrder()
    {
        Fixture f;
        f.addAlerts({record(u"w"_s, u"silent"_s, true)});
        HomeScreen &screen = f.open(1000);
        QList<QWidget *> chain;
        // The tab order is a ring, so the walk starts at the refresh button and ends when it gets
        // back there. The limit of 200 is a second way out.
        QWidget *w = test::named<QToolButton>(screen, u"Re-sync and refresh status"_s);
        do {
            // The policy is tested as a bit, because policies such as strong focus contain the one
            // for Tab.
            if (w->isVisibleTo(&screen) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
                chain << w;
            w = w->nextInFocusChain();
        } while (w != test::named<QToolButton>(screen, u"Re-sync and refresh status"_s) &&
                 chain.size() < 200);
        // The other direction: a control that takes Tab but is missing from the walk could not be
        // reached by keyboard. The class name tells which one it was.
        for (auto control : screen.findChildren<QWidget *>()) {
            if (control->isVisibleTo(&screen) && (control->focusPolicy() & Qt::TabFocus))
                QVERIFY2(chain.contains(control), control->metaObject()->className());
        }
        // A control that is not in the chain gives -1, which breaks the chain of comparisons at
        // the end.
        auto at = [&](QWidget *control) { return chain.indexOf(control); };
        // Down the left column (alerts), then down the right one (overrides ... account).
        const int ack =
            at(screen.findChild<HomeAlertsCard *>()->rows().value(0)->findChild<QPushButton *>());
        const int clear = at(test::named<QPushButton>(*screen.findChild<HomeAlertsCard *>(),
                                                      u"Clear on this device"_s));
        const int volume = at(screen.findChild<HomeOverridesCard *>()->findChild<QSlider *>());
        const int sound =
            at(test::named<Switch>(*screen.findChild<HomeOverridesCard *>(), u"Play sound"_s));
        const int chip =
            at(screen.findChild<HomeCheckInCard *>()->findChildren<QPushButton *>().first());
        const int unpair = at(screen.findChild<HomeAccountCard *>()->unpairButton());
        // The refresh button has index 0, hence the first comparison. Only the order is fixed, not
        // the exact places, so new controls may come in between.
        QVERIFY(0 < ack && ack < clear && clear < volume && volume < sound && sound < chip &&
                chip < unpair);
    }

    void everyControlHasAName()
    {
        Fixture f;
        // An alert that waits for an answer, so that the button in its row is among those checked.
        f.addAlerts({record(u"w"_s, u"silent"_s, true)});
        HomeScreen &screen = f.open(1000);
        for (auto w : screen.findChildren<QAbstractButton *>()) {
            // Visible text serves as a name too; a button with only an icon has to have an
            // accessible one.
            if (w->isVisibleTo(&screen))
                QVERIFY2(!w->accessibleName().isEmpty() || !w->text().isEmpty(),
                         w->metaObject()->className());
        }
        // The slider is not a button, so the loop above does not meet it, and it has no text to
        // fall back on.
        QVERIFY(!screen.findChild<HomeOverridesCard *>()
                     ->findChild<QSlider *>()
                     ->accessibleName()
                     .isEmpty());
    }
};

// Makes the QApplication for the widgets and runs the slots; the moc output is included below
// since the test class is defined in this source file.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
