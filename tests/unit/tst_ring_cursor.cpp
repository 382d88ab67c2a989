/*
 * Runs short scripts of arriving and settled rings through RingCursor and checks two results: what
 * each settle allows to be persisted, and where the cursor stands at the end. Settling yields a
 * number only when no ring that arrived earlier is still waiting, and only if it moves past the
 * persisted one. The cursor itself may run ahead, since it also counts rings that have arrived but
 * are not settled.
 */
#include "store/ring_cursor.h"

#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

class TestRingCursor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A script of steps: "+N" a ring with sequence number N arrived, "sN" it was settled, "f" the
    // unsettled rings are forgotten, "c" the cursor is cleared (a new pairing). Each settle's
    // answer becomes the persisted cursor, as the store writes it.
    void settle_data()
    {
        QTest::addColumn<qint64>("persisted");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("allowed"); // each settle's answer, "-" for none
        QTest::addColumn<qint64>("cursor");

        QTest::newRow("settled in order") << qint64(0) << u"+5 +6 s5 s6"_s << u"5 6"_s << qint64(6);
        // Settling 7 gives nothing while 5 and 6 wait. Settling 5 releases 5 alone, and settling 6
        // then releases 6 and 7 together, so the answer jumps to 7.
        QTest::newRow("a later ring waits for an earlier one")
            << qint64(0) << u"+5 +6 +7 s7 s5 s6"_s << u"- 5 7"_s << qint64(7);
        QTest::newRow("arrived but unsettled: the cursor runs ahead of what is persisted")
            << qint64(3) << u"+5 +6 s5"_s << u"5"_s << qint64(6);
        // Waiting goes by order of arrival, not by number: 5 is held back by the 7 that came
        // before it.
        QTest::newRow("a lower number arriving later: the highest settled counts")
            << qint64(0) << u"+7 +5 s5 s7"_s << u"- 7"_s << qint64(7);
        QTest::newRow("settling twice counts once")
            << qint64(0) << u"+5 +6 s6 s6 s5"_s << u"- - 6"_s << qint64(6);
        // The first s5 settles just one of the two, so the other 5 still holds back 6 until it is
        // settled as well.
        QTest::newRow("the same number twice: one settle each")
            << qint64(0) << u"+5 +5 s5 +6 s6 s5"_s << u"5 - 6"_s << qint64(6);
        QTest::newRow("never noted, nothing waiting: it counts")
            << qint64(0) << u"s9"_s << u"9"_s << qint64(9);
        // The 9 is not kept for later: once 5 is settled the answer is 5, not 9.
        QTest::newRow("never noted while a noted ring waits: nothing moves")
            << qint64(0) << u"+5 s9 s5"_s << u"- 5"_s << qint64(5);
        QTest::newRow("never behind what is persisted")
            << qint64(10) << u"+4 s4 s8"_s << u"- -"_s << qint64(10);
        QTest::newRow("forgotten rings hold nothing back")
            << qint64(0) << u"+5 +6 f s6"_s << u"6"_s << qint64(6);
        // Clearing also forgets the highest arrival; otherwise the cursor would end at 9 instead
        // of 3.
        QTest::newRow("cleared: nothing arrived, nothing waits")
            << qint64(0) << u"+8 +9 c s3"_s << u"3"_s << qint64(3);
    }

    void settle()
    {
        QFETCH(qint64, persisted);
        QFETCH(QString, script);
        QFETCH(QString, allowed);
        QFETCH(qint64, cursor);

        RingCursor rings;
        QStringList answers;
        // Skipping empty parts keeps a doubled space from producing an empty step, which has no
        // first character to read below.
        const QStringList steps = script.split(u' ', Qt::SkipEmptyParts);
        for (const QString &step : steps) {
            // For f and c there are no digits, so this is 0 and goes unused.
            const qint64 seq = step.mid(1).toLongLong();
            switch (step.at(0).unicode()) {
            case u'+':
                rings.noteArrived(seq);
                break;
            case u's':
                if (const std::optional<qint64> answer = rings.settle(seq, persisted)) {
                    answers.append(QString::number(*answer));
                    // Later steps must see the new value, or settle would compare with an outdated
                    // cursor.
                    persisted = *answer;
                } else {
                    answers.append(u"-"_s);
                }
                break;
            case u'f':
                rings.forgetUnsettled();
                break;
            case u'c':
                rings.clear();
                break;
            default:
                // Ends the row at once, so a mistyped script cannot pass by having its step
                // ignored.
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
        }
        QCOMPARE(answers.join(u' '), allowed);
        QCOMPARE(rings.cursor(persisted), cursor);
    }
};

QTEST_GUILESS_MAIN(TestRingCursor)
#include "tst_ring_cursor.moc"
