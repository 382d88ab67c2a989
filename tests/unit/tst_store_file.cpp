// The preference file itself: our INI writer and reader against QSettings, and the backend's
// writes (atomic, private, no lock file, failures leave the old file, change detection).
#include "platform/ini_format.h"
#include "platform/ini_preference_backend.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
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

QVariant unaskable()
{
    return QStringLiteral("<not to be looked up>");
}

// QSettings keeps a process-wide cache per path, so every comparison uses a path it never saw.
class Scratch {
public:
    QString freshPath() { return _dir.filePath(QStringLiteral("f%1.ini").arg(_next++)); }

    QByteArray writtenByQSettings(const QVariantMap &values)
    {
        const QString path = freshPath();
        {
            QSettings settings(path, QSettings::IniFormat);
            for (auto it = values.begin(); it != values.end(); ++it)
                settings.setValue(it.key(), it.value());
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QVariantMap readByQSettings(const QByteArray &text)
    {
        const QString path = freshPath();
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        QSettings settings(path, QSettings::IniFormat);
        QVariantMap values;
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys) {
            // A key like "" or "a//b" is listed, but a lookup normalises it to another key.
            const bool askable = !key.isEmpty() && !key.startsWith(u'/') && !key.endsWith(u'/') &&
                                 !key.contains(QStringLiteral("//"));
            values.insert(key, askable ? settings.value(key) : unaskable());
        }
        return values;
    }

private:
    QTemporaryDir _dir;
    int _next = 0;
};

QString awkwardString(QRandomGenerator &random)
{
    static const QStringList pieces = {
        QStringLiteral(" "),      QStringLiteral(","),      QStringLiteral(";"),
        QStringLiteral("="),      QStringLiteral("\""),     QStringLiteral("\\"),
        QStringLiteral("@"),      QStringLiteral("%"),      QStringLiteral("/"),
        QStringLiteral("["),      QStringLiteral("]"),      QStringLiteral("\n"),
        QStringLiteral("\r"),     QStringLiteral("\t"),     QStringLiteral("\x01"),
        QStringLiteral("\x7f"),   QStringLiteral("0"),      QStringLiteral("a"),
        QStringLiteral("F"),      QStringLiteral("z"),      QString(QChar(0)),
        QStringLiteral("\u00e9"), QStringLiteral("\u20ac"), QStringLiteral("\U0001F514")};
    QString text;
    const int length = random.bounded(0, 12);
    for (int i = 0; i < length; ++i)
        text += pieces.at(random.bounded(pieces.size()));
    return text;
}

// Our reader's keys, with the values QSettings cannot be asked for masked as in theirs.
QVariantMap parsed(const QByteArray &text, const QVariantMap &theirs)
{
    QVariantMap values = ini::parse(text);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (theirs.value(it.key()) == unaskable())
            it.value() = unaskable();
    }
    return values;
}

// The keys on which two reads differ, for a readable failure.
QString differences(const QVariantMap &ours, const QVariantMap &theirs)
{
    QStringList keys = ours.keys() + theirs.keys();
    keys.removeDuplicates();
    QString out;
    for (const QString &key : std::as_const(keys)) {
        if (ours.value(key) != theirs.value(key) || ours.contains(key) != theirs.contains(key))
            QDebug(&out) << key << ours.value(key) << "vs" << theirs.value(key) << "\n";
    }
    return out;
}

struct stat statOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The file replaced by another writer, keeping its size.
void replaceElsewhere(const QString &path, const QByteArray &text)
{
    QFile file(path + QStringLiteral(".other"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                     QFile::encodeName(path).constData()) == 0);
}

} // namespace

class TestStoreFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesWhatQSettingsWrites_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("plain") << QVariant(QStringLiteral("https://hub.test/a?b=c"));
        QTest::newRow("json") << QVariant(QStringLiteral("[{\"id\":\"a,b\",\"t\":\"x\\\"y\"}]"));
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("separators") << QVariant(QStringLiteral("a;b,c=d"));
        QTest::newRow("quotes and backslashes") << QVariant(QStringLiteral("\"q\" \\n \\"));
        QTest::newRow("outer spaces") << QVariant(QStringLiteral("  padded  "));
        QTest::newRow("controls") << QVariant(QStringLiteral("a\nb\r\tc\x01"
                                                             "d\x1f"
                                                             "e\x7f"));
        QTest::newRow("hex digit after escape") << QVariant(QStringLiteral("\x01"
                                                                           "0aZ"));
        QTest::newRow("nul") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("1b"));
        QTest::newRow("leading at") << QVariant(QStringLiteral("@at"));
        QTest::newRow("leading at at") << QVariant(QStringLiteral("@@x"));
        QTest::newRow("looks like a form") << QVariant(QStringLiteral("@Invalid()"));
        QTest::newRow("non-ascii") << QVariant(QStringLiteral("\u00e9\u00a0\u20ac\U0001F514"));
        QTest::newRow("percent and brackets") << QVariant(QStringLiteral("%41 [General]"));
        QTest::newRow("integer") << QVariant::fromValue<qint64>(9'007'199'254'740'993);
        QTest::newRow("negative") << QVariant::fromValue<qint64>(-42);
        QTest::newRow("int") << QVariant(7);
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b c")});
        QTest::newRow("one-item list") << QVariant(QStringList{QStringLiteral("a,b")});
        QTest::newRow("empty list") << QVariant(QStringList());
        QTest::newRow("list with at") << QVariant(QStringList{QStringLiteral("@x"), {}});
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff"
                                                      "b9\"",
                                                      7));
    }
    void writesWhatQSettingsWrites()
    {
        QFETCH(QVariant, value);
        Scratch scratch;
        const QVariantMap values{{QStringLiteral("key"), value},
                                 {QStringLiteral("a_b-c.d"), QStringLiteral("x")},
                                 {QStringLiteral("Z%\u00e9\u20ac"), 1}};
        QCOMPARE(ini::render(values), scratch.writtenByQSettings(values));
    }

    // Random awkward keys, sections and values: what we write, QSettings reads back as it was;
    // and our reader reads it as QSettings does.
    void randomValuesRoundTrip()
    {
        Scratch scratch;
        QRandomGenerator random(31337);
        for (int round = 0; round < 1000; ++round) {
            QVariantMap values;
            const int count = random.bounded(1, 6);
            for (int i = 0; i < count; ++i) {
                QString key = QStringLiteral("k") + awkwardString(random).remove(u'/');
                if (random.bounded(4) == 0)
                    key.prepend(QStringLiteral("section%1/").arg(random.bounded(3)));
                values.insert(key, awkwardString(random));
            }
            const QByteArray text = ini::render(values);
            const QVariantMap byQSettings = scratch.readByQSettings(text);
            QVERIFY2(byQSettings == values, text.constData());
            QVERIFY2(ini::parse(text) == values, text.constData());
        }
    }

    void readsWhatQSettingsReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("hand edited") << QByteArrayLiteral(
            "\xef\xbb\xbf[General]\n"
            "cursor=abc\n"
            "device_name=a,b\n"
            "chimes=\"{\\\"slug\\\":\\\"a\\\"}\"\n"
            "recent_alerts=[1\n"
            "this line has no equals sign\n"
            "=value without a key\n"
            "  spaced key  =  spaced value  \n"
            "; a comment\n"
            "tail=value ; and a comment\n"
            "quoted=\" kept \" , second\n"
            "multi=\"line one\nline two\"\n"
            "continued=one\\\ntwo\n"
            "escapes=\\x41\\101\\0\\q\\t\n"
            "ats=@@a\nraw_at=@a\ninvalid=@Invalid()\nbytes=@ByteArray(ab)\n"
            "rect=@Rect(1 2 3 4)\nsize=@Size(5 6)\npoint=@Point(7 8)\nstr=@String(s)\n"
            "list_at=@a, @@b\n"
            "crlf=yes\r\n"
            "%41%U00e9=key escapes\n"
            "[Other]\n"
            "x=1\n"
            "[general]\n"
            "again=second general block\n"
            "[%General]\n"
            "y=2\n"
            "[unterminated\n"
            "z=3\n"
            "[a\\b]\n"
            "c=4\n");
        QTest::newRow("truncated in quotes") << QByteArrayLiteral("[General]\na=1\nb=\"x, y\nc=2");
        QTest::newRow("truncated in escape") << QByteArrayLiteral("[General]\na=1\nb=x\\");
        QTest::newRow("truncated hex") << QByteArrayLiteral("[General]\nb=x\\x4");
        QTest::newRow("only a section") << QByteArrayLiteral("[General");
        QTest::newRow("repeated key") << QByteArrayLiteral("a=1\n[General]\na=2\n");
        QTest::newRow("utf-8") << QByteArrayLiteral(
            "n=\xc3\xa9\xe2\x82\xac \"\xf0\x9f\x94\x94\"\n");
    }
    void readsWhatQSettingsReads()
    {
        QFETCH(QByteArray, text);
        Scratch scratch;
        const QVariantMap theirs = scratch.readByQSettings(text);
        QVERIFY2(parsed(text, theirs) == theirs,
                 qPrintable(differences(parsed(text, theirs), theirs)));
    }

    void randomTextReadsAsQSettingsReadsIt()
    {
        Scratch scratch;
        QRandomGenerator random(424242);
        static const QByteArray alphabet = QByteArrayLiteral("ab0 =,;\"\\\n\r\t[]%@x");
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            const int length = random.bounded(0, 40);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(alphabet.size()));
            const QVariantMap theirs = scratch.readByQSettings(text);
            QVERIFY2(parsed(text, theirs) == theirs,
                     qPrintable(QString::fromLatin1(text.toPercentEncoding()) + u'\n' +
                                differences(parsed(text, theirs), theirs)));
        }
    }

    void writesAreAtomicPrivateAndLockFree()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/tallowin.ini"));
        IniPreferenceBackend backend(path);
        QVERIFY(backend.load().isEmpty());
        backend.write(QStringLiteral("cursor"), QVariant::fromValue<qint64>(5));
        backend.write(QStringLiteral("name"), QStringLiteral("a, \"b\""));
        backend.write(QStringLiteral("flag"), true);
        backend.write(QStringLiteral("flag"), QVariant()); // removed

        QCOMPARE(statOf(path).st_mode & 0777, 0600u);
        QCOMPARE(statOf(dir.filePath(QStringLiteral("p"))).st_mode & 0777, 0700u);
        // No lock file and no temporary copy stay behind.
        QCOMPARE(filesIn(dir.filePath(QStringLiteral("p"))),
                 QStringList{QStringLiteral("tallowin.ini")});
        QVERIFY(filesIn(IniPreferenceBackend::stagingFolder(path)).isEmpty());
        QCOMPARE(statOf(IniPreferenceBackend::stagingFolder(path)).st_mode & 0777, 0700u);
        const QVariantMap expected{{QStringLiteral("cursor"), QStringLiteral("5")},
                                   {QStringLiteral("name"), QStringLiteral("a, \"b\"")}};
        QCOMPARE(Scratch().readByQSettings([&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }()),
                 expected);
        QCOMPARE(IniPreferenceBackend(path).load(), expected);
    }

    void changeDetection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.ini"));
        IniPreferenceBackend backend(path);
        backend.load();
        backend.write(QStringLiteral("cursor"), QStringLiteral("10"));
        QVERIFY(backend.unchangedSinceLastSync()); // our own write is no change

        // Same size, at once: a timestamp-and-size check would miss it.
        replaceElsewhere(path, "[General]\ncursor=11\n");
        QVERIFY(!backend.unchangedSinceLastSync());
        // A write now keeps the other's change and still reports it.
        backend.write(QStringLiteral("other"), QStringLiteral("x"));
        QVERIFY(!backend.unchangedSinceLastSync());
        const QVariantMap both{{QStringLiteral("cursor"), QStringLiteral("11")},
                               {QStringLiteral("other"), QStringLiteral("x")}};
        QCOMPARE(backend.load(), both);
        QVERIFY(backend.unchangedSinceLastSync());

        // A fresh reader always sees the latest write, however fast they follow each other.
        for (int i = 0; i < 20; ++i) {
            backend.write(QStringLiteral("cursor"), QString::number(20 + i));
            QCOMPARE(IniPreferenceBackend(path).load().value(QStringLiteral("cursor")),
                     QString::number(20 + i));
        }

        // An edit in place.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("more=1\n");
        file.close();
        QVERIFY(!backend.unchangedSinceLastSync());
    }

    void failedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.ini"));
        IniPreferenceBackend backend(path);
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
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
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
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("tallowin.ini")});
        QVERIFY(filesIn(IniPreferenceBackend::stagingFolder(path)).isEmpty());
        // The failed key is not in memory either: the next write does not carry it.
        QVERIFY(backend.unchangedSinceLastSync());
        backend.write(QStringLiteral("flag"), QStringLiteral("true"));
        QVERIFY(!IniPreferenceBackend(path).load().contains(QStringLiteral("history")));
    }

    void loadRemovesLeftOverTemporaries()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tallowin.ini"));
        const QString staging = IniPreferenceBackend::stagingFolder(path);
        QVERIFY(QDir().mkpath(staging));
        // A process that has exited, as a killed writer has.
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        auto make = [&](const QString &name, qint64 ageSeconds) {
            QFile file(staging + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\ncursor=1\n");
            file.close();
            const time_t when = time(nullptr) - ageSeconds;
            struct utimbuf times {
                when, when
            };
            ::utime(QFile::encodeName(file.fileName()).constData(), &times);
        };
        const QString live = QString::number(::getppid());
        make(QStringLiteral("%1-3").arg(gone), 0);
        make(QStringLiteral("%1-4").arg(::getpid()), 0);
        make(QStringLiteral("%1-5").arg(live), 3600);
        make(QStringLiteral("%1-6").arg(live), 0); // a write under way

        IniPreferenceBackend(path).load();
        QCOMPARE(filesIn(staging), QStringList{QStringLiteral("%1-6").arg(live)});
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("tallowin.ini")});
    }
};

QTEST_GUILESS_MAIN(TestStoreFile)

#include "tst_store_file.moc"
