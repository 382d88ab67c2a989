/*
 * Checks how readiness facts become warning rows, first as plain data and then on a real home
 * screen whose sources are fakes. The table test feeds facts straight into readinessRows, while
 * the screen tests push new values into the fake sources or the link status and read the rows back
 * from the card. Fixture ties the fakes, a fresh store and the screen together, and its open() has
 * to run before anything on the screen is touched. The last two tests need no screen: they run the
 * first-pairing step against a store and look at the fake autostart setting.
 */
#include "await_task.h"
#include "fake_clock.h"
#include "fake_readiness_sources.h"
#include "store_fixture.h"

#include "alarm/alarm_runtime.h"
#include "models/readiness.h"
#include "shell/obrin_shell.h"
#include "ui/home/home_readiness_card.h"
#include "ui/home/home_screen.h"
#include "ui/home/home_settings_cards.h"
#include "ui/home/readiness_monitor.h"
#include "ui/theme.h"
#include "ui/widgets/switch.h"

#include <QApplication>
#include <QTest>

// QTest::addColumn and QFETCH carry the facts through Qt's meta-type system, so the type has to be
// known to it before the table test uses it.
Q_DECLARE_METATYPE(tallowin::ReadinessFacts)

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

// Satisfies the runtime the screen asks for without doing any work: start and stop finish at once,
// and alarm messages are dropped.
class QuietRuntime final : public AlarmRuntime {
public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void toAlarm(const QVariant &) override {}
    // The same id for every listener does no harm here, because unlisten ignores it and no
    // listener is ever called.
    ListenerId listen(QObject *, Listener) override { return 1; }
    void unlisten(ListenerId) override {}
};

// Keeps the order of the rows, so comparing the result checks the ranking as well as which rows
// are present.
QStringList keysOf(const QList<ReadinessRow> &rows)
{
    QStringList keys;
    for (const ReadinessRow &row : rows)
        keys << row.key();
    return keys;
}

LinkStatus live()
{
    return LinkStatus(u"live"_s, std::nullopt, 3, std::nullopt);
}

// Runs the event loop in ten short rounds, since handling one event may queue another, as when a
// coroutine resumes. Each round is capped at about 5 ms, so work that takes longer may still be
// pending afterwards.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A home screen over a fresh store, with every readiness source faked and a live link.
struct Fixture {
    // Members are destroyed in reverse order, so the screen goes first, while the runtime and
    // store it was given and the fakes still exist. Keep the screen last.
    test::FakeClock clock;
    test::FakeReadinessSources sources;
    test::StoreFixture storeFixture;
    Store store = storeFixture.store();
    QuietRuntime runtime;
    std::unique_ptr<HomeScreen> screen;

    HomeReadinessCard &open()
    {
        // The pairing is saved and awaited before the screen is built, so the screen starts out on
        // a paired store.
        test::await(store.savePairing(u"dev"_s, u"Desk"_s, u"token"_s));
        screen = std::make_unique<HomeScreen>(store, runtime);
        screen->setStatus(live());
        screen->resize(600, 900);
        screen->show();
        settle();
        return *screen->readinessCard();
    }
};

} // namespace

class TestReadiness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppTheme::instance().apply(Brightness::light); }

    void rowsComeMostSeriousFirst_data()
    {
        QTest::addColumn<ReadinessFacts>("facts");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("firstTitle");

        const ReadinessFacts ready{};
        QTest::newRow("nothing in the way") << ready << QStringList() << QString();
        ReadinessFacts f = ready;
        // 19 and 20 straddle the limit: 19 gives a sound row, while 20 gives none.
        f.output = {SoundOutputFacts::State::ok, 19};
        QTest::newRow("quiet output")
            << f << QStringList{u"sound"_s} << u"The computer\u2019s volume is at 19%"_s;
        f.output = {SoundOutputFacts::State::ok, 20};
        QTest::newRow("20 % is enough") << f << QStringList() << QString();
        f.output = {SoundOutputFacts::State::muted, 80};
        QTest::newRow("muted output")
            << f << QStringList{u"sound"_s} << u"The computer\u2019s sound is muted"_s;
        f.output = {SoundOutputFacts::State::none, 0};
        QTest::newRow("no output") << f << QStringList{u"sound"_s} << u"No sound output"_s;
        f = ready;
        f.output = {SoundOutputFacts::State::muted, 80};
        // Two sound problems at once still give a single sound row, and this one decides its
        // title.
        f.chimeSoundOff = true;
        QTest::newRow("our own switch is named before the system's")
            << f << QStringList{u"sound"_s} << u"Sound is off on this device"_s;
        f = ready;
        f.chimeVolumeZero = true;
        QTest::newRow("our volume at 0")
            << f << QStringList{u"sound"_s} << u"The volume here is 0%"_s;
        f = ready;
        f.notifications = {true, true, {}};
        QTest::newRow("no server outranks do not disturb")
            << f << QStringList{u"notifications"_s} << u"No notification server"_s;
        f = ready;
        // The facts are set in a different order from the expected keys, so the ranking must come
        // from readinessRows itself.
        f.trayAvailable = false;
        f.startAtLogin = false;
        f.notifications.doNotDisturb = true;
        f.output = {SoundOutputFacts::State::ok, 5};
        f.linkDownLong = true;
        f.keyring = KeyringFacts::locked;
        QTest::newRow("all at once")
            << f << QStringList{u"keyring"_s, u"link"_s,          u"sound"_s,
                                u"login"_s,   u"notifications"_s, u"tray"_s}
            << u"The system keyring is locked"_s;
        f = ready;
        // An unknown value must not warn; only a definite false, as in the case above, gives the
        // login row.
        f.startAtLogin = std::nullopt;
        QTest::newRow("start at login not known yet") << f << QStringList() << QString();
    }

    void rowsComeMostSeriousFirst()
    {
        QFETCH(ReadinessFacts, facts);
        QFETCH(QStringList, keys);
        QFETCH(QString, firstTitle);
        const QList<ReadinessRow> rows = readinessRows(facts);
        QCOMPARE(keysOf(rows), keys);
        // first() on an empty list is not allowed, so title and action are checked only when a row
        // exists.
        if (!rows.isEmpty()) {
            QCOMPARE(rows.first().title(), firstTitle);
            QVERIFY(!rows.first().action().isEmpty());
        }
    }

    void eachRowAppearsAndClearsLive()
    {
        Fixture f;
        HomeReadinessCard &card = f.open();
        QCOMPARE(card.title(), u"Ready to ring"_s);
        QVERIFY(card.rows().isEmpty());

        // No settle() follows, so the card has to update within the set() call itself.
        f.sources.output->set({SoundOutputFacts::State::muted, 70});
        QCOMPARE(keysOf(card.rows()), QStringList{u"sound"_s});
        QWidget *row = card.rowWidget(u"sound"_s);
        QVERIFY(row && row->isVisible());
        QCOMPARE(row->accessibleName(), card.rows().first().accessibleName());
        QVERIFY(row->accessibleName().startsWith(u"The computer\u2019s sound is muted. "_s));

        f.sources.notifications->set({false, true, u"fake"_s});
        f.sources.tray->set(false);
        QCOMPARE(keysOf(card.rows()), (QStringList{u"sound"_s, u"notifications"_s, u"tray"_s}));
        QCOMPARE(card.title(), u"3 things may keep an alarm from you"_s);

        f.sources.output->set({SoundOutputFacts::State::ok, 70});
        f.sources.notifications->set({false, false, u"fake"_s});
        f.sources.tray->set(true);
        QCOMPARE(card.title(), u"Ready to ring"_s);
        // A cleared row has no widget any more, so the row pointer taken earlier must not be used
        // from here on.
        QVERIFY(!card.rowWidget(u"sound"_s));
    }

    void ownSettingsAndStartAtLoginRaiseRows()
    {
        Fixture f;
        f.sources.startAtLogin.enabled = false;
        HomeReadinessCard &card = f.open();
        QCOMPARE(keysOf(card.rows()), QStringList{u"login"_s});
        auto &desktop = *f.screen->findChild<HomeDesktopCard *>();
        QVERIFY(!desktop.startAtLoginSwitch()->isChecked());

        // The switch turns it on, and the row goes.
        desktop.startAtLoginSwitch()->click();
        settle();
        // Exactly one write: showing the new state on the switch must not trigger another.
        QCOMPARE(f.sources.startAtLogin.sets, 1);
        QVERIFY(f.sources.startAtLogin.enabled);
        QVERIFY(desktop.startAtLoginSwitch()->isChecked());
        QVERIFY(card.rows().isEmpty());

        // "Play sound" off is a sound row of its own.
        auto sound = f.screen->findChild<HomeOverridesCard *>()->findChildren<Switch *>().first();
        QVERIFY(sound->isChecked());
        sound->click();
        settle();
        QCOMPARE(keysOf(card.rows()), QStringList{u"sound"_s});
        QCOMPARE(card.rows().first().title(), u"Sound is off on this device"_s);
    }

    void aSwitchThatFailsGoesBack()
    {
        Fixture f;
        f.sources.startAtLogin.failure = u"Your own autostart entry is left as it is: x"_s;
        f.open();
        auto &desktop = *f.screen->findChild<HomeDesktopCard *>();
        QVERIFY(desktop.startAtLoginSwitch()->isChecked());
        desktop.startAtLoginSwitch()->click();
        settle();
        // The click turned the switch off; the failed write has to bring it back on and put the
        // reason in the screen's message.
        QVERIFY(desktop.startAtLoginSwitch()->isChecked());
        QCOMPARE(f.screen->message(), f.sources.startAtLogin.failure);
    }

    void watchesOnlyWhileShown()
    {
        Fixture f;
        HomeReadinessCard &card = f.open();
        QVERIFY(f.sources.output->watching);
        QVERIFY(f.sources.notifications->watching);
        QVERIFY(f.sources.tray->watching);
        // Remembered as a baseline, so the later check counts only the restart caused by showing
        // the screen again.
        const int starts = f.sources.output->starts;

        f.screen->hide();
        QVERIFY(!f.sources.output->watching);
        QVERIFY(!f.sources.notifications->watching);
        QVERIFY(!f.sources.tray->watching);
        QVERIFY(!card.monitor().isWatching());
        // Unseen while hidden, found again once shown.
        f.sources.output->set({SoundOutputFacts::State::none, 0});
        QVERIFY(card.rows().isEmpty());
        f.screen->show();
        settle();
        QCOMPARE(f.sources.output->starts, starts + 1);
        QCOMPARE(keysOf(card.rows()), QStringList{u"sound"_s});
    }

    void linkDownForOverAMinuteRaisesARow()
    {
        Fixture f;
        HomeReadinessCard &card = f.open();
        f.screen->setStatus(LinkStatus(u"retrying"_s, u"Heartbeat timed out."_s, 3, 4));
        // Stops one second short of the limit. The 2000 ms further down end one second past it,
        // counted from the first status that was down; a restarted count would have reached only
        // 2000 ms and given no row.
        f.clock.advance(ReadinessMonitor::kLinkGraceMs - 1000);
        QVERIFY(card.rows().isEmpty());
        // Another status while still down does not restart the minute.
        f.screen->setStatus(LinkStatus(u"connecting"_s, std::nullopt, 3, std::nullopt));
        f.clock.advance(2000);
        QCOMPARE(keysOf(card.rows()), QStringList{u"link"_s});
        f.screen->setStatus(live());
        QVERIFY(card.rows().isEmpty());
    }

    void theFirstPairingSwitchesStartAtLoginOn()
    {
        // The fakes are never passed to startAtLoginOnFirstPairing, yet it acts on them, so they
        // must exist before the call.
        test::FakeReadinessSources sources;
        test::StoreFixture storeFixture;
        Store store = storeFixture.store();
        sources.startAtLogin.enabled = false;
        test::await(startAtLoginOnFirstPairing(store));
        QVERIFY(sources.startAtLogin.enabled);
        // This mark in the store outlives clearPairing, which is why the second call below leaves
        // the setting alone.
        QVERIFY(store.startAtLoginOffered());

        // Switched off later, it stays off through the next pairing (and an unpairing between).
        sources.startAtLogin.enabled = false;
        test::await(store.clearPairing());
        test::await(startAtLoginOnFirstPairing(store));
        QVERIFY(!sources.startAtLogin.enabled);
        QCOMPARE(sources.startAtLogin.sets, 1);
    }

    void aHandMadeEntryIsNotSwitchedOnByPairing()
    {
        test::FakeReadinessSources sources;
        test::StoreFixture storeFixture;
        sources.startAtLogin.enabled = false;
        sources.startAtLogin.handMade = true;
        test::await(startAtLoginOnFirstPairing(storeFixture.store()));
        // Counting writes proves that the entry was not touched at all, which the enabled flag
        // alone could not show.
        QCOMPARE(sources.startAtLogin.sets, 0);
        QVERIFY(!sources.startAtLogin.enabled);
    }
};

QTEST_MAIN(TestReadiness)
#include "tst_readiness.moc"
