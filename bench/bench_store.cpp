// Cost of the history's read-modify-write on the real preference file: addAlert on a full
// 50-entry history, 1,000 addAlert calls in a row, and what reload costs with and without a
// change by someone else. Runs in a temporary config folder with an in-memory secret store.
#include "await_task.h"
#include "store_fixture.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <utime.h>

using namespace tallowin;

namespace {

AlertRecord alert(int n)
{
    return AlertRecord(QStringLiteral("alert-%1").arg(n), QStringLiteral("door"),
                       QStringLiteral("Front door opened"),
                       QStringLiteral("Motion at the front door, camera 2, zone {zone}"),
                       1'700'000'000'000 + n, QStringLiteral("rang"), false, n % 3 == 0);
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::StoreFixture fixture;
    Store store = fixture.store();
    int n = 0;
    for (; n < Store::kMaxAlerts; ++n)
        test::await(store.addAlert(alert(n)));
    print(QStringLiteral("history file: %1 bytes").arg(fixture.fileText().size()));

    // One addAlert on a full history, many times, to see the spread.
    QList<double> single;
    for (int i = 0; i < 100; ++i, ++n) {
        QElapsedTimer timer;
        timer.start();
        test::await(store.addAlert(alert(n)));
        single.append(msSince(timer));
    }
    std::sort(single.begin(), single.end());
    print(QStringLiteral("addAlert on a full history: median %1 ms, p90 %2 ms, max %3 ms")
              .arg(single.at(50), 0, 'f', 3)
              .arg(single.at(90), 0, 'f', 3)
              .arg(single.last(), 0, 'f', 3));

    QElapsedTimer batch;
    batch.start();
    for (int i = 0; i < 1000; ++i, ++n)
        test::await(store.addAlert(alert(n)));
    const double total = msSince(batch);
    print(QStringLiteral("1000 consecutive addAlert: %1 ms (%2 ms each)")
              .arg(total, 0, 'f', 1)
              .arg(total / 1000, 0, 'f', 3));

    // A one-key write still rewrites the whole file: this is the floor under every write.
    QElapsedTimer flips;
    flips.start();
    for (int i = 0; i < 200; ++i)
        test::await(store.setDndBypassReady(i % 2 == 0));
    print(QStringLiteral("one-key write (whole %1-byte file rewritten): %2 ms each")
              .arg(fixture.fileText().size())
              .arg(msSince(flips) / 200, 0, 'f', 3));

    // reload when nobody else wrote (the common case) and after a change by another writer.
    QElapsedTimer quiet;
    quiet.start();
    for (int i = 0; i < 1000; ++i)
        test::await(store.reload());
    print(QStringLiteral("reload, file unchanged: %1 us each").arg(msSince(quiet), 0, 'f', 3));
    double changed = 0;
    for (int i = 0; i < 100; ++i) {
        // Another writer: a new modification time is enough for the store to re-read.
        const QByteArray path = fixture.filePath().toLocal8Bit();
        struct utimbuf times {
            1'000'000 + i, 1'000'000 + i
        };
        ::utime(path.constData(), &times);
        QElapsedTimer timer;
        timer.start();
        test::await(store.reload());
        changed += msSince(timer);
    }
    print(
        QStringLiteral("reload, file changed elsewhere: %1 ms each").arg(changed / 100, 0, 'f', 3));
    QElapsedTimer reads;
    reads.start();
    for (int i = 0; i < 1000; ++i)
        (void)store.recentAlerts();
    print(QStringLiteral("recentAlerts of 50 entries, unchanged since the last read: %1 us each")
              .arg(msSince(reads), 0, 'f', 3));
    // A history another writer changed is decoded afresh.
    const QByteArray before = fixture.fileText();
    test::await(store.addAlert(alert(n++)));
    const QByteArray after = fixture.fileText();
    double decoding = 0;
    for (int i = 0; i < 100; ++i) {
        fixture.writeFile(i % 2 == 0 ? before : after);
        test::await(store.reload());
        QElapsedTimer timer;
        timer.start();
        (void)store.recentAlerts();
        decoding += msSince(timer);
    }
    print(QStringLiteral("recentAlerts decode of 50 entries: %1 us each")
              .arg(decoding * 10, 0, 'f', 3));
    return 0;
}
