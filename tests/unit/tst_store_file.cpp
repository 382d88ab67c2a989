// The preference file itself: one JSON object with typed values, and the backend's writes (atomic,
// private, no lock file, failures leave the old file, change detection).
#include "platform/linux/json_preference_backend.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace tallowin;

namespace {

// A file that cannot be opened reads as empty, the same as one with no bytes. The tests compare
// the result with text that is not empty, so a missing file still fails them.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result of stat is not checked. For a missing path the zeroed struct comes back with mode 0,
// which matches neither 0600 nor 0700, so a comparison cannot pass by accident. Links are
// followed: for a linked folder this is the mode of its target.
struct stat statOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Hidden names are listed too, so a stray dot file cannot slip past the tests. Folders are left
// out, and a folder that does not exist gives an empty list, just as an empty one does. Sorting by
// name lets callers compare with a fixed list.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The file replaced by another writer, keeping its size.
void replaceElsewhere(const QString &path, const QByteArray &text)
{
    // The new text is written beside the target and renamed over it, so the path changes to
    // another inode in one step. The size stays the same only if the caller passes text of equal
    // length. A QVERIFY that fails here returns from this helper alone; the calling test runs on,
    // already marked as failed.
    QFile file(path + QStringLiteral(".other"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                     QFile::encodeName(path).constData()) == 0);
}

} // namespace

// Each test works in a temporary folder of its own, so no preference file carries over to the
// next. Where a test builds a second backend on the same path, it does so to see what is on disk
// rather than what the first backend remembers.
class TestStoreFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a reader sees: one object, each key a member with its value's own JSON type, exact
    // beyond the doubles' 2^53 and whatever the text holds.
    void fileIsOneJsonObjectWithTypedValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.json"));
        // Covers what a JSON writer must escape (quote, backslash, control characters) and
        // characters of two, three and four UTF-8 bytes, the last being a surrogate pair in
        // QString. The NUL at the end is lost if any step treats the text as zero-terminated.
        const QString awkward =
            QStringLiteral("\"q\" \\ \n\t\x01 \u00e9\u20ac\U0001F514 ") + QChar(0);
        {
            JsonPreferenceBackend backend(path);
            backend.load();
            // This is 2^53 + 1, the first whole number a double cannot hold: passed through one it
            // would come back as 9007199254740992.
            backend.write(QStringLiteral("cursor"),
                          QVariant::fromValue<qint64>(9'007'199'254'740'993));
            backend.write(QStringLiteral("name"), awkward);
            backend.write(QStringLiteral("flag"), false);
        }
        QJsonParseError error{};
        // Parsed with Qt directly, so an error that the backend's writer and reader have in common
        // would still show.
        const QJsonObject object = QJsonDocument::fromJson(readAll(path), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("cursor"), QStringLiteral("flag"),
                                             QStringLiteral("name")}));
        // Looks at the raw text, before a parser can round the number. It also shows that the
        // number is written without quotes.
        QVERIFY(readAll(path).contains("\"cursor\": 9007199254740993"));
        QCOMPARE(object.value(QStringLiteral("flag")), false);
        QCOMPARE(object.value(QStringLiteral("name")), awkward);

        const QVariantMap values = JsonPreferenceBackend(path).load();
        QCOMPARE(preferenceInt(values.value(QStringLiteral("cursor"))), 9'007'199'254'740'993);
        QCOMPARE(preferenceString(values.value(QStringLiteral("name"))), awkward);
        QCOMPARE(preferenceBool(values.value(QStringLiteral("flag"))), false);
        // Typed reads: a value of another type reads as absent.
        QCOMPARE(preferenceInt(values.value(QStringLiteral("name"))), std::nullopt);
        QCOMPARE(preferenceString(values.value(QStringLiteral("cursor"))), std::nullopt);
        QCOMPARE(preferenceBool(QVariant(QStringLiteral("true"))), std::nullopt);
        QCOMPARE(preferenceInt(QVariant(QStringLiteral("5"))), std::nullopt);
        // A double counts as an integer when it is whole: 5.0 reads as 5, while 5.5 is refused
        // rather than cut to 5.
        QCOMPARE(preferenceInt(QVariant(5.0)), 5);
        QCOMPARE(preferenceInt(QVariant(5.5)), std::nullopt);
    }

    void writesAreAtomicPrivateAndLockFree()
    {
        QTemporaryDir dir;
        // The folder p does not exist yet, so the backend has to make it, and the mode checked
        // below is the one the backend chose. The first load finds no file and gives an empty map
        // instead of throwing.
        const QString path = dir.filePath(QStringLiteral("p/tallowin.json"));
        JsonPreferenceBackend backend(path);
        QVERIFY(backend.load().isEmpty());
        backend.write(QStringLiteral("cursor"), QVariant::fromValue<qint64>(5));
        backend.write(QStringLiteral("name"), QStringLiteral("a, \"b\""));
        backend.write(QStringLiteral("flag"), true);
        backend.write(QStringLiteral("flag"), QVariant()); // removed

        // The mask drops the file type bits that st_mode also carries, leaving the permissions.
        QCOMPARE(statOf(path).st_mode & 0777, 0600u);
        QCOMPARE(statOf(dir.filePath(QStringLiteral("p"))).st_mode & 0777, 0700u);
        // No lock file and no temporary copy stay behind.
        QCOMPARE(filesIn(dir.filePath(QStringLiteral("p"))),
                 QStringList{QStringLiteral("tallowin.json")});
        QVERIFY(filesIn(JsonPreferenceBackend::stagingFolder(path)).isEmpty());
        // The empty listing above would also pass for a missing folder; this check shows that the
        // staging folder exists and is private.
        QCOMPARE(statOf(JsonPreferenceBackend::stagingFolder(path)).st_mode & 0777, 0700u);
        // There is no flag entry: writing an invalid QVariant takes the key out instead of storing
        // a null.
        const QVariantMap expected{{QStringLiteral("cursor"), qint64(5)},
                                   {QStringLiteral("name"), QStringLiteral("a, \"b\"")}};
        QCOMPARE(JsonPreferenceBackend(path).load(), expected);
    }

    void changeDetection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.json"));
        JsonPreferenceBackend backend(path);
        backend.load();
        backend.write(QStringLiteral("cursor"), QStringLiteral("10"));
        QVERIFY(backend.unchangedSinceLastSync()); // our own write is no change

        // Same size, at once: a timestamp-and-size check would miss it.
        const QByteArray before = readAll(path);
        // The backend's own formatter makes the other writer's text, so the two files differ in
        // one digit, \"10\" against \"11\", and not in layout.
        const QByteArray other = JsonPreferenceBackend::render(
            QJsonObject{{QStringLiteral("cursor"), QStringLiteral("11")}});
        // Guards the point of the test: with different sizes, a check of the size alone would
        // notice the change.
        QCOMPARE(other.size(), before.size());
        replaceElsewhere(path, other);
        QVERIFY(!backend.unchangedSinceLastSync());
        // A write now keeps the other's change and still reports it.
        backend.write(QStringLiteral("other"), QStringLiteral("x"));
        // The write merged its key into the other writer's file, but the caller has not yet seen
        // cursor become 11. Only the load below takes that change in and ends the report.
        QVERIFY(!backend.unchangedSinceLastSync());
        const QVariantMap both{{QStringLiteral("cursor"), QStringLiteral("11")},
                               {QStringLiteral("other"), QStringLiteral("x")}};
        QCOMPARE(backend.load(), both);
        QVERIFY(backend.unchangedSinceLastSync());

        // A fresh reader always sees the latest write, however fast they follow each other.
        for (int i = 0; i < 20; ++i) {
            // The values run from 20 to 39, all two digits, so each file has the same size as the
            // one before and size cannot tell them apart.
            backend.write(QStringLiteral("cursor"), QString::number(20 + i));
            QCOMPARE(JsonPreferenceBackend(path).load().value(QStringLiteral("cursor")),
                     QString::number(20 + i));
        }

        // An edit in place.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Trailing white space leaves the JSON values as they were, so detection is about the file
        // and not its meaning. Unlike the rename above, this keeps the inode. The close matters,
        // as the byte may sit in QFile's buffer until then.
        file.write(" ");
        file.close();
        QVERIFY(!backend.unchangedSinceLastSync());
    }

    void failedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.json"));
        JsonPreferenceBackend backend(path);
        backend.load();
        backend.write(QStringLiteral("cursor"), QStringLiteral("1"));
        const QByteArray before = [&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();

        // A full disk, as far as this process can tell: the file may grow no further than 16
        // bytes, so the write fails half-way.
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write call returns an error that the backend can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, which is what the restore below relies on.
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // The outcome is kept in a flag and checked after the limit and the handler are restored.
        // A QVERIFY that failed in between would return at once and leave the 16-byte limit on the
        // whole test process.
        bool threw = false;
        try {
            backend.write(QStringLiteral("history"), QString(200, u'x'));
        } catch (const PreferenceError &) {
            threw = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(threw);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Neither the target's folder nor the staging folder may hold the half-written copy.
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("tallowin.json")});
        QVERIFY(filesIn(JsonPreferenceBackend::stagingFolder(path)).isEmpty());
        // The failed key is not in memory either: the next write does not carry it.
        QVERIFY(backend.unchangedSinceLastSync());
        backend.write(QStringLiteral("flag"), QStringLiteral("true"));
        QVERIFY(!JsonPreferenceBackend(path).load().contains(QStringLiteral("history")));
    }

    void loadRemovesLeftOverTemporaries()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.json"));
        const QString staging = JsonPreferenceBackend::stagingFolder(path);
        QVERIFY(QDir().mkpath(staging));
        // A process that has exited, as a killed writer has.
        const pid_t gone = ::fork();
        // The child leaves through _exit, so it runs no exit handlers and flushes no output
        // buffers copied from the parent. The waitpid after it is needed: until it is reaped, a
        // finished child remains as a zombie and its process id still counts as existing.
        if (gone == 0)
            ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        auto make = [&](const QString &name, qint64 ageSeconds) {
            QFile file(staging + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"cursor\": 1}\n");
            file.close();
            // The time is set after the close, because writing the file would set it back to now.
            const time_t when = time(nullptr) - ageSeconds;
            struct utimbuf times {
                when, when
            };
            ::utime(QFile::encodeName(file.fileName()).constData(), &times);
        };
        // The parent process is certain to be another one than this and is expected to run for as
        // long as the test does.
        const QString live = QString::number(::getppid());
        // Temporaries are named after the writer's process id, a dash and a number. A file goes
        // when its process has ended, however new it is, when it carries this process's own id, or
        // when it is an hour old although its process still lives.
        make(QStringLiteral("%1-3").arg(gone), 0);
        make(QStringLiteral("%1-4").arg(::getpid()), 0);
        make(QStringLiteral("%1-5").arg(live), 3600);
        make(QStringLiteral("%1-6").arg(live), 0); // a write under way
        make(QStringLiteral("notes"), 3600);       // not a name our writer gives

        JsonPreferenceBackend(path).load();
        // Name order puts the digits of the process id before the letters of notes, so the list
        // can be compared as it stands.
        QCOMPARE(filesIn(staging),
                 (QStringList{QStringLiteral("%1-6").arg(live), QStringLiteral("notes")}));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("tallowin.json")});
    }

    // An unreadable file set aside may hold secrets: its copies stay private, and only the three
    // newest are kept.
    void setAsideCopiesAreFewAndPrivate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.json"));
        JsonPreferenceBackend backend(path);
        backend.load();
        // Each round puts a new broken file in place and loads it, which moves it aside under an
        // unreadable-* name. After five rounds t1 and t2 must be gone.
        for (int i = 1; i <= 5; ++i) {
            // Left by another writer, readable by everyone.
            QFile file(path + QStringLiteral(".broken"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The object breaks off after a comma, so it cannot be parsed. The number tells the
            // rounds apart in the final check.
            file.write("{\"device_token\": \"t" + QByteArray::number(i) + "\",");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::ReadOther));
            // A rename keeps the inode and with it the mode 0644 set above. The copies must still
            // end up as 0600, so the backend has to tighten the mode itself.
            QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                             QFile::encodeName(path).constData()) == 0);
            backend.load();
        }
        QStringList kept;
        const QStringList names = QDir(dir.path())
                                      .entryList({QStringLiteral("tallowin.json.unreadable-*")},
                                                 QDir::Files, QDir::Time | QDir::Reversed);
        for (const QString &name : names) {
            kept.append(QString::fromUtf8(readAll(dir.filePath(name))));
            QCOMPARE(statOf(dir.filePath(name)).st_mode & 0777, 0600u);
        }
        // Copies made this quickly may share a timestamp, so the contents are sorted and the order
        // of the listing does not count.
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("{\"device_token\": \"t3\","),
                                    QStringLiteral("{\"device_token\": \"t4\","),
                                    QStringLiteral("{\"device_token\": \"t5\",")}));
    }

    // The clean-up of abandoned temporaries deletes old files: never through a link to somewhere
    // else, whatever their names.
    void staleFileCleanupNeverFollowsALink()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/tallowin.json"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("p"))));
        // The name 1-1 has the form of a temporary and the file is made an hour old, so in a real
        // staging folder the clean-up would remove it. The other name does not fit the form. Both
        // must survive.
        const QStringList names{QStringLiteral("1-1"), QStringLiteral("report.txt")};
        for (const QString &name : names) {
            QFile file(elsewhere + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            const time_t old = time(nullptr) - 3600;
            const struct utimbuf times {
                old, old
            };
            QVERIFY(::utime(QFile::encodeName(file.fileName()).constData(), &times) == 0);
        }
        QVERIFY(
            ::symlink(QFile::encodeName(elsewhere).constData(),
                      QFile::encodeName(JsonPreferenceBackend::stagingFolder(path)).constData()) ==
            0);

        JsonPreferenceBackend backend(path);
        // A flag instead of an immediate check lets the files be compared first, so a deletion is
        // reported even if load does not throw.
        bool refused = false;
        try {
            backend.load();
        } catch (const PreferenceError &) {
            refused = true;
        }
        QCOMPARE(filesIn(elsewhere), names);
        // A staging folder that is not a folder of ours is refused, not repaired behind our back.
        QVERIFY(refused);
        QVERIFY_THROWS_EXCEPTION(PreferenceError,
                                 backend.write(QStringLiteral("cursor"), QStringLiteral("1")));
        // The refused write must not have put a temporary through the link either.
        QCOMPARE(filesIn(elsewhere), names);
    }

    // A folder that another user owns, or that is a link to somewhere else, is not where our
    // preference file goes: refused with the reason, nothing read or written there.
    void foldersThatAreNotOursAreRefused_data()
    {
        // A staging folder that is a link has no row here, as staleFileCleanupNeverFollowsALink
        // covers it.
        QTest::addColumn<bool>("staging");
        QTest::addColumn<bool>("link");
        QTest::newRow("folder of another user") << false << false;
        QTest::newRow("folder is a link") << false << true;
        QTest::newRow("staging folder of another user") << true << false;
    }

    void foldersThatAreNotOursAreRefused()
    {
        QFETCH(bool, staging);
        QFETCH(bool, link);
        // Changing the owner takes root, so those two rows are skipped for ordinary users. The
        // link row runs for everyone.
        if (!link && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/tallowin.json"));
        const QString folder = staging ? JsonPreferenceBackend::stagingFolder(path)
                                       : dir.filePath(QStringLiteral("p"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("p"))));
        if (link) {
            QVERIFY(QDir().mkpath(elsewhere));
            // The link takes the place of the empty folder made above; symlink fails if the name
            // is still in use.
            QVERIFY(QDir().rmdir(folder));
            QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(),
                              QFile::encodeName(folder).constData()) == 0);
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
            // The mode is wider than the 0700 the backend gives its own folders, so a backend that
            // quietly tightened the folder would be caught by the last check.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        const mode_t mode = statOf(folder).st_mode & 0777;

        JsonPreferenceBackend backend(path);
        try {
            backend.load();
            QFAIL("the folder was used");
        } catch (const PreferenceError &error) {
            // The message has to name the folder at fault, which in the staging row is the staging
            // folder and not its parent.
            QVERIFY2(error.message().contains(folder), qPrintable(error.message()));
        }
        QVERIFY_THROWS_EXCEPTION(PreferenceError,
                                 backend.write(QStringLiteral("cursor"), QStringLiteral("1")));
        // For the link row the place to look is the link's target, where a file would have landed.
        QVERIFY(filesIn(link ? elsewhere : folder).isEmpty());
        QCOMPARE(statOf(folder).st_mode & 0777, mode);
    }
};

// No widgets are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestStoreFile)

#include "tst_store_file.moc"
