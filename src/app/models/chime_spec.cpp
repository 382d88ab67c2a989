/*
 * Builds chime specs from JSON that may be incomplete or of the wrong types. Each fromJson()
 * starts with a default-constructed object and overwrites its fields with what decodes, clamping
 * the numbers that have a range. A nested part that is missing or not an object is read as an
 * empty one and so ends up with defaults. The ChimeJson helpers hold these lenient conversions;
 * the two durations read by strictTruncated() are the exception, and their ChimeFormatError passes
 * up through ChimeSpec and CachedChime to the caller.
 */
#include "models/chime_spec.h"

#include "core/json_numbers.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tallowin {

namespace {

const QList<int> &defaultVibration()
{
    static const QList<int> pattern{0, 300, 150, 300};
    return pattern;
}

const QList<quint32> &defaultColors()
{
    // Alpha comes first and is fully opaque, the layout that parseHexColor() returns.
    static const QList<quint32> colors{0xFF1F6FEBu, 0xFF0D1117u};
    return colors;
}

int clampedInt(qint64 value, int lo, int hi)
{
    // Clamping happens in 64 bits, before the cast: 4294967297 with the range 1 to 20 gives 20,
    // whereas casting first would turn it into 1.
    return static_cast<int>(std::clamp<qint64>(value, lo, hi));
}

// autoExpireSec and ringSeconds are the one place where chime JSON is strict about type: they
// decide how long an alarm keeps going, so a text there is a broken chime, not a default.
qint64 strictTruncated(const QJsonObject &object, const QString &key, qint64 fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isDouble())
        throw ChimeFormatError(QStringLiteral("chime notify.%1 is not a number").arg(key));
    // Only the type is strict: a number that truncated() cannot convert still takes the fallback.
    return json::truncated(value).value_or(fallback);
}

} // namespace

QString ChimeJson::_string(const QJsonValue &value, const QString &fallback)
{
    // An empty text counts as not given, so a chime cannot blank out a default with "".
    if (value.isString()) {
        QString text = value.toString();
        if (!text.isEmpty())
            return text;
    }
    return fallback;
}

qint64 ChimeJson::_int(const QJsonValue &value, qint64 fallback)
{
    return json::rounded(value).value_or(fallback);
}

double ChimeJson::_double(const QJsonValue &value, double fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // NaN has to be stopped here, because it would pass through the callers' std::clamp unchanged.
    return std::isnan(number) ? fallback : number;
}

QJsonObject ChimeJson::_map(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

QList<int> ChimeJson::_intList(const QJsonValue &value)
{
    // Only a value that is not an array brings the default pattern; an empty array stays an empty
    // pattern.
    if (!value.isArray())
        return defaultVibration();
    QList<int> out;
    for (const QJsonValue element : value.toArray()) {
        // Elements that are not numbers are left out and later ones move up: [0, "x", 300] gives
        // 0, 300.
        if (const auto number = json::rounded(element))
            out.append(json::saturatingInt(*number));
    }
    return out;
}

std::optional<quint32> parseHexColor(const QString &text)
{
    QString hex = text;
    const qsizetype hash = hex.indexOf(u'#');
    // Only the first '#' is removed; a second one fails the digit check below.
    if (hash >= 0)
        hex.remove(hash, 1);
    hex = hex.trimmed();
    // The short form doubles each digit: "#1af" becomes "11aaff" and returns 0xFF11AAFF.
    if (hex.size() == 3) {
        const QString shortForm = hex;
        hex.clear();
        for (const QChar c : shortForm)
            hex.append(c).append(c);
    }
    if (hex.size() != 6)
        return std::nullopt;
    // toUInt alone would accept a "0x" prefix or a sign; a colour is six hex digits, nothing else.
    for (const QChar c : hex) {
        const bool digit =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    const uint rgb = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return 0xFF000000u | (rgb & 0x00FFFFFFu);
}

ChimeAudio ChimeAudio::fromJson(const QJsonObject &object)
{
    ChimeAudio audio;
    // The field's initial value doubles as the fallback, here and for the other texts.
    audio._source = ChimeJson::_string(object.value(u"source"), audio._source);
    // A number out of range moves to the nearest limit, not to the default: a volume of 7 becomes
    // 1.0, not 0.8.
    audio._volume = std::clamp(ChimeJson::_double(object.value(u"volume"), 0.8), 0.0, 1.0);
    audio._loop = clampedInt(ChimeJson::_int(object.value(u"loop"), 1), 1, 20);
    audio._gapMs = clampedInt(ChimeJson::_int(object.value(u"gapMs"), 300), 0, 10000);
    audio._stream = ChimeJson::_string(object.value(u"stream"), audio._stream);
    const QJsonValue tones = object.value(u"tones");
    if (tones.isArray()) {
        for (const QJsonValue element : tones.toArray()) {
            if (!element.isArray())
                continue;
            const QJsonArray pair = element.toArray();
            if (pair.size() != 2)
                continue;
            // An entry that is not a pair is skipped whole, but a bad number within a pair is only
            // replaced: ["x", 50] is kept as 0 and 50.
            audio._tones.append(TonePair{json::saturatingInt(ChimeJson::_int(pair.at(0), 0)),
                                         json::saturatingInt(ChimeJson::_int(pair.at(1), 100))});
        }
    }
    return audio;
}

std::optional<QString> ChimeAudio::builtinAsset() const
{
    static const QString prefix = QStringLiteral("builtin:");
    if (!_source.startsWith(prefix))
        return std::nullopt;
    // "builtin:bell" gives "sounds/bell.wav"; whether such an asset exists is not checked here.
    return QStringLiteral("sounds/") + _source.mid(prefix.size()) + QStringLiteral(".wav");
}

bool ChimeAudio::isTones() const
{
    return _source == u"tones";
}

bool ChimeAudio::isSilent() const
{
    return _source == u"silent";
}

ChimeVisual::ChimeVisual() : _colors(defaultColors()) {}

ChimeVisual ChimeVisual::fromJson(const QJsonObject &object)
{
    ChimeVisual visual;
    const QJsonValue colors = object.value(u"colors");
    if (colors.isArray()) {
        QList<quint32> parsed;
        for (const QJsonValue element : colors.toArray()) {
            if (!element.isString())
                continue;
            if (const auto color = parseHexColor(element.toString()))
                parsed.append(*color);
        }
        // When no entry is a valid colour the defaults stay, so decoding cannot leave the list
        // empty.
        if (!parsed.isEmpty())
            visual._colors = parsed;
    }
    visual._mode = ChimeJson::_string(object.value(u"mode"), visual._mode);
    visual._hz = std::clamp(ChimeJson::_double(object.value(u"hz"), 2.0), 0.2, 10.0);
    visual._durationMs = clampedInt(ChimeJson::_int(object.value(u"durationMs"), 4000), 0, 60000);
    visual._text = ChimeJson::_string(object.value(u"text"), visual._text);
    // The two flags lean opposite ways: wakeScreen is on unless it is the literal false,
    // fullScreen is off unless it is the literal true. The text "false" therefore leaves
    // wakeScreen on.
    visual._wakeScreen = !(object.value(u"wakeScreen") == QJsonValue(false));
    visual._fullScreen = object.value(u"fullScreen") == QJsonValue(true);
    return visual;
}

bool ChimeVisual::isVisible() const
{
    // A duration of 0, which the clamp allows, hides the visual just as the mode "none" does.
    return _mode != u"none" && _durationMs >= 1;
}

ChimeNotify ChimeNotify::fromJson(const QJsonObject &object)
{
    ChimeNotify notify;
    notify._title = ChimeJson::_string(object.value(u"title"), notify._title);
    notify._body = ChimeJson::_string(object.value(u"body"), notify._body);
    notify._persistent = object.value(u"persistent") == QJsonValue(true);
    notify._requireAck = object.value(u"requireAck") == QJsonValue(true);
    notify._autoExpireSec = strictTruncated(object, QStringLiteral("autoExpireSec"), 0);
    // A missing ringSeconds gives 180, while 0 is raised to 1 and 5000 lowered to 1800.
    notify._ringSeconds =
        clampedInt(strictTruncated(object, QStringLiteral("ringSeconds"), 180), 1, 1800);
    return notify;
}

ChimeSpec::ChimeSpec() : _vibrate(defaultVibration()) {}

ChimeSpec ChimeSpec::fromJson(const QJsonObject &object)
{
    ChimeSpec spec;
    spec._audio = ChimeAudio::fromJson(ChimeJson::_map(object.value(u"audio")));
    // Passed on without _map(), since _intList() itself deals with a value that is missing or not
    // an array.
    spec._vibrate = ChimeJson::_intList(object.value(u"vibrate"));
    spec._visual = ChimeVisual::fromJson(ChimeJson::_map(object.value(u"visual")));
    spec._notify = ChimeNotify::fromJson(ChimeJson::_map(object.value(u"notify")));
    spec._priority = ChimeJson::_string(object.value(u"priority"), spec._priority);
    spec._ringWhenStale = object.value(u"ringWhenStale") == QJsonValue(true);
    return spec;
}

const ChimeSpec &ChimeSpec::defaultChime()
{
    // Decoded from an empty object so that it gets the same fallbacks as a received chime with
    // nothing set. This cannot throw, because both strict members are absent. The object is built
    // on first use and shared afterwards.
    static const ChimeSpec chime = fromJson(QJsonObject());
    return chime;
}

bool ChimeSpec::isCritical() const
{
    // The match is exact: "Critical" or an unknown priority is not critical.
    return _priority == u"critical";
}

CachedChime CachedChime::fromJson(const QJsonObject &object)
{
    CachedChime chime;
    // A missing slug or name is no error at this point; it becomes an empty string.
    chime._slug = ChimeJson::_string(object.value(u"slug"), QString());
    chime._name = ChimeJson::_string(object.value(u"name"), QString());
    chime._version = ChimeJson::_int(object.value(u"version"), 1);
    // A ChimeFormatError from the notify part leaves through here, so the caller gets no half-read
    // chime.
    chime._spec = ChimeSpec::fromJson(ChimeJson::_map(object.value(u"spec")));
    return chime;
}

} // namespace tallowin
