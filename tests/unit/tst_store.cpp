/*
 * Exercises the preference store a device keeps between runs: pairing, hub address, ring cursor,
 * chime cache, alert history, dismissal queue, settings and senders. A test builds a StoreFixture,
 * takes a Store from it, runs the coroutine methods to their end through wait(), and then compares
 * the getters with the file on disk and with the entries of a fake secret store. fixture.restart()
 * stands for a new process, so reads after it show what was persisted and not what was in memory.
 * Stores of one process share a single loaded copy, which is why tests can mix a held Store with
 * fresh fixture.store() calls. The token and the senders belong in the secret store, with the file
 * as the fallback, and the later tests walk through failures on both sides.
 */
#include "await_task.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "store_fixture.h"

#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tallowin;
using test::StoreFixture;

namespace {

// Runs a coroutine without a result to its end, so the next statement can rely on its effect.
// Being no template, it is preferred over the one below for Task<void>. The task is moved on
// because QCoro tasks cannot be copied. A StoreError thrown inside has to come out of this call:
// the QVERIFY_THROWS_EXCEPTION checks depend on it.
void wait(QCoro::Task<void> task)
{
    test::await(std::move(task));
}

// The same for a coroutine with a result. T is deduced from the task, so
// wait(store.takePendingDismissals()) can be used directly as a list and wait(Store::open()) as a
// Store.
template <typename T>
T wait(QCoro::Task<T> task)
{
    return test::await(std::move(task));
}

// Goes through the JSON decoder, so a test names only the fields it looks at and the rest,
// including the ring time, is the same for every alert made here. With requiresAck set, a new
// entry starts in the waiting state, which markingFindsTheEntryOrWritesNothing relies on.
AlertRecord alert(const QString &id, const QString &title = {}, bool requiresAck = false)
{
    return AlertRecord::fromJson(QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("chime"), QStringLiteral("door")},
                                             {QStringLiteral("title"), title},
                                             {QStringLiteral("at"), qint64(1'700'000'000'000)},
                                             {QStringLiteral("outcome"), QStringLiteral("rang")},
                                             {QStringLiteral("requiresAck"), requiresAck}});
}

// Keeps the list order, so one comparison of ids checks order, length and repeats together.
QStringList idsOf(const QList<AlertRecord> &alerts)
{
    QStringList ids;
    for (const AlertRecord &a : alerts)
        ids << a.id();
    return ids;
}

// Every write replaces the file with a new one, so a write always changes this.
QByteArray fileIdentity(const QString &path)
{
    struct stat info {};
    // A file that cannot be examined gets a text without colons, which an existing file cannot
    // produce. Creating the file therefore also counts as a change.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return "missing";
    // The colons keep the numbers apart, so 1 and 23 do not read like 12 and 3. Only the
    // nanosecond part of the modification time is used; the inode number is what shows that the
    // file was replaced.
    return QByteArray::number(quint64(info.st_ino)) + ':' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(qint64(info.st_size));
}

// The result is the text of a whole preference file, meant for fixture.writeFile(). Keys not in
// the map are absent from it, so writing it over an existing file also removes what that file
// held.
QByteArray fileWith(const QVariantMap &values)
{
    return StoreFixture::fileWith(values);
}

// Entry names depend on the key and on the path of the preference file, so a test has to ask for
// the name and cannot look up "device_token" as it stands.
QString secretName(const StoreFixture &fixture, const QString &key)
{
    return test::FakeSecretStore::nameFor(key, fixture.filePath());
}

// The name follows from the id, "s1" giving "Name s1". Without a title argument the title is unset
// (nullopt), a state that has to survive storing, as sendersLiveInTheSecretStore checks for its
// second sender.
Sender makeSender(const QString &id, const QString &url, std::optional<QString> title = {})
{
    return Sender(id, QStringLiteral("Name ") + id, url, title, std::nullopt, std::nullopt);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row. The class has no members and no init or cleanup
// slots, so a test must set up everything it needs through a StoreFixture of its own.
class TestStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Separates values that are unset from values with a default: token, id and service generation
    // read as nullopt, while the name reads "device" and the address Store::defaultBaseUrl(). The
    // second half checks the access rights of what the store creates on disk.
    void emptyStoreReadsDefaultsAndIsPrivate()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        QVERIFY(!store.isPaired());
        QCOMPARE(store.deviceToken(), std::nullopt);
        QCOMPARE(store.deviceId(), std::nullopt);
        QCOMPARE(store.deviceName(), QStringLiteral("device"));
        QCOMPARE(store.baseUrl(), Store::defaultBaseUrl());
        QCOMPARE(store.cursor(), 0);
        QVERIFY(store.chimes().isEmpty());
        QCOMPARE(store.settings(), DeviceSettings());
        QVERIFY(store.recentAlerts().isEmpty());
        QVERIFY(store.pendingDismissals().isEmpty());
        QVERIFY(store.senders().isEmpty());
        QCOMPARE(store.serviceGeneration(), std::nullopt);
        QCOMPARE(store.location(), fixture.filePath());

        // One write makes sure there is a file and a folder whose modes can be read.
        wait(store.setCursor(1));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(fixture.filePath()).constData(), &info), 0);
        // The mask keeps the nine permission bits, since st_mode also holds the file type. 0600
        // lets the owner read and write and gives group and others nothing; the folder below needs
        // 0700 because a directory cannot be entered without the x bit.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(fixture.filePath()).path()).constData(), &info),
                 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    // Blanks around the address and all trailing slashes are to go, while the slashes inside the
    // path stay. The blanks have to go first, because in the first row two spaces hide the three
    // slashes at the end. An address of nothing but slashes ends up as an empty string.
    void setBaseUrl_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("path, spaces, three slashes")
            << QStringLiteral("  https://hub.example.test/tenant/api///  ")
            << QStringLiteral("https://hub.example.test/tenant/api");
        QTest::newRow("only slashes") << QStringLiteral("///") << QString();
        QTest::newRow("already clean")
            << QStringLiteral("http://127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080");
        QTest::newRow("tabs and newline")
            << QStringLiteral("\t https://x.test/ \n") << QStringLiteral("https://x.test");
    }
    void setBaseUrl()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        StoreFixture fixture;
        wait(fixture.store().setBaseUrl(given));
        // Checked before and after the restart, so that a cleaned value in memory cannot hide an
        // uncleaned one in the file.
        QCOMPARE(fixture.store().baseUrl(), stored);
        fixture.restart();
        QCOMPARE(fixture.store().baseUrl(), stored);
    }

    void pairingKeepsTheTokenInTheSecretStore()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        // Confirms the mode first: without a usable secret store the token would rightly be in the
        // file, and the checks below would fail for another reason.
        QVERIFY(store.secretsInSecretStore());
        wait(store.savePairing(QStringLiteral("dev-1"), QStringLiteral("Desk"),
                               QStringLiteral("tok-sekrit")));
        QVERIFY(store.isPaired());
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-sekrit"));
        QCOMPARE(store.deviceId(), QStringLiteral("dev-1"));
        QCOMPARE(store.deviceName(), QStringLiteral("Desk"));
        QCOMPARE(
            fixture.secrets().entries.value(secretName(fixture, QStringLiteral("device_token"))),
            QStringLiteral("tok-sekrit"));
        // Searches the raw text and not a certain key, so the token is found wherever in the file
        // it might land. The device id is no secret and is expected there.
        QVERIFY(!fixture.fileText().contains("tok-sekrit"));
        QCOMPARE(fixture.fileObject().value(QStringLiteral("device_id")), QStringLiteral("dev-1"));

        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-sekrit"));
        QCOMPARE(fixture.store().deviceName(), QStringLiteral("Desk"));
    }

    // An empty token is stored as a value, so deviceToken() gives an empty string and not nullopt.
    // isPaired() must say no all the same: it asks for a token with content, not just for a stored
    // one.
    void emptyTokenIsNotPaired()
    {
        StoreFixture fixture;
        wait(fixture.store().savePairing(QStringLiteral("d"), QString(), QString()));
        QVERIFY(!fixture.store().isPaired());
        QCOMPARE(fixture.store().deviceToken(), QString());
        QCOMPARE(fixture.store().deviceName(), QString()); // stored empty, not the default
    }

    // Sets a value of every kind before unpairing, because a key that was dropped or kept by
    // mistake only shows if it was there. What belongs to the pairing goes (token, id, name,
    // chimes, cursor, history, queue); what belongs to the device stays.
    void clearPairingKeepsAddressSettingsAndSenders()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        const DeviceSettings settings = DeviceSettings().copyWith(0.5);
        wait(store.savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                               QStringLiteral("tok")));
        wait(store.setBaseUrl(QStringLiteral("https://hub.test")));
        wait(store.setCursor(12));
        wait(store.saveChimes(
            QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("a")}}}));
        wait(store.addAlert(alert(QStringLiteral("x"))));
        wait(store.queueDismissal(QStringLiteral("x"), 5));
        wait(store.saveSettings(settings));
        wait(store.saveSenders(
            {makeSender(QStringLiteral("s1"), QStringLiteral("https://t.test/1"))}));
        wait(store.setServiceGeneration());
        wait(store.setDndBypassReady(true));

        wait(store.clearPairing());
        // The first pass reads the shared copy in memory. The restart at its end makes the second
        // pass read what was persisted, so a key cleared in only one of the two places is noticed.
        for (int pass = 0; pass < 2; ++pass) {
            Store s = fixture.store();
            QVERIFY(!s.isPaired());
            QCOMPARE(s.deviceToken(), std::nullopt);
            QCOMPARE(s.deviceId(), std::nullopt);
            QCOMPARE(s.deviceName(), QStringLiteral("device"));
            QVERIFY(s.chimes().isEmpty());
            QCOMPARE(s.cursor(), 0);
            QVERIFY(s.recentAlerts().isEmpty());
            QVERIFY(s.pendingDismissals().isEmpty());
            QCOMPARE(s.baseUrl(), QStringLiteral("https://hub.test"));
            QCOMPARE(s.settings(), settings);
            QCOMPARE(s.senders().size(), 1);
            QCOMPARE(s.serviceGeneration(), QStringLiteral("dev-unversioned"));
            QCOMPARE(fixture.fileObject().value(QStringLiteral("dnd_bypass_ready")), true);
            fixture.restart(); // and once more as persisted
        }
        // The getters alone would not show an entry left behind in the secret store. The token's
        // entry has to be gone, while the senders' entry beside it stays.
        QVERIFY(!fixture.secrets().entries.contains(
            secretName(fixture, QStringLiteral("device_token"))));
        QVERIFY(fixture.secrets().entries.contains(secretName(fixture, QStringLiteral("senders"))));
    }

    // The last column says whether the file gets a cursor key at all. An empty store reads 0, so
    // writing 0 or -4 does not move it forward and stores nothing, while 9 followed by 5 leaves 9
    // stored.
    void cursorNeverMovesBackwards_data()
    {
        QTest::addColumn<QList<qint64>>("writes");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("stored");
        QTest::newRow("5 after 9") << QList<qint64>{9, 5} << qint64(9) << true;
        QTest::newRow("0 on an empty store") << QList<qint64>{0} << qint64(0) << false;
        QTest::newRow("negative on an empty store") << QList<qint64>{-4} << qint64(0) << false;
        QTest::newRow("rises, repeats, falls") << QList<qint64>{3, 7, 7, 2} << qint64(7) << true;
        // 2^53 + 1 is the first whole number a double cannot hold. If the cursor passed through
        // floating point on its way to the file and back, it would return as 9007199254740992.
        QTest::newRow("beyond 2^53")
            << QList<qint64>{9'007'199'254'740'993} << qint64(9'007'199'254'740'993) << true;
    }
    void cursorNeverMovesBackwards()
    {
        QFETCH(QList<qint64>, writes);
        QFETCH(qint64, expected);
        QFETCH(bool, stored);
        StoreFixture fixture;
        Store store = fixture.store();
        // The writes are applied in order through one store, and the highest has to win: 3, 7, 7,
        // 2 ends at 7.
        for (qint64 value : writes)
            wait(store.setCursor(value));
        QCOMPARE(store.cursor(), expected);
        QCOMPARE(fixture.fileObject().contains(QStringLiteral("cursor")), stored);
        fixture.restart();
        QCOMPARE(fixture.store().cursor(), expected);
    }

    // A ring's cursor is persisted with its history entry, and only as far as every ring that
    // arrived before it is recorded too: a restart asks the hub again for the rest.
    void persistedCursorCoversOnlyRecordedRings()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        // Reads the file and not the store. The fallback of -1 stands for a missing key, so that
        // it cannot be confused with a stored 0.
        const auto persisted = [&fixture] {
            return fixture.fileObject().value(QStringLiteral("cursor")).toInteger(-1);
        };
        // Arrival alone moves the cursor in memory, up to 8, but writes nothing, so the file still
        // has no cursor afterwards.
        for (qint64 seq : {5, 6, 7, 8})
            store.noteRingArrived(seq);
        QCOMPARE(store.cursor(), 8);
        QCOMPARE(persisted(), -1);

        // Recording 5 lets the file follow to 5. Recording 7 must not take it further, since a
        // restart from 7 would skip the unfinished 6. Settling 6 closes the gap, and the persisted
        // cursor passes over the already recorded 7 and stops there, because 8 is still open.
        wait(store.addAlert(alert(QStringLiteral("a")), 5));
        QCOMPARE(persisted(), 5);
        wait(store.addAlert(alert(QStringLiteral("c")), 7)); // 6 is still on its way
        QCOMPARE(persisted(), 5);
        wait(store.settleRing(6)); // handled without a new entry
        QCOMPARE(persisted(), 7);
        QCOMPARE(store.cursor(), 8);

        fixture.restart(); // the process ends with 8 unrecorded
        Store again = fixture.store();
        QCOMPARE(again.cursor(), 7);
        QCOMPARE(idsOf(again.recentAlerts()),
                 (QStringList{QStringLiteral("c"), QStringLiteral("a")}));

        // A ring whose handling was abandoned holds nothing back once forgotten; a new pairing
        // starts from 0.
        again.noteRingArrived(9);
        // With 9 still open, recording 10 could not bring the persisted cursor to 10, for the same
        // reason 6 held back 7 above. Forgetting the open rings removes that hold.
        again.noteRingArrived(10);
        again.forgetUnsettledRings();
        wait(again.addAlert(alert(QStringLiteral("d")), 10));
        QCOMPARE(persisted(), 10);
        // Leaves 11 open on purpose. cursor() counts rings that have only arrived, so unpairing
        // has to drop those as well as the stored value, or the new pairing would start from 11.
        again.noteRingArrived(11);
        wait(again.clearPairing());
        QCOMPARE(again.cursor(), 0);
    }

    void adoptDeviceName_data()
    {
        QTest::addColumn<QString>("storedBefore"); // null: none stored
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("writes");
        // The two halves differ so that a cut at the wrong end shows: the first 60 characters are
        // 35 times a and 25 times b.
        const QString seventy = QString(35, QLatin1Char('a')) + QString(35, QLatin1Char('b'));
        QTest::newRow("70 characters keep the first 60")
            << QString() << seventy << seventy.left(60) << true;
        QTest::newRow("only spaces")
            << QStringLiteral("Desk") << QStringLiteral("   ") << QStringLiteral("Desk") << false;
        QTest::newRow("same as stored") << QStringLiteral("Desk") << QStringLiteral(" Desk ")
                                        << QStringLiteral("Desk") << false;
        QTest::newRow("new name, trimmed")
            << QStringLiteral("Desk") << QStringLiteral("  Laptop \n") << QStringLiteral("Laptop")
            << true;
        // deviceName() reads "device" both when nothing is stored and when that very name is
        // stored. Only the stored state tells them apart, so adopting the default name on a store
        // without one still has to write.
        QTest::newRow("absent counts as different")
            << QString() << QStringLiteral("device") << QStringLiteral("device") << true;
        // The bell needs two UTF-16 code units, here at index 59 and 60. A plain cut after 60
        // units would keep half of it, so the expected name is the 59 x's, one short of the limit.
        const QString emojiAtCut =
            QString(59, QLatin1Char('x')) + QStringLiteral("\U0001F514") + QStringLiteral("tail");
        QTest::newRow("a pair of code units is not split")
            << QString() << emojiAtCut << QString(59, QLatin1Char('x')) << true;
    }
    void adoptDeviceName()
    {
        QFETCH(QString, storedBefore);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QFETCH(bool, writes);
        StoreFixture fixture;
        Store store = fixture.store();
        // A null string in the table means that no name is stored; pairing is used here to store
        // one.
        if (!storedBefore.isNull())
            wait(store.savePairing(QStringLiteral("d"), storedBefore, QStringLiteral("t")));
        wait(store.setCursor(1)); // the file exists from here on
        const QByteArray before = fileIdentity(fixture.filePath());
        wait(store.adoptDeviceName(given));
        QCOMPARE(store.deviceName(), expected);
        // Compares the identity of the file and not its content, so rewriting the same name also
        // counts as a write. The row with " Desk " over a stored "Desk" must leave the file alone,
        // which means the trimming has to happen before the comparison.
        QCOMPARE(fileIdentity(fixture.filePath()) != before, writes);
        fixture.restart();
        QCOMPARE(fixture.store().deviceName(), expected);
    }

    // Bad input is treated in two ways. An element that is no object, or whose slug is missing,
    // null or empty, is skipped. A slug of another type, or a chime that does not decode, empties
    // the whole cache, including the good entry before it.
    void chimeCache_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("slugs");
        QTest::addColumn<QStringList>("names");
        // For a repeated slug the position comes from the first element and the value from the
        // last: a, b, a gives a with the name "second", then b.
        QTest::newRow("repeated slug: second value, first place")
            << QByteArray(
                   R"([{"slug":"a","name":"first"},{"slug":"b","name":"B"},{"slug":"a","name":"second"}])")
            << QStringList{QStringLiteral("a"), QStringLiteral("b")}
            << QStringList{QStringLiteral("second"), QStringLiteral("B")};
        QTest::newRow("no slug, empty slug and non-objects dropped")
            << QByteArray(
                   R"([{"name":"x"},5,"s",{"slug":"","name":"e"},{"slug":"c","name":"C"},{"slug":null}])")
            << QStringList{QStringLiteral("c")} << QStringList{QStringLiteral("C")};
        QTest::newRow("slug of the wrong type: empty cache")
            << QByteArray(R"([{"slug":"a"},{"slug":7}])") << QStringList() << QStringList();
        QTest::newRow("chime the decoder rejects: empty cache")
            << QByteArray(
                   R"([{"slug":"a"},{"slug":"b","spec":{"notify":{"autoExpireSec":"soon"}}}])")
            << QStringList() << QStringList();
    }
    void chimeCache()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, slugs);
        QFETCH(QStringList, names);
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.saveChimes(QJsonDocument::fromJson(json).array()));
        QStringList gotSlugs, gotNames;
        for (const CachedChime &chime : store.chimes()) {
            gotSlugs << chime.slug();
            gotNames << chime.name();
        }
        QCOMPARE(gotSlugs, slugs);
        QCOMPARE(gotNames, names);
        // The lookup by slug has to agree with the list, so a repeated slug finds its later value.
        // The guard is needed because first() must not be called on an empty list. An unknown slug
        // gives nullopt.
        if (!slugs.isEmpty())
            QCOMPARE(store.chime(slugs.first())->name(), names.first());
        QCOMPARE(store.chime(QStringLiteral("zzz")), std::nullopt);
    }

    // An id that is already in the history is replaced and moved to the front instead of being
    // added again. After a, b, c the order is c, b, a; adding b once more gives b, c, a, with the
    // new title.
    void addAlertPutsNewestFirstAndMovesRepeats()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        for (const char *id : {"a", "b", "c"})
            wait(store.addAlert(alert(QString::fromLatin1(id))));
        QCOMPARE(idsOf(store.recentAlerts()),
                 (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
        wait(store.addAlert(alert(QStringLiteral("b"), QStringLiteral("again"))));
        const QList<AlertRecord> alerts = store.recentAlerts();
        QCOMPARE(idsOf(alerts),
                 (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
        QCOMPARE(alerts.first().title(), QStringLiteral("again"));
    }

    // Of five elements three remain. The 7 is no object and b has a word as its acknowledgement
    // time, so both drop out. In c only flags have the wrong type, and those read as false without
    // costing the entry.
    void oneBadHistoryEntryCostsOnlyThatEntry()
    {
        StoreFixture fixture;
        fixture.writeFile(fileWith(
            {{QStringLiteral("recent_alerts"),
              QStringLiteral(R"([{"id":"a"},7,{"id":"b","acknowledgedAt":"noon"},)"
                             R"({"id":"c","replay":"yes","requiresAck":1},{"id":"d"}])")}}));
        Store store = fixture.store();
        const QList<AlertRecord> alerts = store.recentAlerts();
        QCOMPARE(idsOf(alerts),
                 (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
        // Index 1 is c, as b before it was dropped. Both "yes" and 1 read as false: only a real
        // JSON true sets a flag.
        QVERIFY(!alerts.at(1).replay());
        QVERIFY(!alerts.at(1).requiresAck());
        // An entry behind the bad ones can still be found and changed, and the change must not
        // cost any of the other good entries.
        QVERIFY(wait(store.markAlertAcknowledged(QStringLiteral("d"), 5)));
        QCOMPARE(store.recentAlerts().size(), 3);
    }

    // With 51 alerts the oldest one, n1, falls off the end, leaving n51 first and n2 last. Reading
    // after a restart shows that the limit holds for the file and not just for the list in memory.
    void historyKeepsTheNewestFifty()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        for (int i = 1; i <= 51; ++i)
            wait(store.addAlert(alert(QStringLiteral("n%1").arg(i))));
        fixture.restart();
        const QList<AlertRecord> alerts = fixture.store().recentAlerts();
        QCOMPARE(alerts.size(), 50);
        QCOMPARE(alerts.first().id(), QStringLiteral("n51"));
        QCOMPARE(alerts.last().id(), QStringLiteral("n2"));
    }

    void markingFindsTheEntryOrWritesNothing()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.addAlert(alert(QStringLiteral("x"), {}, true)));
        wait(store.addAlert(alert(QStringLiteral("y"))));
        // New alerts go to the front, so x, added first, sits at index 1 behind y.
        QCOMPARE(store.recentAlerts().at(1).state(), AlertState::waiting);

        QVERIFY(wait(store.markAlertAcknowledged(QStringLiteral("x"), 1111)));
        wait(store.markAlertDismissed(QStringLiteral("y"), 2222));
        fixture.restart();
        // The held store is fetched again, because the restart ended the run it came from. Marking
        // changed both entries in place: y is still before x.
        store = fixture.store();
        const QList<AlertRecord> alerts = store.recentAlerts();
        QCOMPARE(idsOf(alerts), (QStringList{QStringLiteral("y"), QStringLiteral("x")}));
        QCOMPARE(alerts.at(1).acknowledgedAtMs(), 1111);
        QCOMPARE(alerts.at(1).state(), AlertState::acknowledged);
        QCOMPARE(alerts.at(0).dismissedAtMs(), 2222);
        QCOMPARE(alerts.at(0).state(), AlertState::dismissed);

        // Both calls below use an id that is not in the history. The acknowledging call reports
        // this by returning false, and the unchanged identity of the file shows that neither of
        // them wrote.
        const QByteArray before = fileIdentity(fixture.filePath());
        QVERIFY(!wait(store.markAlertAcknowledged(QStringLiteral("nope"), 3333)));
        wait(store.markAlertDismissed(QStringLiteral("nope"), 3333));
        QCOMPARE(fileIdentity(fixture.filePath()), before);
    }

    // The rows hold text that leaves no usable entry at all, in contrast to
    // oneBadHistoryEntryCostsOnlyThatEntry, where good elements stand beside the bad ones. The
    // same text is stored under the history and under the dismissal queue.
    void undecodableHistoryReadsEmptyAndIsNotRepaired_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("an element that is not an object") << QStringLiteral(R"([7])");
        QTest::newRow("acknowledgedAt as a string")
            << QStringLiteral(R"([{"id":"a","acknowledgedAt":"noon"}])");
        QTest::newRow("not an array") << QStringLiteral(R"({"id":"a"})");
        QTest::newRow("not JSON") << QStringLiteral(R"([{"id":"a")");
    }
    void undecodableHistoryReadsEmptyAndIsNotRepaired()
    {
        QFETCH(QString, stored);
        StoreFixture fixture;
        fixture.writeFile(fileWith({{QStringLiteral("recent_alerts"), stored},
                                    {QStringLiteral("pending_dismissals"), stored}}));
        Store store = fixture.store();
        QVERIFY(store.recentAlerts().isEmpty());
        // Selects the rows [7] and the bare object. In the acknowledgedAt row the element is a
        // well-formed object with an id, and the field that spoils it as an alert means nothing to
        // a queued dismissal, so no empty queue is demanded there.
        if (stored.contains(u'7') || !stored.startsWith(u'['))
            QVERIFY(store.pendingDismissals().isEmpty());
        const QByteArray text = fixture.fileText();
        QVERIFY(store.recentAlerts().isEmpty());
        QCOMPARE(fixture.fileText(), text); // reading repairs nothing

        // Adding starts from the empty list that was read, so the store becomes usable again with
        // the first new alert and the broken value does not get in its way.
        wait(store.addAlert(alert(QStringLiteral("new"))));
        QCOMPARE(idsOf(store.recentAlerts()), QStringList{QStringLiteral("new")});
    }

    // The queue runs from oldest to newest, the other way round from the history. Queuing an alert
    // again drops its earlier entry and appends the new one: a at 1, b at 2, a at 3 leaves b at 2,
    // then a at 3.
    void queueDismissalKeepsOnePerAlert()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.queueDismissal(QStringLiteral("a"), 1));
        wait(store.queueDismissal(QStringLiteral("b"), 2));
        wait(store.queueDismissal(QStringLiteral("a"), 3));
        const QList<QJsonObject> queued = store.pendingDismissals();
        QCOMPARE(queued.size(), 2);
        QCOMPARE(queued.at(0), (QJsonObject{{QStringLiteral("id"), QStringLiteral("b")},
                                            {QStringLiteral("at"), 2}}));
        QCOMPARE(queued.at(1), (QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                            {QStringLiteral("at"), 3}}));
    }

    // With 101 dismissals the limit of 100 drops d1, the oldest. As new ones are appended, d2 is
    // now first and d101 last.
    void queueKeepsTheNewestHundred()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        for (int i = 1; i <= 101; ++i)
            wait(store.queueDismissal(QStringLiteral("d%1").arg(i), i));
        const QList<QJsonObject> queued = store.pendingDismissals();
        QCOMPARE(queued.size(), 100);
        QCOMPARE(queued.first().value(QStringLiteral("id")).toString(), QStringLiteral("d2"));
        QCOMPARE(queued.last().value(QStringLiteral("id")).toString(), QStringLiteral("d101"));
    }

    // Taking hands out the queue and clears it in one call, so a dismissal is not handed out
    // twice. An empty queue gives an empty list and costs no write.
    void takePendingDismissalsEmptiesTheQueue()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        // Gives the store a file to begin with, so that a needless write by the next call would
        // show as a changed identity.
        wait(store.setCursor(1));
        const QByteArray before = fileIdentity(fixture.filePath());
        QVERIFY(wait(store.takePendingDismissals()).isEmpty());
        QCOMPARE(fileIdentity(fixture.filePath()), before); // nothing to remove, nothing written

        wait(store.queueDismissal(QStringLiteral("a"), 1));
        wait(store.queueDismissal(QStringLiteral("b"), 2));
        const QList<QJsonObject> taken = wait(store.takePendingDismissals());
        QCOMPARE(taken.size(), 2);
        QVERIFY(store.pendingDismissals().isEmpty());
        // The key itself has to leave the file; an empty list stored under it would still be found
        // by this search.
        QVERIFY(!fixture.fileText().contains("pending_dismissals"));
    }

    // The settings are kept in the file as one string that contains JSON, not as a nested object.
    // That is why the value is read with toString() and compared byte for byte with toJsonText().
    void settingsAreStoredAsTheirJsonText()
    {
        StoreFixture fixture;
        const DeviceSettings settings(0.25, false, true, true, 300, 1'800'000'000'000);
        wait(fixture.store().saveSettings(settings));
        fixture.restart();
        QCOMPARE(fixture.store().settings(), settings);
        QCOMPARE(fixture.fileObject().value(QStringLiteral("settings")).toString().toUtf8(),
                 settings.toJsonText());
    }

    void sendersLiveInTheSecretStore()
    {
        StoreFixture fixture;
        const QList<Sender> senders{
            makeSender(QStringLiteral("s1"), QStringLiteral("https://t.test/hook-1"),
                       QStringLiteral("Hi")),
            makeSender(QStringLiteral("s2"), QStringLiteral("https://t.test/hook-2"))};
        wait(fixture.store().saveSenders(senders));
        // Both addresses contain "hook-", so one search of the raw text covers the whole list,
        // under whatever key it might have been written.
        QVERIFY(!fixture.fileText().contains("hook-"));
        fixture.restart();
        const QList<Sender> read = fixture.store().senders();
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(0).url(), QStringLiteral("https://t.test/hook-1"));
        QCOMPARE(read.at(0).title(), QStringLiteral("Hi"));
        QCOMPARE(read.at(1).id(), QStringLiteral("s2"));
        QCOMPARE(read.at(1).title(), std::nullopt);
    }

    // As with the chimes there are two outcomes. An entry without a url, or an element that is no
    // object, is skipped on its own. A title of the wrong type empties the list, although the
    // sender before it is good.
    void storedSendersAreDecodedPerElement_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("entry without url skipped, non-object skipped")
            << QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://"
                              "x.test\"},{\"id\":\"b\",\"name\":\"B\"},3]")
            << QStringList{QStringLiteral("a")};
        QTest::newRow("title as a number empties the list")
            << QStringLiteral("[{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://"
                              "x.test\"},{\"id\":\"b\",\"name\":\"B\",\"url\":\"https://"
                              "y.test\",\"title\":5}]")
            << QStringList();
        QTest::newRow("not JSON") << QStringLiteral("[{") << QStringList();
    }
    void storedSendersAreDecodedPerElement()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        StoreFixture fixture;
        wait(fixture.store().saveSenders({})); // the keyring holds the senders from here on
        fixture.restart();
        // Planted after the restart and before the next fixture.store(), because the secrets are
        // read when the store is loaded. Put in while a store was already loaded, the text would
        // not reach the getters.
        fixture.secrets().entries.insert(secretName(fixture, QStringLiteral("senders")), stored);
        QStringList got;
        for (const Sender &s : fixture.store().senders())
            got << s.id();
        QCOMPARE(got, ids);
    }

    // What is written through one Store is read through the other at once, in both directions and
    // without a reload. The second one is opened through Store::open() itself, to show that a
    // further open joins the copy already loaded.
    void storesShareOneCopy()
    {
        StoreFixture fixture;
        Store first = fixture.store();
        Store second = wait(Store::open());
        wait(first.setCursor(7));
        QCOMPARE(second.cursor(), 7);
        wait(second.setDndBypassReady(false));
        wait(second.setServiceGeneration());
        QCOMPARE(first.serviceGeneration(), QStringLiteral("dev-unversioned"));
        // One load for the process: the secret store was asked once per secret.
        QCOMPARE(fixture.secrets().requests.filter(QStringLiteral("device_token")).size(), 1);
    }

    void reloadPicksUpOtherWriters()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                               QStringLiteral("tok")));
        wait(store.setCursor(3));

        // Another process rewrites the file.
        fixture.writeFile(fileWith({{QStringLiteral("cursor"), 9},
                                    {QStringLiteral("device_id"), QStringLiteral("dev")},
                                    {QStringLiteral("device_name"), QStringLiteral("Other")}}));
        QCOMPARE(store.cursor(), 3); // reads stay in memory
        wait(store.reload());
        QCOMPARE(store.cursor(), 9);
        QCOMPARE(store.deviceName(), QStringLiteral("Other"));
        QCOMPARE(store.deviceToken(), QStringLiteral("tok")); // the secret is not in the file

        // Another process writes, then we write another key before reloading: both survive, and
        // the reload still sees the other's change.
        fixture.writeFile(fileWith({{QStringLiteral("cursor"), 9},
                                    {QStringLiteral("device_id"), QStringLiteral("dev")},
                                    {QStringLiteral("device_name"), QStringLiteral("Third")}}));
        // This write must build on the file as the other process left it, or it would put the name
        // "Other" back. The reload after it must also not take our own write as a sign that
        // nothing else has changed.
        wait(store.setDndBypassReady(true));
        wait(store.reload());
        QCOMPARE(store.deviceName(), QStringLiteral("Third"));
        QCOMPARE(fixture.fileObject().value(QStringLiteral("dnd_bypass_ready")), true);

        // A history written elsewhere is the base of our next addAlert.
        fixture.writeFile(fileWith(
            {{QStringLiteral("recent_alerts"), QStringLiteral(R"([{"id":"elsewhere"}])")}}));
        // No reload comes first: the write itself has to pick up the outside entry and put the new
        // alert before it. Working from the list in memory would lose "elsewhere".
        wait(store.addAlert(alert(QStringLiteral("here"))));
        QCOMPARE(idsOf(store.recentAlerts()),
                 (QStringList{QStringLiteral("here"), QStringLiteral("elsewhere")}));
    }

    void valuesKeepTheirTypesThroughTheFile()
    {
        // Collects characters that carry meaning in simple text formats or in JSON (at sign,
        // comma, semicolon, equals sign, quotes, backslash, newline), adds some beyond ASCII, and
        // ends in two spaces that a careless reader would trim.
        const QString awkward =
            QStringLiteral("@at, comma; semi = eq \"quote\" \\back\nline \u00e9\u20ac\U0001F514  ");
        QByteArray text;
        QJsonArray chimes{QJsonObject{{QStringLiteral("slug"), QStringLiteral("s")},
                                      {QStringLiteral("name"), awkward}}};
        {
            // The writer goes out of scope before the reader is made. Only the text is carried
            // over, so the values checked below can have come from nowhere but the file.
            StoreFixture writer;
            Store store = writer.store();
            wait(store.setCursor(9'007'199'254'740'993));
            wait(store.setDndBypassReady(true));
            // An id made of digits shows whether types are guessed from the content: it must come
            // back as the string "42".
            wait(store.savePairing(QStringLiteral("42"), awkward, QStringLiteral("t")));
            wait(store.saveChimes(chimes));
            text = writer.fileText();
        }
        // The text is checked as well as the values, because reading back through the same code
        // could hide a lossy form. The number has to appear with all its digits and the flag as a
        // bare true, not as a quoted word.
        QVERIFY(text.contains("\"cursor\": 9007199254740993"));
        QVERIFY(text.contains("\"dnd_bypass_ready\": true"));
        StoreFixture reader;
        reader.writeFile(text);
        Store store = reader.store();
        QCOMPARE(store.cursor(), 9'007'199'254'740'993);
        QCOMPARE(store.deviceId(), QStringLiteral("42"));
        QCOMPARE(store.deviceName(), awkward);
        QCOMPARE(store.chimes().value(0).name(), awkward);
    }

    void historyReadsTheSameAfterARestart_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("at");
        QTest::newRow("plain") << QStringLiteral("Door") << qint64(1'700'000'000'000);
        // Half a surrogate pair is no valid Unicode and has no proper UTF-8 form, so writing it to
        // the file can change it. The entry in memory then has to hold the same changed title, or
        // it would differ from the one read after the restart.
        QTest::newRow("half a surrogate pair") << QString(QChar(0xD83D)) << qint64(1);
        QTest::newRow("nul, controls, noncharacters")
            << (QString(QChar(0)) + QStringLiteral("\x01\x7f\u200b\uFDD0\uFFFE\uFFFF\U0001F514"))
            << qint64(-1);
        QTest::newRow("beyond the dates") << QStringLiteral("Far") << qint64(9'000'000'000'000'000);
    }
    // What the rings leave in memory is what the next process reads from the file, whatever the
    // entries hold.
    void historyReadsTheSameAfterARestart()
    {
        QFETCH(QString, title);
        QFETCH(qint64, at);
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.addAlert(alert(QStringLiteral("a"))));
        // Uses the constructor and not the alert() helper, so the odd title and time reach the
        // store without having passed through the JSON decoder first.
        wait(store.addAlert(AlertRecord(QStringLiteral("b"), QStringLiteral("door"), title, {}, at,
                                        QStringLiteral("rang"), false, true)));
        wait(store.addAlert(alert(QStringLiteral("c"), {}, true)));
        QVERIFY(wait(store.markAlertAcknowledged(QStringLiteral("c"), 1'700'000'000'500)));
        wait(store.markAlertDismissed(QStringLiteral("a"), 1'700'000'000'600));
        const QList<AlertRecord> inMemory = store.recentAlerts();
        // Two empty histories would compare equal, and the test would then pass without showing
        // anything.
        QVERIFY(!inMemory.isEmpty());
        fixture.restart();
        QVERIFY(fixture.store().recentAlerts() == inMemory);
    }

    // Gives nearly every key a value of the wrong kind, each in its own way, with two good ones
    // among them. A bad value costs only its own key, which reads as its default; base_url and
    // service_generation still come through.
    void handEditedFileFallsBackPerKey()
    {
        StoreFixture fixture;
        fixture.writeFile(QByteArrayLiteral("{\n"
                                            "  \"cursor\": \"abc\",\n"
                                            "  \"dnd_bypass_ready\": \"maybe\",\n"
                                            "  \"device_name\": 5,\n"
                                            "  \"device_token\": [\"x\", \"y\"],\n"
                                            "  \"base_url\": \"https://ok.example.test\",\n"
                                            "  \"settings\": \"not json\",\n"
                                            "  \"chimes\": \"{\\\"slug\\\":\\\"a\\\"}\",\n"
                                            "  \"recent_alerts\": \"[1\",\n"
                                            "  \"service_generation\": \"gen-7\",\n"
                                            "  \"pending_dismissals\": null,\n"
                                            "  \"\": \"value without a key\",\n"
                                            "  \"other\": {\"x\": 1}\n"
                                            "}\n"));
        Store store = fixture.store();
        // (Opening records where the secrets live; reading changes nothing.)
        const QByteArray before = fixture.fileText();
        // Opening has already written to the file at this point, and the entry with the empty key
        // is still there. Entries the store has no use for have to survive its writes.
        QVERIFY(before.contains("\"value without a key\""));
        QCOMPARE(store.cursor(), 0);
        QCOMPARE(store.deviceName(), QStringLiteral("device"));
        // The token is a list of two strings here. It must count as no token at all and must not
        // be joined or cut down to its first element.
        QVERIFY(!store.isPaired());
        QCOMPARE(store.baseUrl(), QStringLiteral("https://ok.example.test"));
        QCOMPARE(store.settings(), DeviceSettings());
        QVERIFY(store.chimes().isEmpty());
        QVERIFY(store.recentAlerts().isEmpty());
        QVERIFY(store.pendingDismissals().isEmpty());
        QCOMPARE(store.serviceGeneration(), QStringLiteral("gen-7"));
        QCOMPARE(fixture.fileText(), before);

        // Writing over the bad cursor repairs that key only. After the restart the good values are
        // still there next to the new 4.
        wait(store.setCursor(4));
        fixture.restart();
        QCOMPARE(fixture.store().cursor(), 4);
        QCOMPARE(fixture.store().baseUrl(), QStringLiteral("https://ok.example.test"));
        QCOMPARE(fixture.store().serviceGeneration(), QStringLiteral("gen-7"));
        // What the store does not know stays as it was.
        const QJsonObject other{{QStringLiteral("x"), 1}};
        QCOMPARE(fixture.fileObject().value(QStringLiteral("other")), other);
    }

    void unreadableFileIsKeptAsideNeverEmptied_data()
    {
        QTest::addColumn<double>("keep");     // how much of a good file is left
        QTest::addColumn<QByteArray>("text"); // or this text
        // The cuts fall at different depths, so the text breaks off inside different values, from
        // near its beginning to near its end.
        for (double keep : {0.1, 0.33, 0.5, 0.77, 0.95, 0.999})
            QTest::newRow(QByteArray("cut at " + QByteArray::number(keep)).constData())
                << keep << QByteArray();
        // Valid JSON, but a list where the store needs an object, so parsing without an error is
        // not enough to accept a file.
        QTest::newRow("not an object") << 0.0 << QByteArray("[\"cursor\", 5]\n");
        // The length is given because the text starts with a zero byte. Without it the array would
        // end there and be empty, and an empty text means a cut row to the test below.
        QTest::newRow("not text") << 0.0 << QByteArray("\x00\xff\xfe{", 4);
        QTest::newRow("an old text format") << 0.0 << QByteArray("[General]\ncursor=5\n");
    }
    void unreadableFileIsKeptAsideNeverEmptied()
    {
        QFETCH(double, keep);
        QFETCH(QByteArray, text);
        // Empty text marks the rows that cut a good file. A separate fixture first writes several
        // kinds of values, so that a cut can land in any of them.
        if (text.isEmpty()) {
            StoreFixture writer;
            Store store = writer.store();
            wait(store.setBaseUrl(QStringLiteral("https://a.test")));
            wait(store.saveChimes(
                QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("a")}}}));
            wait(store.setCursor(123456));
            for (int i = 0; i < 5; ++i)
                wait(store.addAlert(alert(QStringLiteral("n%1").arg(i))));
            wait(store.saveSettings(DeviceSettings().copyWith(0.5)));
            const QByteArray full = writer.fileText();
            // The cast rounds down, so even the factor 0.999 removes at least one byte: 1000 bytes
            // would become 999.
            text = full.left(qsizetype(full.size() * keep));
        }
        StoreFixture fixture;
        // The capture has to exist before the store is opened, since the line it looks for is
        // logged while the file is loaded.
        test::LogCapture log;
        fixture.writeFile(text);
        Store store = fixture.store();
        QCOMPARE(store.baseUrl(), Store::defaultBaseUrl());
        QCOMPARE(store.cursor(), 0);
        QVERIFY(store.recentAlerts().isEmpty());
        // The text is kept, byte for byte, beside the new file, and the log says where.
        const QStringList aside = QDir(QFileInfo(fixture.filePath()).path())
                                      .entryList({QStringLiteral("tallowin.json.unreadable-*")});
        // Exactly one copy is expected: one broken file is set aside once, not again by later
        // reads.
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(fixture.filePath()).path() + u'/' + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), text);
        // The line must start with the full path of the copy, followed by a colon and whatever
        // reason comes after it, so that a user can find the old text from the log alone.
        QCOMPARE(log.startingWith(QStringLiteral("kept the unreadable preference file as ") +
                                  kept.fileName() + QStringLiteral(": "))
                     .size(),
                 1);
        wait(store.setDndBypassReady(true)); // and it stays writable
        fixture.restart();
        // Nothing is picked out of the broken text. The cursor reads 0 even in the rows where a 5
        // can be made out.
        QCOMPARE(fixture.store().cursor(), 0);
        QCOMPARE(fixture.fileObject().value(QStringLiteral("dnd_bypass_ready")), true);
    }

    // Another writer leaves a broken file while we run: our copy stays and goes back in place.
    void unreadableFileOnReloadKeepsTheLastGoodCopy()
    {
        StoreFixture fixture;
        test::LogCapture log;
        Store store = fixture.store();
        wait(store.setCursor(7));
        wait(store.setBaseUrl(QStringLiteral("https://kept.test")));
        // The text breaks off after a complete pair. The 9 could be recognised in it, but a broken
        // file must not supply single values, so the cursor stays at 7.
        fixture.writeFile("{\"cursor\": 9,");
        wait(store.reload());
        QCOMPARE(store.cursor(), 7);
        QCOMPARE(log.startingWith(QStringLiteral("kept the unreadable preference file as ")).size(),
                 1);
        // The test has written nothing since the broken text, so the 7 in the file shows that the
        // reload itself put the good copy back.
        QCOMPARE(fixture.fileObject().value(QStringLiteral("cursor")), 7);
        fixture.restart();
        QCOMPARE(fixture.store().baseUrl(), QStringLiteral("https://kept.test"));
    }

    // A file with nothing but blanks counts as an empty store and not as a broken one: no copy is
    // set aside, no line is logged, and the store can be written as usual.
    void emptyFileReadsAsEmpty()
    {
        StoreFixture fixture;
        test::LogCapture log;
        fixture.writeFile(" \n");
        QCOMPARE(fixture.store().cursor(), 0);
        QVERIFY(log.startingWith(QStringLiteral("kept the unreadable")).isEmpty());
        wait(fixture.store().setCursor(3));
        fixture.restart();
        QCOMPARE(fixture.store().cursor(), 3);
    }

    void unreadableFileFailsOpenUntilFixed()
    {
        StoreFixture fixture;
        QVERIFY(QDir().mkpath(fixture.filePath())); // a folder where the file should be
        // A file that cannot be read at all is treated differently from one with broken text.
        // Starting with defaults could later overwrite something that still exists, so open()
        // throws.
        QVERIFY_THROWS_EXCEPTION(StoreError, wait(Store::open()));
        QVERIFY(QDir(fixture.filePath()).removeRecursively());
        // The failed attempt must not be remembered: once the obstacle is gone, the next open() in
        // the same process loads normally.
        Store store = wait(Store::open());
        wait(store.setCursor(2));
        QCOMPARE(store.cursor(), 2);
    }

    void failedWritesRollBack()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.setBaseUrl(QStringLiteral("https://kept.test")));
        wait(store.setCursor(5));
        wait(store.addAlert(alert(QStringLiteral("old"))));

        // The folder becomes a plain file: nothing can be written there, not even by root.
        const QString folder = QFileInfo(fixture.filePath()).path();
        // Moved away and not deleted, so that the file can be put back later exactly as it was
        // before the failures.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // A write that fails has to take back its change in memory too, or the getters would
        // report a value that the file does not have. The same is checked for an alert added and
        // for a history cleared.
        QVERIFY_THROWS_EXCEPTION(StoreError, wait(store.setCursor(9)));
        QCOMPARE(store.cursor(), 5);
        QVERIFY_THROWS_EXCEPTION(StoreError, wait(store.addAlert(alert(QStringLiteral("new")))));
        QCOMPARE(idsOf(store.recentAlerts()), QStringList{QStringLiteral("old")});
        QVERIFY_THROWS_EXCEPTION(StoreError, wait(store.clearAlerts()));
        QCOMPARE(store.recentAlerts().size(), 1);

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
        // A successful write of another key. If one of the failed changes had lingered in memory,
        // this is the moment it would slip into the file.
        wait(store.setDndBypassReady(true));
        // None of the failed changes reached the file later on.
        fixture.restart();
        QCOMPARE(fixture.store().cursor(), 5);
        QCOMPARE(idsOf(fixture.store().recentAlerts()), QStringList{QStringLiteral("old")});
        QCOMPARE(fixture.store().baseUrl(), QStringLiteral("https://kept.test"));
    }

    void failedSecretWritesRollBack()
    {
        StoreFixture fixture;
        Store store = fixture.store();
        wait(store.saveSenders(
            {makeSender(QStringLiteral("s1"), QStringLiteral("https://t.test/1"))}));
        // From here on the fake refuses writes, while the sender saved before stays available for
        // the rollback check at the end.
        fixture.secrets().failing = true;
        QVERIFY_THROWS_EXCEPTION(
            StoreError,
            wait(store.savePairing(QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("t"))));
        // The token has to be written before the id and the name. Then a refused token leaves no
        // half-made pairing, with an id in the file and nothing to go with it.
        QVERIFY(!store.isPaired());
        QCOMPARE(store.deviceId(), std::nullopt); // the later steps never ran
        QVERIFY_THROWS_EXCEPTION(StoreError, wait(store.saveSenders({})));
        QCOMPARE(store.senders().size(), 1);
    }

    // A token in the file with no counterpart in the secret store is moved when the store is
    // opened. The value is then found in the secret store, is gone from the file's text, and the
    // other keys are left alone.
    void tokenOfAnEarlierRunMovesIntoTheSecretStore()
    {
        StoreFixture fixture;
        test::LogCapture log;
        fixture.writeFile(fileWith({{QStringLiteral("device_token"), QStringLiteral("tok-old")},
                                    {QStringLiteral("device_id"), QStringLiteral("dev")}}));
        Store store = fixture.store();
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-old"));
        QCOMPARE(
            fixture.secrets().entries.value(secretName(fixture, QStringLiteral("device_token"))),
            QStringLiteral("tok-old"));
        QVERIFY(!fixture.fileText().contains("tok-old"));
        QCOMPARE(fixture.fileObject().value(QStringLiteral("device_id")), QStringLiteral("dev"));
        QVERIFY(log.contains(QStringLiteral("moved device_token into the secret store")));
        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-old"));
    }

    void withoutSecretServiceSecretsStayInTheFile_data()
    {
        QTest::addColumn<bool>("answers"); // false: no service; true: a service that fails
        QTest::addColumn<QString>("why");
        QTest::newRow("no secret service") << false << QStringLiteral("no secret service");
        QTest::newRow("secret service fails")
            << true << QStringLiteral("secret service error: fake failure");
    }
    void withoutSecretServiceSecretsStayInTheFile()
    {
        QFETCH(bool, answers);
        QFETCH(QString, why);
        StoreFixture fixture;
        test::LogCapture log;
        // One column drives both switches: false gives no service at all, true gives a service
        // that is there but fails. In both cases the store has to keep its secrets in the file and
        // go on working.
        fixture.secrets().available = answers;
        fixture.secrets().failing = answers;
        fixture.writeFile(fileWith({{QStringLiteral("device_token"), QStringLiteral("tok-1")}}));
        Store store = fixture.store();
        QVERIFY(!store.secretsInSecretStore());
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-1"));
        // An empty prefix matches every line, so this counts the message whatever reason it gives.
        // The check after it then pins down the reason for the row.
        QCOMPARE(log.startingWith(QString())
                     .filter(QStringLiteral(", keeping the device token and senders in "))
                     .size(),
                 1);
        QCOMPARE(log.startingWith(why + QStringLiteral(", keeping the device token")).size(), 1);
        // Senders saved in this mode go into the file as well, and nothing may reach the secret
        // store, so that the later move starts from a single copy.
        wait(store.saveSenders(
            {makeSender(QStringLiteral("s"), QStringLiteral("https://t.test/hook"))}));
        QVERIFY(fixture.fileText().contains("hook"));
        QVERIFY(fixture.secrets().entries.isEmpty());

        // Once a secret service answers, the next start moves both.
        fixture.secrets().available = true;
        fixture.secrets().failing = false;
        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-1"));
        QCOMPARE(fixture.store().senders().size(), 1);
        QVERIFY(!fixture.fileText().contains("hook"));
        QVERIFY(!fixture.fileText().contains("tok-1"));
    }

    // The secret store holds a token but there is no preference file that refers to it. Opening
    // removes the entry; otherwise a new device would read as paired through a token it was never
    // given.
    void newFileForgetsSecretsLeftBehind()
    {
        StoreFixture fixture;
        fixture.secrets().entries.insert(secretName(fixture, QStringLiteral("device_token")),
                                         QStringLiteral("stale"));
        QVERIFY(!fixture.store().isPaired());
        QVERIFY(fixture.secrets().entries.isEmpty());
    }

    // A device whose token lives in the keyring stays paired when the keyring is not there yet
    // (right after login), locked, or not answering: open() waits, asks again, says so, and
    // returns the moment the keyring answers, with every secret as it was.
    void pairedDeviceWaitsForTheKeyringInsteadOfReadingUnpaired_data()
    {
        QTest::addColumn<bool>("registered"); // false: not on the bus yet
        QTest::addColumn<QString>("failure");
        QTest::newRow("not started yet")
            << false
            << QStringLiteral("secret service error: The name org.freedesktop.secrets was not "
                              "provided by any .service files");
        QTest::newRow("locked") << true << QStringLiteral("secret service error: Failed to unlock");
        QTest::newRow("not answering")
            << true << QStringLiteral("the secret service did not answer");
    }
    void pairedDeviceWaitsForTheKeyringInsteadOfReadingUnpaired()
    {
        QFETCH(bool, registered);
        QFETCH(QString, failure);
        // Made before the store so that the pauses between the attempts run on this clock. The
        // test then passes them with advance() and does not have to wait.
        test::FakeClock clock;
        StoreFixture fixture;
        // Saved while the keyring works, so the file records that the secrets live there. That is
        // the difference from withoutSecretServiceSecretsStayInTheFile, where the same failures at
        // the first start make the store use the file.
        wait(fixture.store().savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                                         QStringLiteral("tok")));
        wait(fixture.store().saveSenders(
            {makeSender(QStringLiteral("s1"), QStringLiteral("https://t.test/1")),
             makeSender(QStringLiteral("s2"), QStringLiteral("https://t.test/2"))}));
        fixture.restart();

        test::LogCapture log;
        // Connected before the failing open, so that the change into waiting is counted as well as
        // the one out of it.
        QSignalSpy changes(&Store::notifier(), &StoreNotifier::waitingForKeyringChanged);
        fixture.secrets().available = registered;
        fixture.secrets().failing = true;
        fixture.secrets().failure = failure;
        std::optional<Store> opened;
        bool failed = false;
        // The lambda captures nothing on purpose. Captures live in the lambda object and not in
        // the coroutine's frame, whereas parameters are kept in the frame, so the references stay
        // usable after a suspension as long as the two variables exist.
        auto opening = [](std::optional<Store> &into, bool &failedFlag) -> QCoro::Task<void> {
            // Turns a failure into a flag, so the loop below can tell an open() that gave up from
            // one that is still waiting.
            try {
                into = co_await Store::open();
            } catch (const std::exception &) {
                failedFlag = true;
            }
        };
        QCoro::Task<void> task = opening(opened, failed);
        // Five rounds of 2000 ms make ten seconds on the fake clock. All that time open() must
        // neither return nor throw, and the waiting state and the reason must stay readable from
        // outside.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QVERIFY(!opened && !failed);
            QVERIFY(Store::waitingForKeyring());
            QCOMPARE(Store::keyringError(), failure);
            clock.advance(2000);
        }
        // One line for the whole wait, in the log's own words.
        QCOMPARE(log.startingWith(QStringLiteral("waiting for the system keyring: ")),
                 QStringList{QStringLiteral("waiting for the system keyring: ") + failure});
        QVERIFY(log.startingWith(QStringLiteral("no secret service")).isEmpty());
        // One signal for going into the waiting state; repeated failures with the same reason add
        // none. The second, with the value false, is expected only after the keyring has answered.
        QCOMPARE(changes.size(), 1);
        // Nothing was moved to the file meanwhile.
        QVERIFY(!fixture.fileObject().contains(QStringLiteral("device_token")));
        QVERIFY(!fixture.fileText().contains("t.test"));

        fixture.secrets().available = true;
        fixture.secrets().failing = false;
        // Lets the next attempt come due. The check after it runs the event loop until the
        // coroutine has carried its result over.
        clock.advance(2000);
        QTRY_VERIFY(opened.has_value());
        // Finishes the coroutine itself before the variables it refers to go out of scope.
        wait(std::move(task));
        QVERIFY(opened->isPaired());
        QCOMPARE(opened->deviceToken(), QStringLiteral("tok"));
        QCOMPARE(opened->senders().size(), 2);
        QVERIFY(opened->secretsInSecretStore());
        QVERIFY(!Store::waitingForKeyring());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        QVERIFY(log.contains(QStringLiteral("the system keyring answered")));
    }

    // Whatever copy is older never replaces the newer one: a copy of a secret in the file (a hand
    // edit, an older version's file) never overwrites the keyring's, and a removal that the
    // keyring refused is remembered and done later instead of coming back.
    void secretsNeverMoveBackwards()
    {
        StoreFixture fixture;
        test::LogCapture log;
        wait(fixture.store().savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                                         QStringLiteral("tok-new")));
        const QString tokenName = secretName(fixture, QStringLiteral("device_token"));

        // Puts an older token into the file while the keyring holds the newer one. Unlike in
        // tokenOfAnEarlierRunMovesIntoTheSecretStore there is an entry already, so the file's copy
        // must not be moved over it.
        QJsonObject edited = fixture.fileObject();
        edited.insert(QStringLiteral("device_token"), QStringLiteral("tok-old"));
        fixture.writeFile(QJsonDocument(edited).toJson());
        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-new"));
        QCOMPARE(fixture.secrets().entries.value(tokenName), QStringLiteral("tok-new"));

        // Unpairing while the keyring refuses the removal: unpaired now and after a restart,
        // and the entry goes once the keyring lets us.
        fixture.secrets().failing = true;
        // Must not throw, although the keyring refuses: the user is unpaired at once and the
        // removal is left for later.
        wait(fixture.store().clearPairing());
        QVERIFY(!fixture.store().isPaired());
        QVERIFY(log.startingWith(QStringLiteral("could not remove device_token from the system "
                                                "keyring, trying again later: "))
                    .size() == 1);
        // The entry is still in the keyring, so the unpaired state can only come from the
        // remembered removal. After the next restart that removal is carried out.
        QCOMPARE(fixture.secrets().entries.value(tokenName), QStringLiteral("tok-new"));
        fixture.secrets().failing = false;
        fixture.restart();
        QVERIFY(!fixture.store().isPaired());
        QVERIFY(!fixture.secrets().entries.contains(tokenName));
        fixture.restart();
        QVERIFY(!fixture.store().isPaired());

        // A new pairing after a refused removal is the one that stays.
        wait(fixture.store().savePairing(QStringLiteral("d"), QStringLiteral("n"),
                                         QStringLiteral("tok-a")));
        fixture.secrets().failing = true;
        wait(fixture.store().clearPairing());
        fixture.secrets().failing = false;
        // Saving a new token has to cancel the removal still waiting from the unpairing before it.
        // Carried out at the next start, that removal would delete tok-b.
        wait(fixture.store().savePairing(QStringLiteral("d"), QStringLiteral("n"),
                                         QStringLiteral("tok-b")));
        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-b"));
    }

    // In keyring mode a copy of a secret in the file (a hand edit, a file of an older version)
    // was dropped in memory only, and every write put it back: the first write takes it out.
    void secretsLeftInTheFileGoWithTheFirstWrite()
    {
        StoreFixture fixture;
        wait(fixture.store().savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                                         QStringLiteral("tok-new")));
        QJsonObject edited = fixture.fileObject();
        edited.insert(QStringLiteral("device_token"), QStringLiteral("tok-old"));
        edited.insert(QStringLiteral("senders"),
                      QStringLiteral("[{\"url\":\"https://t.test/x\"}]"));
        fixture.writeFile(QJsonDocument(edited).toJson());
        fixture.restart();
        Store store = fixture.store();
        // Confirms keyring mode first, because with the file as the place for secrets both keys
        // would belong there.
        QVERIFY(store.secretsInSecretStore());

        // A write of an unrelated key is enough; the test does not touch the token or the senders
        // themselves.
        wait(store.setCursor(3));
        QVERIFY(!fixture.fileObject().contains(QStringLiteral("device_token")));
        QVERIFY(!fixture.fileObject().contains(QStringLiteral("senders")));
        QVERIFY(!fixture.fileText().contains("tok-old"));
        QVERIFY(!fixture.fileText().contains("t.test"));
        // Only the file's copies went: the keyring's values stay, now and after a restart.
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-new"));
        QCOMPARE(fixture.fileObject().value(QStringLiteral("cursor")), 3);
        fixture.restart();
        QCOMPARE(fixture.store().deviceToken(), QStringLiteral("tok-new"));
        QCOMPARE(fixture.store().cursor(), 3);
    }

    // Another process (the pairing tool, a second view) changes a secret: our next reload reads
    // it. With the keyring gone meanwhile, the last value read stays until it is back.
    void reloadReadsSecretsChangedElsewhere()
    {
        StoreFixture fixture;
        test::LogCapture log;
        Store store = fixture.store();
        wait(store.savePairing(QStringLiteral("dev"), QStringLiteral("Desk"),
                               QStringLiteral("tok-1")));
        const QString tokenName = secretName(fixture, QStringLiteral("device_token"));
        // Plays the other process. It changes the keyring entry first and then raises the revision
        // in the file by one, so whoever sees the new revision finds the new token. Without the
        // mark in the file, reload() would have no reason to ask the keyring. A missing revision
        // counts as 0 and becomes 1.
        auto changedElsewhere = [&fixture, &tokenName](const QString &token) {
            fixture.secrets().entries.insert(tokenName, token);
            QJsonObject object = fixture.fileObject();
            QJsonObject record = object.value(QStringLiteral("secrets")).toObject();
            record.insert(QStringLiteral("revision"),
                          record.value(QStringLiteral("revision")).toInteger() + 1);
            object.insert(QStringLiteral("secrets"), record);
            fixture.writeFile(QJsonDocument(object).toJson());
        };

        changedElsewhere(QStringLiteral("tok-2"));
        wait(store.reload());
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-2"));

        // Reloads that find no change never ask the keyring.
        const qsizetype asked = fixture.secrets().requests.size();
        // Our own writes change the file as well, but must not pass for a change made elsewhere:
        // the number of requests has to stay the same across a write, a reload and another write.
        wait(store.setCursor(4));
        wait(store.reload());
        wait(store.addAlert(alert(QStringLiteral("a"))));
        QCOMPARE(fixture.secrets().requests.size(), asked);

        // The keyring goes away mid-run: the token read before keeps working.
        fixture.secrets().available = false;
        changedElsewhere(QStringLiteral("tok-3"));
        fixture.secrets().entries.insert(tokenName, QStringLiteral("tok-3"));
        // The file says that the secrets have changed, but they cannot be read. reload() has to
        // return normally and keep tok-2, since dropping it would unpair a device that still
        // works.
        wait(store.reload());
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-2"));
        QCOMPARE(log.startingWith(QStringLiteral("could not read the secrets again from the system "
                                                 "keyring: "))
                     .size(),
                 1);
        fixture.secrets().available = true;
        wait(store.setCursor(5)); // any change to the file makes the next reload look again
        fixture.writeFile(fixture.fileText());
        wait(store.reload());
        QCOMPARE(store.deviceToken(), QStringLiteral("tok-3"));
    }
};

// The tests need an event loop for the waits but no window system, so this main creates just a
// QCoreApplication. The generated code is included after the class because a Q_OBJECT class
// defined in a source file is visible nowhere else.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
