/*
 * Tests for virtual time and for the coroutine helpers that run on it. Timers and sleeps are
 * driven by moving a fake clock forward by hand, so due times are checked to the millisecond
 * without real waiting. Wait is tested through a small coroutine that notes when it resumes;
 * unless the wait had already ended, that note appears only after events have been processed.
 * Detached tasks are judged by what reaches the captured log.
 */
#include "fake_clock.h"
#include "log_capture.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/wait.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallowin;

namespace {

// Holds plain pointers across the suspension, so the wait and the list must outlive the
// resumption.
QCoro::Task<void> waitAndNote(Wait *wait, QStringList *notes)
{
    co_await *wait;
    notes->append(QStringLiteral("resumed"));
}

} // namespace

class TestClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timersFireInDueOrder()
    {
        test::FakeClock clock(1000);
        QStringList fired;
        auto late = clock.singleShot(300, [&] { fired << QStringLiteral("late"); });
        auto early = clock.singleShot(100, [&] { fired << QStringLiteral("early"); });
        // Due at 1000 + 150 = 1150 and then at 1300. nowMs() inside the callback gives the due
        // time, not 1299 where the first advance ends.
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
        // Ends at 1000 + 299 + 1 + 1000 = 2300. A periodic timer still running would have ticked
        // at 1450 and after, taking the list past four entries.
        clock.advance(1000);
        QCOMPARE(fired.size(), 4);
        QCOMPARE(clock.nowMs(), 2300);
    }

    void sleepResumesAtVirtualTime()
    {
        test::FakeClock clock(0);
        qint64 wokeAt = -1;
        // Pointers come in as parameters because a coroutine copies those into its frame, while
        // captures would stay in the lambda object.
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
        // The co_return is not reached, but it makes the lambda a coroutine, so the failure is
        // stored in the task instead of being thrown at the call.
        auto failing = []() -> QCoro::Task<void> {
            throw Failure(QStringLiteral("boom"));
            co_return;
        };
        // Both tasks fail with the same text, yet one line is expected: the prefix joined to the
        // message of the first.
        runDetached(failing(), QStringLiteral("chore failed: "));
        runDetachedQuietly(failing());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("chore failed: boom")});
    }

    // A wait ends on the first of its triggers, resumes its coroutine from the event loop (never
    // inside the signal, the timer or the call), and nothing after the first changes anything.
    void waitEndsOnTheFirstOfItsTriggers_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("signal") << QStringLiteral("signal");
        QTest::newRow("time limit") << QStringLiteral("limit");
        QTest::newRow("call") << QStringLiteral("call");
        QTest::newRow("ended before the wait") << QStringLiteral("before");
    }
    void waitEndsOnTheFirstOfItsTriggers()
    {
        QFETCH(QString, first);
        test::FakeClock clock(0);
        QObject sender;
        QStringList notes;
        Wait wait;
        wait.endOn(&sender, &QObject::objectNameChanged);
        wait.limit(100, clock);
        if (first == u"before")
            wait.end();
        auto task = waitAndNote(&wait, &notes);
        if (first == u"before") {
            // Nothing to wait for: the coroutine went straight on.
            QCOMPARE(notes, QStringList{QStringLiteral("resumed")});
        } else if (first == u"signal") {
            sender.setObjectName(QStringLiteral("a"));
        } else if (first == u"call") {
            wait.end();
        } else {
            clock.advance(99); // timers fire and queued calls run in advance()
            QVERIFY(notes.isEmpty());
            clock.advance(1);
        }
        if (first == u"signal" || first == u"call")
            QVERIFY(notes.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(notes, QStringList{QStringLiteral("resumed")});
        QCOMPARE(wait.timedOut(), first == u"limit");

        // A name other than "a", since Qt emits objectNameChanged only when the name really
        // changes.
        sender.setObjectName(QStringLiteral("b"));
        clock.advance(1000);
        wait.end();
        QCoreApplication::processEvents();
        QCOMPARE(notes.size(), 1);
        QCOMPARE(wait.timedOut(), first == u"limit");
    }

    // Several coroutines may wait for the same end; each is resumed once.
    void everyWaiterResumes()
    {
        QStringList notes;
        Wait wait;
        auto one = waitAndNote(&wait, &notes);
        auto two = waitAndNote(&wait, &notes);
        wait.end();
        QCoreApplication::processEvents();
        QCOMPARE(notes.size(), 2);
    }
};

// A core application is enough here: processEvents() needs one, but no widget is shown.
QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
