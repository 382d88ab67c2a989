#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tallowin;

namespace {

// What the library's own writer makes of a value, unwrapped from a one-element array.
QByteArray libraryText(const QJsonValue &value)
{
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
        QTest::newRow("two- and three-byte UTF-8") << u"\u00e9\u07ff\u0800\u20ac\uffff"_qs;
        QTest::newRow("surrogate pair") << u"bell \U0001F514"_qs;
        QTest::newRow("lone high surrogate at the end") << (u"x"_qs + QChar(0xD83D));
        QTest::newRow("lone low surrogate") << (QString(QChar(0xDC00)) + u"y"_qs);
        QTest::newRow("high surrogate before a plain letter")
            << (QString(QChar(0xD800)) + u"z"_qs + QChar(0xDFFF));
    }
    void stringsAreWrittenAsTheLibraryWritesThem()
    {
        QFETCH(QString, text);
        QCOMPARE(json::stringText(text), libraryText(text));
        QCOMPARE(json::jsonText(text), libraryText(text));
        QCOMPARE(json::orderedObjectText({{text, text}}),
                 QJsonDocument(QJsonObject{{text, text}}).toJson(QJsonDocument::Compact));
    }

    void otherValuesAreWrittenAsTheLibraryWritesThem_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue();
        QTest::newRow("integer beyond 2^53") << QJsonValue(qint64(9'007'199'254'740'993));
        QTest::newRow("fraction") << QJsonValue(0.1);
        QTest::newRow("huge") << QJsonValue(1e300);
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
        QCOMPARE(
            json::orderedObjectText({{u"t"_qs, u"ack"_qs}, {u"id"_qs, u"a\"b"_qs}, {u"at"_qs, 5}}),
            QByteArray("{\"t\":\"ack\",\"id\":\"a\\\"b\",\"at\":5}"));
        QCOMPARE(json::orderedObjectText({}), QByteArray("{}"));
    }

};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
