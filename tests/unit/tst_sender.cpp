/*
 * Tests reading a sender from JSON, writing it back and judging a URL typed by the user. Reading
 * has three results that must stay apart: a sender, nullopt for an entry lacking something
 * required, and SenderFormatError for a value of the wrong type. Writing has to produce text that
 * reads back as an equal sender. The URL check returns a message to show, or nullopt when the URL
 * is acceptable.
 */
#include "json_text.h"
#include "models/sender.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tallowin;

namespace {

QJsonObject parse(const QByteArray &text)
{
    return test::parseObject(text);
}

} // namespace

class TestSender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Spaces around the URL and title are trimmed, and a body of nothing but spaces counts as
    // absent. The fraction of last_sent_at is cut off, not rounded: ...123.9 becomes ...123. The
    // unknown key extra is ignored.
    void parsesAndNormalises()
    {
        const auto sender = Sender::tryParse(
            parse("{\"id\":\"s1\",\"name\":\"Ana\",\"url\":\"  https://hub.test/t/abc?x=1 "
                  "\",\"title\":\"  Hi  \","
                  "\"body\":\"   \",\"last_sent_at\":1700000000123.9,\"extra\":{\"a\":[]}}"));
        QVERIFY(sender);
        QCOMPARE(sender->id(), u"s1");
        QCOMPARE(sender->name(), u"Ana");
        QCOMPARE(sender->url(), u"https://hub.test/t/abc?x=1");
        QCOMPARE(sender->title(), u"Hi"_qs);
        QCOMPARE(sender->body(), std::nullopt);
        QCOMPARE(sender->lastSentAtMs(), 1'700'000'000'123);
    }

    // A missing, null or empty id drops the entry, as does a missing name and a missing or null
    // URL. An empty name is not among these rows, because it is accepted: the bare sender in
    // toJsonKeyOrderAndOmissions() has one and reads back.
    void skipped_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no id") << QByteArray("{\"name\":\"A\",\"url\":\"https://x\"}");
        QTest::newRow("null id") << QByteArray(
            "{\"id\":null,\"name\":\"A\",\"url\":\"https://x\"}");
        QTest::newRow("empty id") << QByteArray(
            "{\"id\":\"\",\"name\":\"A\",\"url\":\"https://x\"}");
        QTest::newRow("no name") << QByteArray("{\"id\":\"s\",\"url\":\"https://x\"}");
        QTest::newRow("no url") << QByteArray(R"({"id":"s","name":"A"})");
        QTest::newRow("null url") << QByteArray(R"({"id":"s","name":"A","url":null})");
        QTest::newRow("empty object") << QByteArray("{}");
    }

    void skipped()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(Sender::tryParse(parse(json)), std::nullopt);
    }

    void wrongTypesFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Null is left out on purpose, since skipped_data() treats a null id or URL like a missing
        // one. Five keys with four values each give 20 rows, and the time values add six more.
        const QList<std::pair<const char *, QJsonValue>> notText{{"number", 5},
                                                                 {"bool", true},
                                                                 {"list", QJsonArray{u"x"_qs}},
                                                                 {"object", QJsonObject()}};
        for (const char *key : {"id", "name", "url", "title", "body"})
            for (const auto &[name, value] : notText)
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
        // NaN cannot be written in JSON text, so the values are built directly. 1e300 is a number
        // but lies far outside the range of a 64-bit time.
        const QList<std::pair<const char *, QJsonValue>> notTime{
            {"text", u"1"_qs},
            {"bool", false},
            {"list", QJsonArray()},
            {"object", QJsonObject()},
            {"NaN", QJsonValue(std::numeric_limits<double>::quiet_NaN())},
            {"huge", QJsonValue(1e300)}};
        for (const auto &[name, value] : notTime)
            QTest::addRow("last_sent_at %s", name) << u"last_sent_at"_qs << value;
    }

    void wrongTypesFail()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject object = parse("{\"id\":\"s\",\"name\":\"A\",\"url\":\"https://x\"}");
        object.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(SenderFormatError, Sender::tryParse(object));
        // A wrong type fails even an entry that would otherwise be skipped.
        object.remove(key == u"url" ? u"id"_qs : u"url"_qs);
        QVERIFY_THROWS_EXCEPTION(SenderFormatError, Sender::tryParse(object));
    }

    void toJsonKeyOrderAndOmissions()
    {
        const Sender full(u"s1"_qs, u"Ana"_qs, u"https://x/t"_qs, u"Hi"_qs, u"There"_qs, 42);
        // The text keeps a fixed key order with the title before the body. QJsonObject sorts its
        // keys, so writing the object through QJsonDocument would put the body first.
        const QByteArray fullText = "{\"id\":\"s1\",\"name\":\"Ana\",\"url\":\"https://x/t\","
                                    "\"title\":\"Hi\",\"body\":\"There\",\"last_sent_at\":42}";
        QCOMPARE(full.toJsonText(), fullText);
        // The null name is still written, as an empty string, because a name is required when
        // reading. The blank title and the two absent values are left out altogether.
        const Sender bare(u"s2"_qs, QString(), u"https://x/u"_qs, u" "_qs, std::nullopt,
                          std::nullopt);
        const QByteArray bareText = "{\"id\":\"s2\",\"name\":\"\",\"url\":\"https://x/u\"}";
        QCOMPARE(bare.toJsonText(), bareText);
        QCOMPARE(bare.toJson().keys(), (QStringList{u"id"_qs, u"name"_qs, u"url"_qs}));

        // The bare sender equals its re-read copy even though its title was given as a space, so a
        // blank title has to count as absent in the comparison.
        for (const Sender &sender : {full, bare})
            QCOMPARE(Sender::tryParse(sender.toJson()), sender);
        const QJsonArray list =
            QJsonDocument::fromJson(Sender::listToJsonText({full, bare})).array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(Sender::tryParse(list.at(0).toObject()), full);
    }

    // The order of the checks shows in the rows. A mail address has no host and gets the message
    // about its form, while ftp with a host gets as far as the scheme check. Surrounding spaces
    // and the case of the scheme make no difference.
    void problemWith_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("problem"); // empty: acceptable
        const QString paste = u"Paste the trigger URL you were given."_qs;
        const QString notLike = u"That does not look like a web address."_qs;
        const QString http =
            u"Use https. This URL is the whole credential, and http sends it in the clear."_qs;
        const QString notWeb = u"That is not a web address."_qs;
        QTest::newRow("https with leading space") << u" https://hub.test/t/abc"_qs << QString();
        QTest::newRow("https in capitals") << u"HTTPS://hub.test/t"_qs << QString();
        QTest::newRow("http in capitals") << u" HTTP://hub.test/t/abc"_qs << http;
        QTest::newRow("http") << u"http://hub.test/t"_qs << http;
        QTest::newRow("empty") << QString() << paste;
        QTest::newRow("only spaces") << u" \t\n "_qs << paste;
        QTest::newRow("ftp") << u"ftp://hub.test/t"_qs << notWeb;
        QTest::newRow("bare host") << u"hub.test"_qs << notLike;
        QTest::newRow("bare host and path") << u"hub.test/t/abc"_qs << notLike;
        QTest::newRow("https without host") << u"https://"_qs << notLike;
        QTest::newRow("https with path only") << u"https:/t/abc"_qs << notLike;
        QTest::newRow("mailto has no host") << u"mailto:a@b.test"_qs << notLike;
        // This port is above the highest possible one, 65535, so the URL does not parse although
        // its scheme and host are fine.
        QTest::newRow("bad port") << u"https://hub.test:99999999/t"_qs << notLike;
        QTest::newRow("broken host") << u"https://hub test/t"_qs << notLike;
    }

    void problemWith()
    {
        QFETCH(QString, url);
        QFETCH(QString, problem);
        // The column holds plain strings, so an empty one stands for no problem and is turned into
        // nullopt before comparing.
        QCOMPARE(Sender::problemWith(url),
                 problem.isEmpty() ? std::optional<QString>() : std::optional<QString>(problem));
    }
};

QTEST_GUILESS_MAIN(TestSender)
#include "tst_sender.moc"
