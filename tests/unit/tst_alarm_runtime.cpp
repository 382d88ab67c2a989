/*
 * Tests the in-process alarm runtime against a scripted handler and a fake clock, and then the
 * decoding of link status maps. Each runtime test builds its own Fixture, drives start, stop and
 * messages through it, and compares the text log that the handler or the listeners left behind.
 * Messages to the service go through the runtime, while messages to the UI go through the shared
 * InProcessHost instance. Those arrive through the event loop, so such tests poll for the result
 * instead of reading it straight after sending.
 */
#include "await_task.h"
#include "fake_clock.h"

#include "alarm/alarm_runtime.h"
#include "core/failure.h"
#include "models/link_status.h"

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace tallowin;

namespace {

// Records what the runtime asks of it; onStart waits until the test releases it.
class ScriptedHandler : public QObject, public TaskHandler {
    Q_OBJECT
public:
    explicit ScriptedHandler(int serial) : serial(serial) {}

    // Logs "start" before it can suspend, so a test sees the entry while the start is still
    // pending. The failure check comes after the wait, so a handler with both flags set fails only
    // once released.
    QCoro::Task<void> onStart(QDateTime) override
    {
        calls << QStringLiteral("start");
        if (holdStart)
            co_await qCoro(this, &ScriptedHandler::released);
        if (failStart)
            throw Failure(QStringLiteral("store unavailable"));
    }
    void onRepeatEvent(QDateTime) override { calls << QStringLiteral("repeat"); }
    void onReceiveData(const QVariant &data) override
    {
        // Only the "t" entry is logged, so a message built by kind("status") shows up as
        // "data:status".
        calls << QStringLiteral("data:") + data.toMap().value(QStringLiteral("t")).toString();
    }
    QCoro::Task<void> onDestroy(QDateTime, bool timedOut) override
    {
        // The two spellings let a comparison of the whole log also prove that the stop did not
        // time out.
        calls << (timedOut ? QStringLiteral("destroy:timeout") : QStringLiteral("destroy"));
        co_return;
    }

    int serial;
    // Read when onStart runs, so it has to be set before then; Fixture's factory copies it in at
    // creation.
    bool holdStart = false;
    bool failStart = false;
    QStringList calls;

Q_SIGNALS:
    // Emit only after onStart has suspended on it, since an earlier emission is not remembered and
    // the start would keep waiting.
    void released();
};

// Member order matters: the factory uses the flags and the list, so runtime is declared last,
// which builds it after them and destroys it before them.
struct Fixture {
    test::FakeClock clock;
    // Shared ownership keeps each handler's log readable after the runtime has stopped, and the
    // size tells how many handlers were created.
    std::vector<std::shared_ptr<ScriptedHandler>> made;
    // Both flags affect only handlers created later; changing them leaves an existing handler as
    // it is.
    bool holdNext = false;
    bool failNext = false;
    InProcessRuntime runtime{[this] {
                                 // The size is taken before the push, so serials start at 1.
                                 auto h = std::make_shared<ScriptedHandler>(int(made.size()) + 1);
                                 h->holdStart = holdNext;
                                 h->failStart = failNext;
                                 made.push_back(h);
                                 return h;
                             },
                             InProcessHost::instance()};
};

// Builds a message with a single entry under "t", the key that the handler and the listeners read
// back.
ServiceMessage kind(const QString &t)
{
    return {{QStringLiteral("t"), t}};
}

} // namespace

class TestAlarmRuntime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagesReachOnlyARunningService()
    {
        Fixture f;
        // Of the three sends, only the one between start and stop may appear in the log.
        f.runtime.toAlarm(kind(QStringLiteral("status"))); // nobody to receive it
        test::await(f.runtime.start());
        f.runtime.toAlarm(kind(QStringLiteral("status")));
        test::await(f.runtime.stop());
        f.runtime.toAlarm(kind(QStringLiteral("status")));
        QCOMPARE(f.made.size(), size_t(1));
        QCOMPARE(f.made[0]->calls,
                 (QStringList{QStringLiteral("start"), QStringLiteral("data:status"),
                              QStringLiteral("destroy")}));
    }

    void secondStartWhileStartingMakesNoSecondHandler()
    {
        Fixture f;
        f.holdNext = true;
        // The task is kept, not awaited, because this start cannot finish until released is
        // emitted below.
        auto first = f.runtime.start();
        QVERIFY(f.runtime.hasHandler());
        // Messages already reach the service while it comes up.
        f.runtime.toAlarm(kind(QStringLiteral("active")));
        // This await has to return while the first start is still held. If the second start waited
        // for the first, the test would hang here, since the release comes later.
        test::await(f.runtime.start());
        QCOMPARE(f.made.size(), size_t(1));
        QVERIFY(!f.runtime.isRunning());
        Q_EMIT f.made[0]->released();
        test::await(std::move(first));
        QVERIFY(f.runtime.isRunning());
        QCOMPARE(f.made[0]->calls,
                 (QStringList{QStringLiteral("start"), QStringLiteral("data:active")}));
    }

    void repeatEventEverySixtySecondsAfterStart()
    {
        Fixture f;
        test::await(f.runtime.start());
        // Stops one millisecond short of the minute, so the next step of 1 pins the first event to
        // exactly 60,000. Another 120,000 adds two more, giving 3.
        f.clock.advance(59'999);
        QVERIFY(!f.made[0]->calls.contains(QStringLiteral("repeat")));
        f.clock.advance(1);
        QCOMPARE(f.made[0]->calls.count(QStringLiteral("repeat")), 1);
        f.clock.advance(120'000);
        QCOMPARE(f.made[0]->calls.count(QStringLiteral("repeat")), 3);
        test::await(f.runtime.stop());
        // Ten more intervals pass after the stop, and the count must stay at 3.
        f.clock.advance(600'000);
        QCOMPARE(f.made[0]->calls.count(QStringLiteral("repeat")), 3);
    }

    void failedStartReachesCallerAndBlocksRestartUntilStop()
    {
        Fixture f;
        f.failNext = true;
        bool failed = false;
        try {
            test::await(f.runtime.start());
        } catch (const Failure &e) {
            failed = e.message() == u"store unavailable";
        }
        QVERIFY(failed);
        QVERIFY(f.runtime.hasHandler());
        QVERIFY(!f.runtime.isRunning());
        // With the flag cleared, a new handler would start normally, so the unchanged count below
        // shows that the failed handler still occupies the runtime until stop.
        f.failNext = false;
        test::await(f.runtime.start());
        QCOMPARE(f.made.size(), size_t(1));
        test::await(f.runtime.stop());
        test::await(f.runtime.start());
        QCOMPARE(f.made.size(), size_t(2));
        QVERIFY(f.runtime.isRunning());
    }

    void listenersSurviveRestartAndSeeMessagesInOrder()
    {
        Fixture f;
        QStringList seen;
        QObject screen;
        f.runtime.listen(&screen, [&](const ServiceMessage &m) {
            seen << m.value(QStringLiteral("t")).toString();
        });
        test::await(f.runtime.start());
        test::await(f.runtime.stop());
        // Sent between stop and the next start, so "lost" must be missing from the final list.
        InProcessHost::instance().toUi(kind(QStringLiteral("lost"))); // nobody subscribed
        test::await(f.runtime.start());
        InProcessHost::instance().toUi(kind(QStringLiteral("one")));
        InProcessHost::instance().toUi(kind(QStringLiteral("two")));
        QVERIFY(seen.isEmpty()); // delivered later, not inside toUi
        QTRY_COMPARE(seen, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    }

    void listenerChangesDuringDispatchApplyFromTheNextMessage()
    {
        Fixture f;
        QStringList seen;
        // Captured by reference, so the first listener sees the id assigned further down, before
        // any message is sent.
        AlarmRuntime::ListenerId second = 0;
        bool added = false;
        QObject screen;
        f.runtime.listen(&screen, [&](const ServiceMessage &m) {
            const QString t = m.value(QStringLiteral("t")).toString();
            seen << QStringLiteral("first:") + t;
            f.runtime.unlisten(second);
            // Without this guard the message "b" would register another late listener.
            if (!added) {
                added = true;
                f.runtime.listen(&screen, [&](const ServiceMessage &n) {
                    seen << QStringLiteral("late:") + n.value(QStringLiteral("t")).toString();
                });
            }
        });
        second = f.runtime.listen(&screen, [&](const ServiceMessage &m) {
            seen << QStringLiteral("second:") + m.value(QStringLiteral("t")).toString();
        });
        test::await(f.runtime.start());
        InProcessHost::instance().toUi(kind(QStringLiteral("a")));
        InProcessHost::instance().toUi(kind(QStringLiteral("b")));
        QTRY_COMPARE(seen.size(), 4);
        // During "a" the first listener removes the second and adds the late one, yet "a" still
        // reaches the second and skips the late one. Both changes show from "b" on.
        QCOMPARE(seen, (QStringList{QStringLiteral("first:a"), QStringLiteral("second:a"),
                                    QStringLiteral("first:b"), QStringLiteral("late:b")}));
    }

    // A screen that closes without unlistening is never called again, not even for a message
    // that was already on its way; the screens that remain still are.
    void aListenerEndsWithItsReceiver()
    {
        Fixture f;
        QStringList seen;
        auto closing = std::make_unique<QObject>();
        QObject staying;
        // The first listener closes the other screen while a message is being handed out.
        f.runtime.listen(&staying, [&](const ServiceMessage &m) {
            seen << QStringLiteral("staying:") + m.value(QStringLiteral("t")).toString();
            // Runs for both messages; on "b" the pointer is already empty and the reset does
            // nothing.
            closing.reset();
        });
        // A raw copy is needed because closing becomes null once reset.
        QObject *gone = closing.get();
        f.runtime.listen(gone, [&seen, gone](const ServiceMessage &m) {
            // Would touch a destroyed screen.
            seen << gone->objectName() + QStringLiteral("closing:") +
                        m.value(QStringLiteral("t")).toString();
        });
        test::await(f.runtime.start());
        InProcessHost::instance().toUi(kind(QStringLiteral("a")));
        InProcessHost::instance().toUi(kind(QStringLiteral("b")));
        QTRY_COMPARE(seen.size(), 2);
        // Gives a wrongly delivered extra call time to arrive, since the size check above passes
        // as soon as two entries exist.
        QTest::qWait(10);
        QCOMPARE(seen, (QStringList{QStringLiteral("staying:a"), QStringLiteral("staying:b")}));
        test::await(f.runtime.stop());
    }

    // Qt Test runs this first, then calls linkStatusDecoding once per row. An invalid QVariant in
    // retryIn means that no value is expected.
    void linkStatusDecoding_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QVariant>("retryIn");
        QTest::addColumn<bool>("live");
        QTest::newRow("empty") << QVariantMap{} << u"offline"_qs << qint64(0) << QVariant()
                               << false;
        QTest::newRow("retrying") << QVariantMap{{u"state"_qs, u"retrying"_qs},
                                                 {u"cursor"_qs, 42},
                                                 {u"retry_in"_qs, 7}}
                                  << u"retrying"_qs << qint64(42) << QVariant(qint64(7)) << false;
        // Here retry_in is present but holds an invalid value, which must decode like a missing
        // key. The absent cursor becomes 0.
        QTest::newRow("live") << QVariantMap{{u"state"_qs, u"live"_qs},
                                             {u"retry_in"_qs, QVariant()}}
                              << u"live"_qs << qint64(0) << QVariant() << true;
        // 9.9 must give 9, where rounding would give 10.
        QTest::newRow("real numbers truncate")
            << QVariantMap{{u"state"_qs, u"stopped"_qs}, {u"cursor"_qs, 9.9}, {u"retry_in"_qs, 2.5}}
            << u"stopped"_qs << qint64(9) << QVariant(qint64(2)) << false;
    }
    void linkStatusDecoding()
    {
        QFETCH(QVariantMap, message);
        const LinkStatus status = LinkStatus::fromMap(message);
        QTEST(status.state(), "state");
        QTEST(status.cursor(), "cursor");
        QFETCH(QVariant, retryIn);
        // Presence is compared first, so the optional is dereferenced only when it holds a value.
        QCOMPARE(status.retryIn().has_value(), retryIn.isValid());
        if (retryIn.isValid())
            QCOMPARE(*status.retryIn(), retryIn.toLongLong());
        QVERIFY(!status.error().has_value());
        QTEST(status.isLive(), "live");
    }
};

// The event loop this provides, without a GUI, is what delivers the queued messages.
QTEST_GUILESS_MAIN(TestAlarmRuntime)
#include "tst_alarm_runtime.moc"
