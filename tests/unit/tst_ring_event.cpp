/*
 * Exercises how a RingEvent is parsed and how it behaves afterwards. A frame goes in as a JSON
 * object, as an object together with its source text, or as a service message map. It comes out as
 * an event, as nullopt when it is not a ring, or as a RingFormatError when a text or number member
 * has the wrong type. The caller passes in the current time, so tests that depend on it create a
 * FakeClock first, which Clock::instance() then reads. The later tests take parsed events and
 * check the order of vars, template rendering and expiry to the microsecond.
 */
#include "fake_clock.h"
#include "json_text.h"

#include "models/ring_event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tallowin;

namespace {

// A whole millisecond for FakeClock to start from. Tests compare atMs() with it directly and add
// microseconds on top where the fraction matters.
constexpr qint64 kNowMs = 1'700'000'000'000;

QJsonObject parse(const QByteArray &text)
{
    return test::parseObject(text);
}

// Starts from the two members a ring needs and lays the given ones over them; insert() replaces a
// key that is already there. Values go in as QJsonValue without passing through JSON text, which
// lets the tests use NaN and infinity, numbers that JSON text cannot express.
QJsonObject frame(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    QJsonObject object{{QStringLiteral("t"), QStringLiteral("ring")},
                       {QStringLiteral("id"), QStringLiteral("a1")}};
    for (const auto &[key, value] : members)
        object.insert(key, value);
    return object;
}

// Reads the clock at the moment of the call, so a test that cares about the time has to create and
// set its FakeClock before calling this. The QtTest check macros return from a void function and
// cannot be used here, hence qFatal for a frame that is not a ring.
RingEvent ringWith(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    const auto parsed = RingEvent::tryParse(frame(members), Clock::instance().nowUs());
    if (!parsed)
        qFatal("test frame did not parse");
    return *parsed;
}

// NaN has a numeric type, so a check of the type alone would accept it. The table of wrong types
// expects it to fail the frame.
QJsonValue nan()
{
    return QJsonValue(std::numeric_limits<double>::quiet_NaN());
}

} // namespace

// QtTest runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, which fills its table of rows. The names of such a pair must therefore be changed
// together.
class TestRingEvent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notARing_data()
    {
        // A ring needs the exact lower-case text "ring" as its kind and a text as its id. These
        // rows miss one of the two, by absence, by type or by spelling.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("numeric id") << QByteArray(R"({"t":"ring","id":7})");
        QTest::newRow("no id") << QByteArray(R"({"t":"ring"})");
        QTest::newRow("null id") << QByteArray(R"({"t":"ring","id":null})");
        QTest::newRow("object id") << QByteArray(R"({"t":"ring","id":{"a":1}})");
        QTest::newRow("other kind") << QByteArray(R"({"t":"pong","id":"a1"})");
        QTest::newRow("kind in capitals") << QByteArray(R"({"t":"RING","id":"a1"})");
        QTest::newRow("kind not a text") << QByteArray(R"({"t":["ring"],"id":"a1"})");
        QTest::newRow("no kind") << QByteArray(R"({"id":"a1"})");
        // Bad members do not matter once the frame is not a ring.
        QTest::newRow("not a ring, bad members") << QByteArray(R"({"t":"x","id":"a","ttl":"x"})");
    }

    void notARing()
    {
        QFETCH(QByteArray, json);
        // The result is nullopt and not an exception, so a caller can tell a frame that is simply
        // something else from a ring with unreadable members.
        QCOMPARE(RingEvent::tryParse(parse(json), Clock::instance().nowUs()), std::nullopt);
    }

    void minimalFrameTakesTheDefaults()
    {
        test::FakeClock clock(kNowMs);
        clock.advanceUs(250); // "now" is not on a whole millisecond
        const auto parsed =
            RingEvent::tryParse(parse(R"({"t":"ring","id":""})"), Clock::instance().nowUs());
        QVERIFY(parsed);
        QCOMPARE(parsed->id(), QString()); // an empty id is still an id
        QCOMPARE(parsed->chime(), u"default");
        QCOMPARE(parsed->chimeVersion(), 0);
        QCOMPARE(parsed->title(), std::nullopt);
        QCOMPARE(parsed->body(), std::nullopt);
        QVERIFY(parsed->vars().isEmpty());
        // Without a given time the event takes the one passed in. That is kNowMs plus 250
        // microseconds here, and atMs() reports whole milliseconds, so the 250 disappear.
        QCOMPARE(parsed->atMs(), kNowMs);
        QCOMPARE(parsed->ttl(), 300);
        QCOMPARE(parsed->source(), u"unknown");
        QCOMPARE(parsed->sourceName(), std::nullopt);
        QCOMPARE(parsed->seq(), 0);
        QVERIFY(!parsed->replay());

        // Nulls are absences.
        const auto nulls = RingEvent::tryParse(
            parse(
                R"({"t":"ring","id":"a","chime":null,"chime_version":null,"title":null,"body":null,
                "vars":null,"at":null,"ttl":null,"source":null,"source_name":null,"seq":null,
                "replay":null})"),
            Clock::instance().nowUs());
        QVERIFY(nulls);
        QCOMPARE(nulls->chime(), u"default");
        QCOMPARE(nulls->atMs(), kNowMs);
        QCOMPARE(nulls->ttl(), 300);
        QCOMPARE(nulls->source(), u"unknown");
    }

    void fullFrame()
    {
        const auto parsed = RingEvent::tryParse(
            parse(
                R"({"t":"ring","id":"a1","chime":"door","chime_version":3.9,"title":" Door ",
                "body":"B","vars":{"room":"B2"},"at":1699999999123.7,"ttl":-12.9,
                "source":"trigger","source_name":"  Ana  ","seq":9007199254740993,
                "replay":true,"extra":[1,2]})"),
            Clock::instance().nowUs());
        // Fractions are cut off, not rounded: 3.9 becomes 3, -12.9 becomes -12 and the .7 of the
        // time is dropped. The unknown member "extra" does not fail the frame.
        QVERIFY(parsed);
        QCOMPARE(parsed->chime(), u"door");
        QCOMPARE(parsed->chimeVersion(), 3);
        QCOMPARE(parsed->title(), QStringLiteral(" Door ")); // kept as given
        QCOMPARE(parsed->body(), QStringLiteral("B"));
        QCOMPARE(parsed->atMs(), 1699999999123);
        QCOMPARE(parsed->ttl(), -12);
        QCOMPARE(parsed->source(), u"trigger");
        QCOMPARE(parsed->sourceName(), QStringLiteral("Ana"));
        // A double would turn this number into 9007199254740992, so seq must not pass through one
        // on its way from the text.
        QCOMPARE(parsed->seq(), 9007199254740993); // beyond 2^53, still exact
        QVERIFY(parsed->replay());
    }

    void sourceNameAndReplay()
    {
        // The source name is trimmed before it is judged, so a name of blanks counts as absent,
        // just like an empty one. The title, in contrast, keeps its blanks.
        QCOMPARE(ringWith({{u"source_name"_qs, u" \t "_qs}}).sourceName(), std::nullopt);
        QCOMPARE(ringWith({{u"source_name"_qs, u""_qs}}).sourceName(), std::nullopt);
        // Replay is lenient: a value other than a JSON true reads as false and does not throw,
        // unlike the text and number members below.
        QVERIFY(!ringWith({{u"replay"_qs, u"true"_qs}}).replay());
        QVERIFY(!ringWith({{u"replay"_qs, 1}}).replay());
        QVERIFY(!ringWith({{u"replay"_qs, false}}).replay());
    }

    void wrongTypesFailTheFrame_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Null is left out of both lists on purpose of the rule tested above: it means absent and
        // does not fail the frame.
        const QList<std::pair<const char *, QJsonValue>> notText{{"number", 5},
                                                                 {"bool", true},
                                                                 {"list", QJsonArray{u"x"_qs}},
                                                                 {"object", QJsonObject()}};
        const QList<std::pair<const char *, QJsonValue>> notNumber{
            {"text", u"3"_qs},
            {"empty text", QString()},
            {"bool", false},
            {"list", QJsonArray{3}},
            {"object", QJsonObject{{u"n"_qs, 3}}},
            {"NaN", nan()}};
        // Crosses each text member with each wrong value, giving 5 times 4 rows with names such as
        // "chime number". The second loop does the same for the number members, 4 times 6 rows.
        for (const char *key : {"chime", "title", "body", "source", "source_name"}) {
            for (const auto &[name, value] : notText)
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
        }
        for (const char *key : {"chime_version", "at", "ttl", "seq"}) {
            for (const auto &[name, value] : notNumber)
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
        }
        // The limit is 8.64e15 milliseconds. Doubles of this size are still 1 apart, so this value
        // is exactly one millisecond too late.
        QTest::newRow("at just past the date range")
            << u"at"_qs << QJsonValue(8.640000000000001e15);
        QTest::newRow("at far before") << u"at"_qs << QJsonValue(-1e300);
        QTest::newRow("at infinite")
            << u"at"_qs << QJsonValue(std::numeric_limits<double>::infinity());
    }

    void wrongTypesFailTheFrame()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // One bad member rejects the whole frame; no default is put in its place.
        QVERIFY_THROWS_EXCEPTION(
            RingFormatError, RingEvent::tryParse(frame({{key, value}}), Clock::instance().nowUs()));
    }

    void hugeNumbersSaturate()
    {
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        // These numbers are finite and therefore valid, but far outside qint64. They are clamped
        // to the nearest end of the range, whereas a time outside the date range throws. A plain
        // cast of such a double to an integer would be undefined behaviour.
        const RingEvent big =
            ringWith({{u"chime_version"_qs, 1e300}, {u"ttl"_qs, 1e300}, {u"seq"_qs, -1e300}});
        QCOMPARE(big.chimeVersion(), max);
        QCOMPARE(big.ttl(), max);
        QCOMPARE(big.seq(), min);
        // The date range is inclusive at both ends.
        QCOMPARE(ringWith({{u"at"_qs, 8.64e15}}).atMs(), 8'640'000'000'000'000);
        QCOMPARE(ringWith({{u"at"_qs, -8.64e15}}).atMs(), -8'640'000'000'000'000);
        QCOMPARE(ringWith({{u"at"_qs, -1.9}}).atMs(), -1); // truncated toward zero
    }

    void varsBecomeTexts()
    {
        const QByteArray text =
            R"({"t":"ring","id":"a","vars":{"n":5,"f":2.5,"yes":true,"no":false,"none":null,
                "s":"x","e":"","list":[1,"a"],"obj":{"k":null},"a.b":"dotted"}})";
        // This overload also gets the source text, from which the order of the vars is taken. The
        // expected list below is in written order, with scalars as their JSON spelling, null as an
        // empty text, and lists and objects as compact JSON.
        const RingEvent parsed = *RingEvent::tryParse(parse(text), text, Clock::instance().nowUs());
        const RingVars expected{{u"n"_qs, u"5"_qs},
                                {u"f"_qs, u"2.5"_qs},
                                {u"yes"_qs, u"true"_qs},
                                {u"no"_qs, u"false"_qs},
                                {u"none"_qs, QString()},
                                {u"s"_qs, u"x"_qs},
                                {u"e"_qs, QString()},
                                {u"list"_qs, u"[1,\"a\"]"_qs},
                                {u"obj"_qs, u"{\"k\":null}"_qs},
                                {u"a.b"_qs, u"dotted"_qs}};
        QCOMPARE(parsed.vars(), expected);
        QCOMPARE(parsed.var(u"yes"_qs), u"true"_qs);
        // A missing var and a null var both read as an empty text through var(); telling them
        // apart takes a look at vars().
        QCOMPARE(parsed.var(u"missing"_qs), QString());

        // Vars of a wrong type count as no vars at all and the ring still parses, so a bad extra
        // does not cost the alarm.
        for (const QJsonValue &notAnObject :
             {QJsonValue(u"x"_qs), QJsonValue(3), QJsonValue(QJsonArray{1}), QJsonValue(true)})
            QVERIFY(ringWith({{u"vars"_qs, notAnObject}}).vars().isEmpty());
    }

    // The alarm card shows the first six vars in the hub's order; a parser that sorts them shows
    // a different six.
    void varsKeepTheHubsOrderThroughTheServiceMessage()
    {
        // QJsonObject sorts its keys, so the order can come from the text alone. The text is
        // written to trip a simple scanner: an escaped name, a closing brace and comma inside a
        // string, a bracket inside a nested string, line breaks, and a member following the vars.
        test::FakeClock clock(kNowMs);
        // Not a raw string: moc misreads backslashes in those.
        const QByteArray text =
            "{\"t\":\"ring\",\"id\":\"a\",\"vars\":{\n"
            "  \"zone\":\"north\", \"room\":\"B2\", \"floor\":3, \"area\":\"lab\",\n"
            "  \"z\\u0041\":\"escaped\", \"door\":\"{\\\"x\\\":\\\"},\\\"}\",\n"
            "  \"nested\":{\"b\":[1,{\"c\":\"]\"}]}, \"badge\":null}, \"title\":\"T\"}";
        const RingVars written{{u"zone"_qs, u"north"_qs},
                               {u"room"_qs, u"B2"_qs},
                               {u"floor"_qs, u"3"_qs},
                               {u"area"_qs, u"lab"_qs},
                               {u"zA"_qs, u"escaped"_qs},
                               {u"door"_qs, u"{\"x\":\"},\"}"_qs},
                               {u"nested"_qs, u"{\"b\":[1,{\"c\":\"]\"}]}"_qs},
                               {u"badge"_qs, QString()}};
        const RingEvent event = *RingEvent::tryParse(parse(text), text, Clock::instance().nowUs());
        QCOMPARE(event.vars(), written);

        // Handed to the screens and read back there, in the same order.
        QVariantMap message{
            {u"t"_qs, u"ring"_qs}, {u"id"_qs, u"a"_qs}, {u"vars"_qs, event.varsMessageValue()}};
        // A map sorts by name as well, so varsMessageValue() has to carry the order in a form of
        // its own, which this overload reads back.
        QCOMPARE(RingEvent::tryParse(message, Clock::instance().nowUs())->vars(), written);
        // A plain map (from an older sender) still reads, sorted by name.
        message.insert(u"vars"_qs, QVariantMap{{u"b"_qs, u"2"_qs}, {u"a"_qs, u"1"_qs}});
        QCOMPARE(RingEvent::tryParse(message, Clock::instance().nowUs())->vars(),
                 (RingVars{{u"a"_qs, u"1"_qs}, {u"b"_qs, u"2"_qs}}));

        // A name written twice keeps its first place and its last value, as JSON readers do.
        const QByteArray twice = R"({"t":"ring","id":"a","vars":{"b":"1","a":"2","b":"3"}})";
        const RingVars once =
            RingEvent::tryParse(parse(twice), twice, Clock::instance().nowUs())->vars();
        // The name b is written first and last. It takes up one entry, at the front, and a comes
        // second.
        QCOMPARE(once.size(), 2);
        QCOMPARE(once.first().first, u"b"_qs);
        // The expected value of b is read from the JSON parser itself, so the test holds the two
        // readers to the same answer for a repeated name.
        QCOMPARE(once,
                 (RingVars{{u"b"_qs, parse(twice).value(u"vars").toObject().value(u"b").toString()},
                           {u"a"_qs, u"2"_qs}}));
    }

    void render_data()
    {
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<bool>("withTitle");
        QTest::addColumn<QString>("expected");
        // Covers three cases at once: blanks inside the braces are ignored, a known key without a
        // value becomes empty, and an unknown key stays as written, braces included.
        const QString mixed = u"{{ title }}: {{vars.room}} {{unknown}}"_qs;
        QTest::newRow("mixed") << mixed << true << u"Door: B2 {{unknown}}"_qs;
        QTest::newRow("mixed, no title") << mixed << false << u": B2 {{unknown}}"_qs;
        QTest::newRow("missing body") << u"{{body}}"_qs << true << QString();
        // Everything after the first "vars." is the name, so dots in it do not lead into nested
        // objects.
        QTest::newRow("dotted var name") << u"[{{vars.a.b}}]"_qs << true << u"[dotted]"_qs;
        // A key that starts with "vars." is known even when there is no such var, so it vanishes
        // instead of staying as the unknown keys do.
        QTest::newRow("missing var") << u"<{{vars.nope}}>"_qs << true << u"<>"_qs;
        QTest::newRow("bare vars.") << u"<{{vars.}}>"_qs << true << u"<>"_qs;
        QTest::newRow("key 'vars' alone stays") << u"{{vars}}"_qs << true << u"{{vars}}"_qs;
        QTest::newRow("empty key stays") << u"{{ }}"_qs << true << u"{{ }}"_qs;
        QTest::newRow("bad key character stays") << u"{{ti-tle}}"_qs << true << u"{{ti-tle}}"_qs;
        QTest::newRow("case matters") << u"{{Title}}"_qs << true << u"{{Title}}"_qs;
        // The inner two pairs of braces form the placeholder, and the outer single pair remains as
        // text.
        QTest::newRow("triple braces") << u"{{{title}}}"_qs << true << u"{Door}"_qs;
        QTest::newRow("newlines inside braces") << u"{{\ntitle\t}}"_qs << true << u"Door"_qs;
        // The var tmpl holds the text {{title}}. It must appear literally, or the contents of a
        // var could pull in other members.
        QTest::newRow("replacements are not rendered again")
            << u"{{vars.tmpl}}"_qs << true << u"{{title}}"_qs;
        QTest::newRow("trimmed") << u"  {{title}}\n"_qs << true << u"Door"_qs;
        QTest::newRow("adjacent") << u"{{title}}{{title}}"_qs << true << u"DoorDoor"_qs;
        QTest::newRow("unicode around") << u"⚠ {{title}} ✓"_qs << true << u"⚠ Door ✓"_qs;
    }

    void render()
    {
        QFETCH(QString, tmpl);
        QFETCH(bool, withTitle);
        QFETCH(QString, expected);
        QJsonObject json = parse(
            R"({"t":"ring","id":"a","vars":{"room":"B2","a.b":"dotted","tmpl":"{{title}}"}})");
        // The title is added after parsing the JSON so that the same frame serves the rows with
        // and without it.
        if (withTitle)
            json.insert(u"title"_qs, u"Door"_qs);
        QCOMPARE(RingEvent::tryParse(json, Clock::instance().nowUs())->render(tmpl), expected);
    }

    void isExpired_data()
    {
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<qint64>("ageUs"); // now minus at
        QTest::addColumn<bool>("expired");
        // One second in microseconds. An event expires when its age is strictly greater than its
        // ttl, so 300 s of 300 is still fresh and one microsecond more is not.
        constexpr qint64 s = 1'000'000;
        QTest::newRow("301 s of 300") << qint64(300) << 301 * s << true;
        QTest::newRow("exactly 300 s") << qint64(300) << 300 * s << false;
        QTest::newRow("300 s and 1 us") << qint64(300) << 300 * s + 1 << true;
        QTest::newRow("ttl 0, no time") << qint64(0) << qint64(0) << false;
        QTest::newRow("ttl 0, 1 us") << qint64(0) << qint64(1) << true;
        QTest::newRow("negative ttl at once") << qint64(-1) << qint64(0) << true;
        QTest::newRow("at in the future") << qint64(0) << -60 * s << false;
        // This ttl times a million does not fit in qint64. A wrapped product could turn negative
        // and expire the event, so the conversion has to saturate; the next row checks the other
        // end.
        QTest::newRow("ttl beyond range") << std::numeric_limits<qint64>::max() << 100 * s << false;
        QTest::newRow("ttl far negative") << std::numeric_limits<qint64>::min() << -100 * s << true;
    }

    void isExpired()
    {
        QFETCH(qint64, ttl);
        QFETCH(qint64, ageUs);
        QFETCH(bool, expired);
        test::FakeClock clock(kNowMs);
        // The event is parsed while the clock stands at its own time; the clock then moves by the
        // age of the row.
        const RingEvent parsed = ringWith({{u"at"_qs, kNowMs}, {u"ttl"_qs, ttl}});
        clock.advanceUs(ageUs < 0 ? 0 : ageUs);
        // A negative age means the event lies ahead of the clock, which is set back instead of
        // advanced: -60 s becomes kNowMs minus 60000 ms. The division drops nothing, as the
        // negative ages are whole seconds.
        if (ageUs < 0)
            clock.setNowMs(kNowMs + ageUs / 1000);
        QCOMPARE(parsed.isExpired(Clock::instance().nowUs()), expired);
    }

    void defaultAtIsFreshUntilTimePasses()
    {
        test::FakeClock clock(kNowMs);
        clock.advanceUs(700);
        // With a ttl of 0 an age of one microsecond is enough to expire. Had the default time been
        // cut to the millisecond, the event would be 700 microseconds old at birth and expire at
        // once.
        const RingEvent parsed = ringWith({{u"ttl"_qs, 0}});
        QVERIFY(!parsed.isExpired(Clock::instance().nowUs())); // "now" kept to the microsecond
        clock.advanceUs(1);
        QVERIFY(parsed.isExpired(Clock::instance().nowUs()));
    }

    void extremeInstantsDoNotOverflow()
    {
        test::FakeClock clock(kNowMs);
        // The ends of the date range are 8.64e18 in microseconds, close to the qint64 limit of
        // about 9.22e18. Adding a large ttl to such a time, or subtracting it, can overflow unless
        // it is guarded.
        QVERIFY(ringWith({{u"at"_qs, -8.64e15}, {u"ttl"_qs, 300}})
                    .isExpired(Clock::instance().nowUs()));
        QVERIFY(ringWith({{u"at"_qs, 8.64e15}, {u"ttl"_qs, -1e300}})
                    .isExpired(Clock::instance().nowUs()));
        QVERIFY(
            !ringWith({{u"at"_qs, 8.64e15}, {u"ttl"_qs, 0}}).isExpired(Clock::instance().nowUs()));
    }

    void serviceMessageMap()
    {
        test::FakeClock clock(kNowMs);
        // The map form follows the same rules as JSON: a null variant is an absence, an unknown
        // key is ignored, and integers stay exact.
        const QVariantMap message{{u"t"_qs, u"ring"_qs},
                                  {u"id"_qs, u"a1"_qs},
                                  {u"chime"_qs, u"door"_qs},
                                  {u"chime_version"_qs, qint64(2)},
                                  {u"title"_qs, QVariant()}, // null
                                  {u"vars"_qs, QVariantMap{{u"room"_qs, u"B2"_qs}}},
                                  {u"at"_qs, qint64(1'700'000'000'123)},
                                  {u"ttl"_qs, 60},
                                  {u"seq"_qs, qint64(4'611'686'018'427'387'905)}, // 2^62 + 1
                                  {u"replay"_qs, true},
                                  {u"app_was_open"_qs, true}};
        const auto parsed = RingEvent::tryParse(message, Clock::instance().nowUs());
        QVERIFY(parsed);
        QCOMPARE(parsed->chime(), u"door");
        QCOMPARE(parsed->chimeVersion(), 2);
        QCOMPARE(parsed->title(), std::nullopt);
        QCOMPARE(parsed->var(u"room"_qs), u"B2");
        QCOMPARE(parsed->atMs(), 1'700'000'000'123);
        QCOMPARE(parsed->ttl(), 60);
        QCOMPARE(parsed->seq(), 4'611'686'018'427'387'905);
        QVERIFY(parsed->replay());

        QVariantMap wrong = message;
        // A number written as text is not converted, although QVariant would do so willingly; the
        // map is as strict as the JSON.
        wrong.insert(u"ttl"_qs, u"60"_qs);
        QVERIFY_THROWS_EXCEPTION(RingFormatError,
                                 RingEvent::tryParse(wrong, Clock::instance().nowUs()));
        QCOMPARE(
            RingEvent::tryParse(QVariantMap{{u"t"_qs, u"status"_qs}}, Clock::instance().nowUs()),
            std::nullopt);
    }
};

// Runs the tests with a core application and no GUI. The class with Q_OBJECT lives in this source
// file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestRingEvent)
#include "tst_ring_event.moc"
