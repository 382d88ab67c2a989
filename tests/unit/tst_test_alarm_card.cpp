/*
 * Drives a real home screen over a fake runtime and checks its test-alarm card: which sounds it
 * offers, which one is chosen and what a ring request carries. A Fixture saves chimes to a store,
 * shows the screen and lets events settle; the tests then press chips and the ring button and read
 * the "test" calls the fake runtime recorded. Chimes go into the store before the screen is built,
 * and a later change to them is followed by refresh() before the card is read again.
 */
#include "await_task.h"
#include "fake_alarm_runtime.h"
#include "fake_clock.h"
#include "find_widget.h"
#include "store_fixture.h"

#include "ui/home/home_screen.h"
#include "ui/home/home_test_alarm_card.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTest>

using namespace tallowin;
using namespace Qt::Literals::StringLiterals;

namespace {

QJsonObject chime(const QString &slug, const QString &name)
{
    return {{u"slug"_s, slug}, {u"name"_s, name}, {u"version"_s, 1}, {u"spec"_s, QJsonObject{}}};
}

// Members are destroyed in reverse order, so the screen goes before the store and the runtime it
// was built on.
struct Fixture {
    test::FakeClock clock;
    test::StoreFixture storeFixture;
    Store store = storeFixture.store();
    test::FakeAlarmRuntime runtime;
    std::unique_ptr<HomeScreen> screen;

    explicit Fixture(const QJsonArray &chimes)
    {
        runtime.running = true;
        test::await(store.saveChimes(chimes));
        screen = std::make_unique<HomeScreen>(store, runtime);
        screen->resize(600, 900);
        screen->show();
        settle();
    }
    static void settle()
    {
        // Handling one event can post another, so a single pass may not be enough. Twenty passes
        // of at most 5 ms each keep the wait to roughly 100 ms.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    HomeTestAlarmCard &card() { return *screen->findChild<HomeTestAlarmCard *>(); }
    QPushButton *chip(const QString &label)
    {
        return test::named<QPushButton>(card(), u"Test with "_s + label);
    }
    QList<QVariantMap> tests() const { return runtime.ofKind(u"test"_s); }
};

} // namespace

class TestTestAlarmCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The chooser offers the cached chimes in the chimes card's order, then the built-in sound,
    // and starts on the first of them; the button asks the service for that chime.
    void chooserStartsOnTheFirstCachedChime_data()
    {
        QTest::addColumn<QJsonArray>("chimes");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QString>("sent");
        QTest::newRow("nothing cached")
            << QJsonArray() << QStringList{u"Built-in sound"_s} << QString();
        // By slug, door comes before zulu. Both the saved order and the order by name (Alarm,
        // Zebra door) would put zulu first, so neither of those can pass this row.
        QTest::newRow("by slug, not by name")
            << QJsonArray{chime(u"zulu"_s, u"Alarm"_s), chime(u"door"_s, u"Zebra door"_s)}
            << QStringList{u"Zebra door"_s, u"Alarm"_s, u"Built-in sound"_s} << u"door"_s;
    }

    void chooserStartsOnTheFirstCachedChime()
    {
        QFETCH(QJsonArray, chimes);
        QFETCH(QStringList, choices);
        QFETCH(QString, sent);
        Fixture f(chimes);
        QCOMPARE(f.card().choices(), choices);
        QVERIFY(f.chip(choices.first())->isChecked());
        QTest::mouseClick(test::named<QPushButton>(f.card(), u"Ring a test alarm"_s),
                          Qt::LeftButton);
        QCOMPARE(f.tests().size(), 1);
        // For the built-in sound the expected value is a null string, which compares equal to an
        // empty one.
        QCOMPARE(f.tests().first().value(u"chime"_s).toString(), sent);
    }

    void thePickHoldsUntilItsChimeIsGone()
    {
        Fixture f({chime(u"bell"_s, u"Bell"_s), chime(u"siren"_s, u"Siren"_s)});
        QTest::mouseClick(f.chip(u"Siren"_s), Qt::LeftButton);
        QVERIFY(f.chip(u"Siren"_s)->isChecked());
        QVERIFY(!f.chip(u"Bell"_s)->isChecked());
        f.screen->refresh();
        QCOMPARE(f.card().chosenChime(), u"siren"_s);
        // Rings with the keyboard, so the pick is shown to reach the service without a mouse click
        // on the button.
        QTest::keyClick(test::named<QPushButton>(f.card(), u"Ring a test alarm"_s), Qt::Key_Space);
        QCOMPARE(f.tests().last().value(u"chime"_s).toString(), u"siren"_s);

        // A sync took it away: the first chime again.
        test::await(f.store.saveChimes({chime(u"bell"_s, u"Bell"_s)}));
        f.screen->refresh();
        QCOMPARE(f.card().choices(), (QStringList{u"Bell"_s, u"Built-in sound"_s}));
        // Falls back to the first chime, not to the built-in sound, although that entry was on
        // offer throughout.
        QCOMPARE(f.card().chosenChime(), u"bell"_s);
        QVERIFY(f.chip(u"Bell"_s)->isChecked());

        QTest::mouseClick(f.chip(u"Built-in sound"_s), Qt::LeftButton);
        QTest::mouseClick(f.card().ringButton(), Qt::LeftButton);
        QCOMPARE(f.tests().last().value(u"chime"_s).toString(), QString());
    }

    // While the user has stopped receiving alarms there is no service to ring it.
    void unavailableWhileStopped()
    {
        Fixture f({});
        f.screen->setStatus(LinkStatus::stopped());
        QVERIFY(!f.card().ringButton()->isEnabled());
        QCOMPARE(f.card().note(), u"Start receiving alarms again to ring a test alarm."_s);
        // Being offline is not the same as being stopped: the button works again and the note is
        // cleared.
        f.screen->setStatus(LinkStatus::offline());
        QVERIFY(f.card().ringButton()->isEnabled());
        QVERIFY(f.card().note().isEmpty());
    }
};

QTEST_MAIN(TestTestAlarmCard)
#include "tst_test_alarm_card.moc"
