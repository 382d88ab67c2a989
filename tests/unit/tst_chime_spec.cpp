/*
 * Feeds JSON to the chime models and checks that odd input ends in a usable value: wrong types
 * take defaults, numbers are rounded or cut and then clamped, and unusable list entries are
 * dropped. The exception is the pair of timing keys under "notify", where a value that is neither
 * a number nor null throws ChimeFormatError through every level up to CachedChime. Some tests call
 * the ChimeJson readers directly, and others go through ChimeSpec or CachedChime to show that the
 * readers are wired to the right keys. hostileValues and accepts together drive the tests that try
 * each bad value in many keys.
 */
#include "json_text.h"
#include "models/chime_spec.h"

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

// An object nested `depth` levels deep under the key "x".
QJsonValue deeplyNested(int depth)
{
    // The innermost object exists before the loop starts, so a depth of 0 gives {"x":1} and a
    // depth of 200 gives 201 objects.
    QJsonValue value = QJsonObject{{QStringLiteral("x"), 1}};
    for (int i = 0; i < depth; ++i)
        value = QJsonObject{{QStringLiteral("x"), value}};
    return value;
}

QJsonValue nan()
{
    return QJsonValue(std::numeric_limits<double>::quiet_NaN());
}

QJsonValue inf()
{
    return QJsonValue(std::numeric_limits<double>::infinity());
}

// Values that are wrong for most keys: each one is tried in every key whose accepted type differs.
QList<std::pair<const char *, QJsonValue>> hostileValues()
{
    // The values are built in memory instead of parsed, because JSON text has no way to write NaN.
    // The names end up in the row names, so they have to stay distinct.
    return {
        {"null", QJsonValue(QJsonValue::Null)},
        {"true", true},
        {"false", false},
        {"empty text", QString()},
        {"text", QStringLiteral("loud")},
        {"numeric text", QStringLiteral("30")},
        {"number", 7.5},
        {"huge number", 1e300},
        {"NaN", nan()},
        {"empty list", QJsonArray()},
        {"nested lists", QJsonArray{QJsonArray{QJsonArray{QJsonArray{1}}}}},
        {"empty object", QJsonObject()},
        {"deep nesting", deeplyNested(200)},
    };
}

enum class Accepts { text, number, boolean, list, object };

// Tells whether a key of the given kind would use the value instead of falling back to its
// default. Empty text counts as not accepted, since the text reader replaces it with the default.
// Null is accepted by no kind, so it is tried in every key. A new kind of key needs a case here,
// or its good values would be treated as wrong ones.
bool accepts(Accepts kind, const QJsonValue &value)
{
    switch (kind) {
    case Accepts::text:
        return value.isString() && !value.toString().isEmpty();
    case Accepts::number:
        // NaN and 1e300 are doubles too, so they count as accepted and are not tried in number
        // keys; separate tests cover them there.
        return value.isDouble();
    case Accepts::boolean:
        return value.isBool();
    case Accepts::list:
        return value.isArray();
    case Accepts::object:
        return value.isObject();
    }
    // Reached only for a value outside the enumerators, as the switch returns for each of them.
    return false;
}

} // namespace

class TestChimeSpec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyObjectIsTheDefaultChime()
    {
        // With no keys at all, each getter shows its default. Other tests compare whole chimes
        // with defaultChime(), so these literal values are what ties that chime to concrete
        // numbers and texts.
        const ChimeSpec spec = ChimeSpec::fromJson(QJsonObject());
        QCOMPARE(spec.audio().source(), u"builtin:chime");
        QCOMPARE(spec.audio().volume(), 0.8);
        QCOMPARE(spec.audio().loop(), 1);
        QCOMPARE(spec.audio().gapMs(), 300);
        QCOMPARE(spec.audio().stream(), u"alarm");
        QVERIFY(spec.audio().tones().isEmpty());
        // The outer parentheses keep the commas of the braced list from splitting it into several
        // macro arguments.
        QCOMPARE(spec.vibrate(), (QList<int>{0, 300, 150, 300}));
        QCOMPARE(spec.visual().mode(), u"flash");
        QCOMPARE(spec.visual().colors(), (QList<quint32>{0xFF1F6FEB, 0xFF0D1117}));
        QCOMPARE(spec.visual().hz(), 2.0);
        QCOMPARE(spec.visual().durationMs(), 4000);
        QCOMPARE(spec.visual().text(), u"{{title}}");
        QVERIFY(spec.visual().wakeScreen());
        QVERIFY(!spec.visual().fullScreen());
        QCOMPARE(spec.notify().title(), u"{{title}}");
        QCOMPARE(spec.notify().body(), u"{{body}}");
        QVERIFY(!spec.notify().persistent());
        QVERIFY(!spec.notify().requireAck());
        QCOMPARE(spec.notify().autoExpireSec(), 0);
        QCOMPARE(spec.notify().ringSeconds(), 180);
        QCOMPARE(spec.priority(), u"normal");
        QVERIFY(!spec.ringWhenStale());
        QVERIFY(!spec.isCritical());
        QVERIFY(spec.visual().isVisible());
        QCOMPARE(spec.audio().builtinAsset(), QStringLiteral("sounds/chime.wav"));

        QCOMPARE(ChimeSpec::defaultChime(), spec);
        // Equal addresses show that both calls return a reference to the same object, not two
        // equal copies.
        QCOMPARE(&ChimeSpec::defaultChime(), &ChimeSpec::defaultChime()); // built once
        QCOMPARE(CachedChime::fromJson(QJsonObject()).spec(), spec);
    }

    void numbersAreRoundedAndClamped_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("field");

        // Expected values are doubles even for integer fields, so one column serves them all. The
        // field name picks the getter in the test itself.
        const auto row = [](const char *name, const char *json, double expected,
                            const char *field) {
            QTest::newRow(name) << QByteArray(json) << expected << QString::fromLatin1(field);
        };
        row("volume above range", R"({"audio":{"volume":1.7}})", 1.0, "volume");
        row("volume below range", R"({"audio":{"volume":-0.5}})", 0.0, "volume");
        // A wrong type gives the default of 0.8, while a number out of range goes to the nearest
        // limit.
        row("volume text", R"({"audio":{"volume":"loud"}})", 0.8, "volume");
        row("volume huge", R"({"audio":{"volume":1e300}})", 1.0, "volume");
        row("loop 0", R"({"audio":{"loop":0}})", 1, "loop");
        row("loop 2.5 rounds up", R"({"audio":{"loop":2.5}})", 3, "loop");
        row("loop 2.4 rounds down", R"({"audio":{"loop":2.4}})", 2, "loop");
        row("loop 50", R"({"audio":{"loop":50}})", 20, "loop");
        row("loop huge", R"({"audio":{"loop":1e300}})", 20, "loop");
        row("loop hugely negative", R"({"audio":{"loop":-1e300}})", 1, "loop");
        row("gapMs -5", R"({"audio":{"gapMs":-5}})", 0, "gapMs");
        row("gapMs 20000", R"({"audio":{"gapMs":20000}})", 10000, "gapMs");
        // The value is 2^32, whose low 32 bits are all zero. Narrowing it to int before clamping
        // would give 0, so the clamp to 10000 has to come first.
        row("gapMs beyond int", R"({"audio":{"gapMs":4294967296}})", 10000, "gapMs");
        row("hz 0", R"({"visual":{"hz":0}})", 0.2, "hz");
        row("hz 25", R"({"visual":{"hz":25}})", 10.0, "hz");
        row("durationMs 90000", R"({"visual":{"durationMs":90000}})", 60000, "durationMs");
        row("durationMs -1e300", R"({"visual":{"durationMs":-1e300}})", 0, "durationMs");
        // The two "notify" timings drop the fraction, unlike loop and gapMs, which go through
        // rounding: 12.9 gives 12 here, where rounding would give 13.
        row("ringSeconds 12.9 truncates", R"({"notify":{"ringSeconds":12.9}})", 12, "ringSeconds");
        row("ringSeconds 0", R"({"notify":{"ringSeconds":0}})", 1, "ringSeconds");
        row("ringSeconds 5000", R"({"notify":{"ringSeconds":5000}})", 1800, "ringSeconds");
        row("ringSeconds null", R"({"notify":{"ringSeconds":null}})", 180, "ringSeconds");
        row("ringSeconds huge", R"({"notify":{"ringSeconds":1e300}})", 1800, "ringSeconds");
        row("autoExpireSec 2.7 truncates", R"({"notify":{"autoExpireSec":2.7}})", 2,
            "autoExpireSec");
        row("autoExpireSec -2.7 truncates", R"({"notify":{"autoExpireSec":-2.7}})", -2,
            "autoExpireSec");
        // autoExpireSec has no lower limit of zero, so negative values pass through. ringSeconds
        // is held between 1 and 1800.
        row("autoExpireSec -4 kept", R"({"notify":{"autoExpireSec":-4}})", -4, "autoExpireSec");
    }

    void numbersAreRoundedAndClamped()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, expected);
        QFETCH(QString, field);
        const ChimeSpec spec = ChimeSpec::fromJson(parse(json));
        const QMap<QString, double> fields{
            {QStringLiteral("volume"), spec.audio().volume()},
            {QStringLiteral("loop"), spec.audio().loop()},
            {QStringLiteral("gapMs"), spec.audio().gapMs()},
            {QStringLiteral("hz"), spec.visual().hz()},
            {QStringLiteral("durationMs"), spec.visual().durationMs()},
            {QStringLiteral("ringSeconds"), spec.notify().ringSeconds()},
            {QStringLiteral("autoExpireSec"), double(spec.notify().autoExpireSec())},
        };
        // value() gives 0.0 for an unknown key, so a misspelled field would pass unnoticed in the
        // rows that expect 0.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
    }

    void intReaderRoundsHalvesAwayFromZeroAndSaturates_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("2.5") << QJsonValue(2.5) << qint64(3);
        QTest::newRow("-2.5") << QJsonValue(-2.5) << qint64(-3);
        QTest::newRow("0.49") << QJsonValue(0.49) << qint64(0);
        // Halves move away from zero on both sides. Adding 0.5 and rounding down would give 0 here
        // and -2 for -2.5.
        QTest::newRow("-0.5") << QJsonValue(-0.5) << qint64(-1);
        // This is 2^53 + 1, which a double cannot hold. Reading it through a double would give
        // 9007199254740992, so integers stored as such must be read as integers.
        QTest::newRow("exact beyond 2^53")
            << QJsonValue(qint64(9007199254740993)) << qint64(9007199254740993);
        QTest::newRow("qint64 max") << QJsonValue(max) << max;
        // One more than the qint64 maximum. Converting such a double straight to qint64 is
        // undefined behaviour in C++, so the range has to be tested before the cast.
        QTest::newRow("2^63 as double") << QJsonValue(9223372036854775808.0) << max;
        QTest::newRow("1e300") << QJsonValue(1e300) << max;
        QTest::newRow("-1e300") << QJsonValue(-1e300) << min;
        QTest::newRow("infinity") << inf() << max;
        // NaN has no nearest limit and takes the fallback, while infinity saturates. The fallback
        // of -7 matches no result expected from a usable number, so it cannot be mistaken for one.
        QTest::newRow("NaN") << nan() << qint64(-7);
        QTest::newRow("text") << QJsonValue(QStringLiteral("3")) << qint64(-7);
        QTest::newRow("true") << QJsonValue(true) << qint64(-7);
        QTest::newRow("list") << QJsonValue(QJsonArray{3}) << qint64(-7);
        QTest::newRow("null") << QJsonValue() << qint64(-7);
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(-7);
    }

    void intReaderRoundsHalvesAwayFromZeroAndSaturates()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QCOMPARE(ChimeJson::_int(value, -7), expected);
    }

    void otherReaders()
    {
        const QString fallback = QStringLiteral("d");
        QCOMPARE(ChimeJson::_string(QStringLiteral(" x "), fallback), u" x "); // not trimmed
        // Empty text is treated like a missing value, but text made of spaces and letters is kept
        // exactly.
        QCOMPARE(ChimeJson::_string(QString(), fallback), fallback);
        QCOMPARE(ChimeJson::_string(42, fallback), fallback);
        QCOMPARE(ChimeJson::_string(QJsonObject(), fallback), fallback);

        QCOMPARE(ChimeJson::_double(3, 0.5), 3.0);
        // Numbers written as text are not parsed, and false below does not count as 0.
        QCOMPARE(ChimeJson::_double(QStringLiteral("3"), 0.5), 0.5);
        QCOMPARE(ChimeJson::_double(nan(), 0.5), 0.5);
        QCOMPARE(ChimeJson::_double(false, 0.5), 0.5);

        const QJsonObject object{{QStringLiteral("a"), 1}};
        QCOMPARE(ChimeJson::_map(object), object);
        // A list is not searched for an object inside it, and text that looks like JSON is not
        // parsed.
        QCOMPARE(ChimeJson::_map(QJsonArray{object}), QJsonObject());
        QCOMPARE(ChimeJson::_map(QStringLiteral("{}")), QJsonObject());

        const QList<int> defaultPattern{0, 300, 150, 300};
        // An empty list is a valid answer and stays empty; only a value that is not a list brings
        // in the default pattern.
        QCOMPARE(ChimeJson::_intList(QJsonArray()), QList<int>());
        QCOMPARE(ChimeJson::_intList(QStringLiteral("100")), defaultPattern);
        QCOMPARE(ChimeJson::_intList(QJsonObject()), defaultPattern);
        // Entries that are not numbers are skipped without a placeholder, so later entries move
        // up: three entries become two, with 100.4 rounded to 100.
        QCOMPARE(ChimeJson::_intList(QJsonArray{100.4, QStringLiteral("x"), 200}),
                 (QList<int>{100, 200}));
        // Huge values stop at the limits of int instead of wrapping around. NaN, the inner list
        // and true are dropped.
        QCOMPARE(ChimeJson::_intList(QJsonArray{1e300, -1e300, nan(), QJsonArray{1}, true}),
                 (QList<int>{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}));
    }

    void vibrateThroughTheSpec()
    {
        // The same three outcomes as in _intList, now reached through the "vibrate" key.
        QCOMPARE(ChimeSpec::fromJson(parse(R"({"vibrate":[]})")).vibrate(), QList<int>());
        QCOMPARE(ChimeSpec::fromJson(parse(R"({"vibrate":"buzz"})")).vibrate(),
                 (QList<int>{0, 300, 150, 300}));
        QCOMPARE(ChimeSpec::fromJson(parse(R"({"vibrate":[100.4,"x",200]})")).vibrate(),
                 (QList<int>{100, 200}));
    }

    void parseHexColor_data()
    {
        QTest::addColumn<QString>("text");
        // A signed 64-bit column holds each colour and the -1 marker. The opaque colours lie above
        // the int maximum, so a 32-bit signed column could not hold them.
        QTest::addColumn<qint64>("expected"); // -1: none
        const auto row = [](const char *text, qint64 expected) {
            QTest::newRow(text) << QString::fromUtf8(text) << expected;
        };
        // In the short form each digit is doubled, so a, b, c become AA, BB, CC, and the alpha
        // byte is set to FF.
        row("#abc", 0xFFAABBCC);
        row("#1F6FEB", 0xFF1F6FEB);
        row("1f6feb", 0xFF1F6FEB);
        row("  #0d1117  ", 0xFF0D1117);
        row("0d#1117", 0xFF0D1117); // the first # goes wherever it is
        row("#000000", 0xFF000000);
        row("#ABCDEF12", -1); // eight digits carry alpha: refused
        row("##abc", -1);     // only one # is removed
        row("#ab", -1);
        row("", -1);
        row("#", -1);
        row("nope", -1);
        row("x", -1);
        row("#ggg", -1);
        // This row and the next three leave six characters once any # is gone, so a length check
        // lets them through. A general number parser may accept a sign or a 0x prefix, so the
        // characters themselves have to be checked as hex digits.
        row("-1f6fe", -1);
        row("+1f6fe", -1);
        row("0x1f6f", -1);
        row("#12 456", -1);
        // These three characters have the length of the short form and count as digits in Unicode,
        // so a Unicode digit test would accept them.
        row("#１２３", -1); // full-width digits are not hex digits
    }

    void parseHexColor()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        // The slot has the same name and hides the free function inside the class, so the
        // namespace must be spelled out.
        const auto color = tallowin::parseHexColor(text);
        // The marker is tested before the cast, because quint32(-1) would be 0xFFFFFFFF, a
        // possible colour.
        if (expected < 0)
            QCOMPARE(color, std::nullopt);
        else
            QCOMPARE(color, std::optional<quint32>(quint32(expected)));
    }

    void colorsKeepTheParseableTextsInOrder()
    {
        const auto visual = [](const char *json) {
            return ChimeSpec::fromJson(parse(json)).visual().colors();
        };
        // Only the first two entries are usable; the eight-digit text, the number and the word are
        // left out without affecting the others.
        QCOMPARE(visual(R"({"visual":{"colors":["#abc","#1F6FEB","#ABCDEF12",3,"nope"]}})"),
                 (QList<quint32>{0xFFAABBCC, 0xFF1F6FEB}));
        const QList<quint32> defaults{0xFF1F6FEB, 0xFF0D1117};
        // Unlike an empty "vibrate" list, an empty colour list gives the defaults, and so does a
        // list in which nothing can be parsed. The result is therefore not empty in any of these
        // cases.
        QCOMPARE(visual(R"({"visual":{"colors":[]}})"), defaults);
        QCOMPARE(visual(R"({"visual":{"colors":["x"]}})"), defaults);
        QCOMPARE(visual(R"({"visual":{"colors":"#abc"}})"), defaults);
    }

    void tonesKeepOnlyPairs()
    {
        const ChimeSpec spec = ChimeSpec::fromJson(
            parse(R"({"audio":{"source":"tones","tones":[[440,200],[0,100],[880],"a",[660,"x"],
                      [1,2,3],{"0":1,"1":2},[1e300,-2.5]]}})"));
        // An entry must be a list of exactly two, so [880], "a", [1,2,3] and the object are
        // dropped. Inside a pair, bad members are repaired: the "x" becomes 100, 1e300 stops at
        // the int maximum, and -2.5 rounds to -3. A first member of 0 is kept.
        QCOMPARE(spec.audio().tones(),
                 (QList<TonePair>{
                     {440, 200}, {0, 100}, {660, 100}, {std::numeric_limits<int>::max(), -3}}));
        QVERIFY(spec.audio().isTones());
        // The "tones" source names no sound file, so there is no asset path to return.
        QCOMPARE(spec.audio().builtinAsset(), std::nullopt);
        QVERIFY(ChimeSpec::fromJson(parse(R"({"audio":{"tones":{"a":[440,200]}}})"))
                    .audio()
                    .tones()
                    .isEmpty());
    }

    void flagsAreTrueOnlyForTheJsonLiteral()
    {
        const ChimeSpec texts = ChimeSpec::fromJson(parse(
            R"({"ringWhenStale":"true","priority":"CRITICAL",
                "visual":{"wakeScreen":"false","fullScreen":1},
                "notify":{"persistent":"true","requireAck":1}})"));
        QVERIFY(!texts.ringWhenStale());
        QVERIFY(!texts.isCritical());
        // wakeScreen is true by default, so the text "false" leaves it on. The other flags here
        // default to false, and 1 or "true" does not switch them on.
        QVERIFY(texts.visual().wakeScreen());
        QVERIFY(!texts.visual().fullScreen());
        QVERIFY(!texts.notify().persistent());
        QVERIFY(!texts.notify().requireAck());

        // Every flag gets the opposite of its default, so a key that was ignored would show up
        // here. The priority matches in lower case only.
        const ChimeSpec literals = ChimeSpec::fromJson(parse(
            R"({"ringWhenStale":true,"priority":"critical",
                "visual":{"wakeScreen":false,"fullScreen":true},
                "notify":{"persistent":true,"requireAck":true}})"));
        QVERIFY(literals.ringWhenStale());
        QVERIFY(literals.isCritical());
        QVERIFY(!literals.visual().wakeScreen());
        QVERIFY(literals.visual().fullScreen());
        QVERIFY(literals.notify().persistent());
        QVERIFY(literals.notify().requireAck());
    }

    void visibility()
    {
        QVERIFY(!ChimeSpec::fromJson(parse(R"({"visual":{"durationMs":0}})")).visual().isVisible());
        QVERIFY(!ChimeSpec::fromJson(parse(R"({"visual":{"mode":"none"}})")).visual().isVisible());
        // Visibility depends on a duration above 0 and a mode other than "none". An unknown mode
        // still counts as visible, and 1 ms is enough.
        QVERIFY(ChimeSpec::fromJson(parse(R"({"visual":{"mode":"wobble","durationMs":1}})"))
                    .visual()
                    .isVisible());
    }

    void builtinAsset_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("asset"); // empty: none
        QTest::addColumn<bool>("tones");
        QTest::addColumn<bool>("silent");
        QTest::newRow("bell") << u"builtin:bell"_qs << u"sounds/bell.wav"_qs << false << false;
        // The path is the text after "builtin:" placed between "sounds/" and ".wav". Nothing
        // checks that the name is non-empty, so a bare prefix still yields a path.
        QTest::newRow("bare prefix") << u"builtin:"_qs << u"sounds/.wav"_qs << false << false;
        QTest::newRow("tones") << u"tones"_qs << QString() << true << false;
        QTest::newRow("silent") << u"silent"_qs << QString() << false << true;
        QTest::newRow("capital prefix") << u"Builtin:bell"_qs << QString() << false << false;
        // An unknown source has no asset and is neither tones nor silent, so code that picks a
        // player must expect all three answers to be negative.
        QTest::newRow("unknown") << u"http://x/y.wav"_qs << QString() << false << false;
    }

    void builtinAsset()
    {
        QFETCH(QString, source);
        QFETCH(QString, asset);
        QFETCH(bool, tones);
        QFETCH(bool, silent);
        const ChimeAudio audio =
            ChimeAudio::fromJson(QJsonObject{{QStringLiteral("source"), source}});
        // The column type cannot hold "none", so empty text stands for it and is turned into an
        // empty optional here.
        QCOMPARE(audio.builtinAsset(),
                 asset.isEmpty() ? std::optional<QString>() : std::optional<QString>(asset));
        QCOMPARE(audio.isTones(), tones);
        QCOMPARE(audio.isSilent(), silent);
    }

    void cachedChime()
    {
        const CachedChime chime = CachedChime::fromJson(parse(
            R"({"slug":"door","name":"Front door","version":4.5,"spec":{"priority":"critical"}})"));
        QCOMPARE(chime.slug(), u"door");
        QCOMPARE(chime.name(), u"Front door");
        // The version is rounded like loop, so 4.5 gives 5.
        QCOMPARE(chime.version(), 5);
        QVERIFY(chime.spec().isCritical());

        const CachedChime odd =
            CachedChime::fromJson(parse(R"({"slug":42,"name":"","version":"2","spec":[1]})"));
        // The number and the empty name both read as empty text, the version given as text becomes
        // 1, and a list in place of the spec gives the default chime.
        QCOMPARE(odd.slug(), QString());
        QCOMPARE(odd.name(), QString());
        QCOMPARE(odd.version(), 1);
        QCOMPARE(odd.spec(), ChimeSpec::defaultChime());
    }

    // Every key given a value of a type it does not accept takes its default: the result is the
    // default chime, whatever the value (nothing throws, nothing crashes).
    void wrongTypesEverywhereGiveTheDefaultChime_data()
    {
        QTest::addColumn<QJsonValue>("value");
        for (const auto &[name, value] : hostileValues())
            QTest::newRow(name) << value;
    }

    void wrongTypesEverywhereGiveTheDefaultChime()
    {
        QFETCH(QJsonValue, value);
        // Puts the value under just those keys that should refuse it. A key that would accept it
        // is left out and so takes its default as well, which is why one expected result fits
        // every row.
        const auto fill = [&](std::initializer_list<std::pair<const char *, Accepts>> keys) {
            QJsonObject object;
            for (const auto &[key, kind] : keys) {
                if (!accepts(kind, value))
                    object.insert(QString::fromLatin1(key), value);
            }
            return object;
        };
        const QJsonObject audio = fill({{"source", Accepts::text},
                                        {"volume", Accepts::number},
                                        {"loop", Accepts::number},
                                        {"gapMs", Accepts::number},
                                        {"stream", Accepts::text},
                                        {"tones", Accepts::list}});
        const QJsonObject visual = fill({{"mode", Accepts::text},
                                         {"colors", Accepts::list},
                                         {"hz", Accepts::number},
                                         {"durationMs", Accepts::number},
                                         {"text", Accepts::text},
                                         {"wakeScreen", Accepts::boolean},
                                         {"fullScreen", Accepts::boolean}});
        QJsonObject notify = fill({{"title", Accepts::text},
                                   {"body", Accepts::text},
                                   {"persistent", Accepts::boolean},
                                   {"requireAck", Accepts::boolean}});
        // The two timing keys fail the chime for any non-number; null is their default.
        if (value.isNull()) {
            // Null is the only hostile value added here, since it reads as the default. Any other
            // value that is not a number would throw, and the comparison below would never be
            // reached.
            notify.insert(QStringLiteral("autoExpireSec"), value);
            notify.insert(QStringLiteral("ringSeconds"), value);
        }
        QJsonObject spec = fill({{"vibrate", Accepts::list},
                                 {"priority", Accepts::text},
                                 {"ringWhenStale", Accepts::boolean},
                                 {"ttlSec", Accepts::number}});
        // The three sections are added as real objects whatever the row's value is, so the bad
        // values reach the inner keys. If the sections themselves were wrong, their contents would
        // not be read.
        spec.insert(QStringLiteral("audio"), audio);
        spec.insert(QStringLiteral("visual"), visual);
        spec.insert(QStringLiteral("notify"), notify);

        QCOMPARE(ChimeSpec::fromJson(spec), ChimeSpec::defaultChime());
        // Sections that are not objects at all give their defaults too.
        QCOMPARE(ChimeSpec::fromJson(fill({{"audio", Accepts::object},
                                           {"visual", Accepts::object},
                                           {"notify", Accepts::object}})),
                 ChimeSpec::defaultChime());
        const CachedChime chime = CachedChime::fromJson(fill({{"slug", Accepts::text},
                                                              {"name", Accepts::text},
                                                              {"version", Accepts::number},
                                                              {"spec", Accepts::object}}));
        QCOMPARE(chime, CachedChime());
    }

    void timingsOfTheWrongTypeFailTheWholeChime_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        for (const char *key : {"ringSeconds", "autoExpireSec"}) {
            for (const auto &[name, value] : hostileValues()) {
                // Null and doubles are the two kinds the timing keys take, so the other nine
                // values remain, for 18 rows. Text such as "30" is among them: it is refused, not
                // parsed.
                if (value.isNull() || value.isDouble())
                    continue;
                QTest::addRow("%s %s", key, name) << QString::fromLatin1(key) << value;
            }
        }
    }

    void timingsOfTheWrongTypeFailTheWholeChime()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject notify{{key, value}};
        const QJsonObject spec{{QStringLiteral("notify"), notify}};
        // The same bad key is read at three levels. An outer reader that caught the exception and
        // fell back to defaults would pass the first check and fail one of the next two.
        QVERIFY_THROWS_EXCEPTION(ChimeFormatError, ChimeNotify::fromJson(notify));
        QVERIFY_THROWS_EXCEPTION(ChimeFormatError, ChimeSpec::fromJson(spec));
        QVERIFY_THROWS_EXCEPTION(
            ChimeFormatError, CachedChime::fromJson(QJsonObject{{QStringLiteral("spec"), spec}}));
    }

    void timingsAcceptHostileNumbers()
    {
        const auto notify = [](const QJsonValue &value) {
            return ChimeNotify::fromJson(QJsonObject{{QStringLiteral("autoExpireSec"), value},
                                                     {QStringLiteral("ringSeconds"), value}});
        };
        // Both keys get the same number but treat it differently: autoExpireSec saturates at the
        // qint64 limits, while ringSeconds is clamped to 1800 or 1. NaN passes the type check
        // without an exception and gives the defaults, 0 and 180.
        QCOMPARE(notify(1e300).autoExpireSec(), std::numeric_limits<qint64>::max());
        QCOMPARE(notify(1e300).ringSeconds(), 1800);
        QCOMPARE(notify(-1e300).autoExpireSec(), std::numeric_limits<qint64>::min());
        QCOMPARE(notify(-1e300).ringSeconds(), 1);
        QCOMPARE(notify(nan()).autoExpireSec(), 0);
        QCOMPARE(notify(nan()).ringSeconds(), 180);
    }
};

QTEST_GUILESS_MAIN(TestChimeSpec)
#include "tst_chime_spec.moc"
