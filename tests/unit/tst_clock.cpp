#include "fake_clock.h"
#include "log_capture.h"

#include "core/async.h"
#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallowin;

class TestClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timersFireInDueOrder()
    {
        test::FakeClock clock(1000);
        QStringList fired;
        auto late = clock.singleShot(300, [&] { fired << QStringLiteral("late"); });
        auto early = clock.singleShot(100, [&] { fired << QStringLiteral("early"); });
        auto tick =
            clock.periodic(150, [&] { fired << QStringLiteral("tick@%1").arg(clock.nowMs()); });
        auto cancelled = clock.singleShot(50, [&] { fired << QStringLiteral("cancelled"); });
        cancelled->cancel();

        clock.advance(299);
        QCOMPARE(fired, (QStringList{QStringLiteral("early"), QStringLiteral("tick@1150")}));
        clock.advance(1);
        // Equal due times fire in the order they were scheduled.
        QCOMPARE(fired.mid(2), (QStringList{QStringLiteral("late"), QStringLiteral("tick@1300")}));
        tick.reset(); // dropping the handle cancels the periodic timer
        clock.advance(1000);
        QCOMPARE(fired.size(), 4);
        QCOMPARE(clock.nowMs(), 2300);
    }

    void sleepResumesAtVirtualTime()
    {
        test::FakeClock clock(0);
        qint64 wokeAt = -1;
        auto sleeper = [](Clock *c, qint64 *out) -> QCoro::Task<void> {
            co_await c->sleep(2500);
            *out = c->nowMs();
        };
        auto task = sleeper(&clock, &wokeAt);
        clock.advance(2499);
        QCOMPARE(wokeAt, -1);
        clock.advance(1);
        QCOMPARE(wokeAt, 2500);
    }

    void detachedFailureIsLoggedOnce()
    {
        test::LogCapture log;
        auto failing = []() -> QCoro::Task<void> {
            throw Failure(QStringLiteral("boom"));
            co_return;
        };
        runDetached(failing(), QStringLiteral("chore failed: "));
        runDetachedQuietly(failing());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("chore failed: boom")});
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
