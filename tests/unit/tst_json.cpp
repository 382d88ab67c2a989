/*
 * Compares the JSON helpers' output byte for byte with what Qt's compact writer makes of the same
 * value, and checks that numbers are read as whole numbers exactly or not at all. Because Qt
 * supplies the expected text, the escaping rules are not spelled out here; the test of member
 * order is the one that compares with literal bytes. Qt Test runs a function once for each row its
 * _data partner adds, and columns are fetched by name, so names and types must agree in both. No
 * state passes from one test to another.
 */
#include "core/json_numbers.h"
#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace tallowin;

using Whole = std::optional<qint64>;
// Lets the optional be a column of test data and be read back by QFETCH, both of which go through
// Qt's meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Whole)

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What the library's own writer makes of a value, unwrapped from a one-element array.
QByteArray libraryText(const QJsonValue &value)
{
    // A QJsonDocument takes an array or an object at its top level, so a bare value needs the
    // wrapping. Compact output adds no spaces, so cutting one byte from each end leaves just the
    // value: [true] becomes true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

class TestJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Stored files and hub frames are written with our string writer: it must write exactly what
    // the library does, or files would change with the writer (and old and new copies differ).
    void stringsAreWrittenAsTheLibraryWritesThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("quotes and backslashes") << u"say \"hi\" \\ / done"_qs;
        QTest::newRow("short escapes") << u"\b\f\n\r\t"_qs;
        QTest::newRow("other controls and DEL")
            << (QString(QChar(0)) + QChar(1) + QChar(0x1f) + QChar(0x7f));
        // These sit at the edges of the UTF-8 lengths: U+07FF is the last two-byte character,
        // U+0800 the first of three bytes and U+FFFF the last.
        QTest::newRow("two- and three-byte UTF-8") << u"\u00e9\u07ff\u0800\u20ac\uffff"_qs;
        QTest::newRow("surrogate pair") << u"bell \U0001F514"_qs;
        QTest::newRow("lone high surrogate at the end") << (u"x"_qs + QChar(0xD83D));
        QTest::newRow("lone low surrogate") << (QString(QChar(0xDC00)) + u"y"_qs);
        // Holds two unpaired halves: 0xD800 is followed by z instead of a low surrogate, and
        // 0xDFFF has no high surrogate before it.
        QTest::newRow("high surrogate before a plain letter")
            << (QString(QChar(0xD800)) + u"z"_qs + QChar(0xDFFF));
    }
    void stringsAreWrittenAsTheLibraryWritesThem()
    {
        QFETCH(QString, text);
        QCOMPARE(json::stringText(text), libraryText(text));
        QCOMPARE(json::jsonText(text), libraryText(text));
        // The text serves as name and value at once, so names must be escaped just as values are.
        // With one member, the library's sorting of keys cannot affect the result.
        QCOMPARE(json::orderedObjectText({{text, text}}),
                 QJsonDocument(QJsonObject{{text, text}}).toJson(QJsonDocument::Compact));
    }

    void otherValuesAreWrittenAsTheLibraryWritesThem_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue();
        // This is 2^53 + 1, which a double would round to 9007199254740992, so a writer that went
        // through double would fail here.
        QTest::newRow("integer beyond 2^53") << QJsonValue(qint64(9'007'199'254'740'993));
        QTest::newRow("fraction") << QJsonValue(0.1);
        QTest::newRow("huge") << QJsonValue(1e300);
        // QJsonObject keeps its keys sorted, so a is written before b although b is given first.
        QTest::newRow("object") << QJsonValue(QJsonObject{{u"b"_qs, 1}, {u"a"_qs, u"\n"_qs}});
        QTest::newRow("array") << QJsonValue(QJsonArray{1, u"x"_qs, QJsonValue()});
    }
    void otherValuesAreWrittenAsTheLibraryWritesThem()
    {
        QFETCH(QJsonValue, value);
        QCOMPARE(json::jsonText(value), libraryText(value));
    }

    void membersKeepTheirOrder()
    {
        // A QJsonObject would write these as at, id, t; the ordered writer must keep the order of
        // the list.
        QCOMPARE(
            json::orderedObjectText({{u"t"_qs, u"ack"_qs}, {u"id"_qs, u"a\"b"_qs}, {u"at"_qs, 5}}),
            QByteArray("{\"t\":\"ack\",\"id\":\"a\\\"b\",\"at\":5}"));
        QCOMPARE(json::orderedObjectText({}), QByteArray("{}"));
    }

    // A whole number within the caller's limits, from a JSON value or from a variant holding one:
    // the same answer either way, and exact for integers that a double cannot hold.
    void wholeNumbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<Whole>("expected");
        // Rows that leave out the limits get the full qint64 range, so they test the conversion
        // alone.
        const auto row = [](const char *name, const QVariant &value, Whole expected,
                            qint64 min = kMin, qint64 max = kMax) {
            QTest::newRow(name) << value << min << max << expected;
        };
        row("integer", 5, 5);
        row("whole double", 5.0, 5);
        row("negative zero", -0.0, 0);
        row("fraction", 460.5, std::nullopt);
        row("NaN", kNaN, std::nullopt);
        row("infinity", kInf, std::nullopt);
        row("1e300", 1e300, std::nullopt);
        row("beyond 2^53, exact", qint64(9'007'199'254'740'993), 9'007'199'254'740'993);
        row("largest integer", kMax, kMax);
        row("smallest integer", kMin, kMin);
        // The largest qint64 is 2^63 - 1, which rounds up to 2^63 as a double. A range check done
        // in double would therefore let this value through, and converting it to qint64 would
        // overflow. The next row is accepted because -2^63 is exactly the smallest qint64.
        row("2^63 as a double", 9223372036854775808.0, std::nullopt);
        row("-2^63 as a double", -9223372036854775808.0, kMin);
        // Text is not parsed, even when it spells a number, and in the next row true does not
        // count as 1.
        row("text", u"5"_qs, std::nullopt);
        row("boolean", true, std::nullopt);
        row("null", QVariant(), std::nullopt);
        row("at the lower limit", 0, 0, 0, 9'000'000'000'000'000);
        row("below the lower limit", -1, std::nullopt, 0, 9'000'000'000'000'000);
        // The limits are inclusive, and a double that lands exactly on one is accepted.
        row("at the upper limit", 9e15, 9'000'000'000'000'000, 0, 9'000'000'000'000'000);
        row("above the upper limit", qint64(9'000'000'000'000'001), std::nullopt, 0,
            9'000'000'000'000'000);
        row("zero where 1 is the least", 0, std::nullopt, 1, std::numeric_limits<int>::max());
        // Widened before the addition, because adding 1 to the largest int would overflow.
        row("beyond int", qint64(std::numeric_limits<int>::max()) + 1, std::nullopt, 1,
            std::numeric_limits<int>::max());
    }
    void wholeNumbers()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(Whole, expected);
        QCOMPARE(json::wholeNumber(value, min, max), expected);
        QCOMPARE(json::wholeNumber(QJsonValue::fromVariant(value), min, max), expected);
    }

    void wholeNumbersFromVariantsOfOtherIntegerTypes()
    {
        QCOMPARE(json::wholeNumber(QVariant(uint(4'000'000'000))), Whole(4'000'000'000));
        QCOMPARE(json::wholeNumber(QVariant(qulonglong(kMax))), Whole(kMax));
        // One past the largest qint64 must give no value; a plain cast would wrap it round to the
        // smallest one.
        QCOMPARE(json::wholeNumber(QVariant(qulonglong(kMax) + 1)), Whole());
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
