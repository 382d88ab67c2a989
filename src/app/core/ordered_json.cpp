/*
 * Writes JSON text piece by piece and reads one object's members back in the order written. On the
 * way out, strings, booleans and null are written by hand, while containers and numbers go through
 * QJsonDocument; orderedObjectText joins such pieces itself, so no QJsonObject gets to sort the
 * outer keys. On the way in, objectMembers drives a Scanner over the text, decodes the names and
 * cuts out each value as an unparsed view. An empty view is the Scanner's sign of failure, and the
 * first one ends the reading.
 */
#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tallowin::json {

namespace {

char *writeUnicodeEscape(char *to, char16_t unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    *to++ = '\\';
    *to++ = 'u';
    *to++ = hex[unit >> 12];
    *to++ = hex[(unit >> 8) & 15];
    *to++ = hex[(unit >> 4) & 15];
    *to++ = hex[unit & 15];
    return to;
}

} // namespace

QByteArray stringText(QStringView text)
{
    // One pass into a buffer sized for the worst case (every unit as \uXXXX): a stored history
    // holds thousands of strings.
    QByteArray out(text.size() * 6 + 2, Qt::Uninitialized);
    char *to = out.data();
    *to++ = '"';
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at != end) {
        const char16_t unit = *at++;
        if (unit >= 0x20 && unit < 0x80 && unit != '"' && unit != '\\') {
            *to++ = char(unit);
        } else if (unit < 0x80) {
            *to++ = '\\';
            switch (unit) {
            case '"':
            case '\\':
                *to++ = char(unit);
                break;
            case '\b':
                *to++ = 'b';
                break;
            case '\f':
                *to++ = 'f';
                break;
            case '\n':
                *to++ = 'n';
                break;
            case '\r':
                *to++ = 'r';
                break;
            case '\t':
                *to++ = 't';
                break;
            default:
                to = writeUnicodeEscape(to - 1, unit);
            }
        } else if (unit < 0x800) {
            *to++ = char(0xc0 | (unit >> 6));
            *to++ = char(0x80 | (unit & 0x3f));
        } else if (!QChar::isSurrogate(unit)) {
            *to++ = char(0xe0 | (unit >> 12));
            *to++ = char(0x80 | ((unit >> 6) & 0x3f));
            *to++ = char(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && at != end && QChar::isLowSurrogate(*at)) {
            // Takes the low half too, so the loop does not meet it again alone. The pair D83D DE00
            // is U+1F600 and becomes the four bytes F0 9F 98 80.
            const char32_t code = QChar::surrogateToUcs4(unit, *at++);
            *to++ = char(0xf0 | (code >> 18));
            *to++ = char(0x80 | ((code >> 12) & 0x3f));
            *to++ = char(0x80 | ((code >> 6) & 0x3f));
            *to++ = char(0x80 | (code & 0x3f));
        } else {
            // Half a surrogate pair is no text UTF-8 can hold: it is kept as an escape.
            to = writeUnicodeEscape(to, unit);
        }
    }
    *to++ = '"';
    // Drops the uninitialised rest of the buffer: for "a" eight bytes were reserved and three are
    // kept.
    out.truncate(to - out.constData());
    return out;
}

QByteArray jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return stringText(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QJsonValue::Null:
    // An undefined value has no JSON form, so it is written as null and the member it belongs to
    // stays in its object.
    case QJsonValue::Undefined:
        return QByteArrayLiteral("null");
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Double:
        break;
    }
    // A number is written inside a one-element array and unwrapped, for the library's shortest
    // round-trip form.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Takes off the two brackets: "[5]" has three bytes, and the one from index 1 is kept.
    return wrapped.mid(1, wrapped.size() - 2);
}

// Members are written as they come: a key given twice is written twice, and an empty list gives
// {}.
QByteArray orderedObjectText(const QList<Member> &members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += stringText(key);
        out += ':';
        out += jsonText(value);
    }
    out += '}';
    return out;
}

// The elements are joined as they stand, so each must already be valid JSON text. An empty list
// gives [].
QByteArray arrayText(const QList<QByteArray> &elementTexts)
{
    QByteArray out("[");
    out += elementTexts.isEmpty() ? QByteArray() : elementTexts.join(',');
    out += ']';
    return out;
}

namespace {

// A cursor over JSON text that steps over values without building them.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : _text(text) {}

    bool atEnd()
    {
        skipSpace();
        return _at == _text.size();
    }

    // Moves past the character only when it is there; otherwise just whitespace has been skipped,
    // so the caller can go on to try another one.
    bool take(char c)
    {
        skipSpace();
        if (_at < _text.size() && _text[_at] == c) {
            ++_at;
            return true;
        }
        return false;
    }

    // A string token, quotes included, or an empty view when there is none.
    QByteArrayView string()
    {
        skipSpace();
        if (_at >= _text.size() || _text[_at] != '"')
            return {};
        // The opening quote belongs to the token. Even an empty string is therefore two bytes long
        // and cannot be mistaken for the empty view that means failure.
        const qsizetype start = _at++;
        while (_at < _text.size()) {
            const char c = _text[_at++];
            // The byte after a backslash is passed over unseen, so \" does not close the string.
            // When the backslash is the last byte, the cursor lands one past the end, the loop
            // stops and the token counts as unfinished.
            if (c == '\\')
                ++_at;
            else if (c == '"')
                return _text.sliced(start, _at - start);
        }
        return {};
    }

    // The raw text of one value, or an empty view when it is malformed.
    QByteArrayView value()
    {
        skipSpace();
        if (_at >= _text.size())
            return {};
        const qsizetype start = _at;
        const char c = _text[_at];
        if (c == '"')
            return string();
        if (c == '{' || c == '[') {
            if (!container(c == '{' ? '}' : ']'))
                return {};
        } else {
            // A number or a literal: up to the next delimiter.
            while (_at < _text.size() && !QByteArrayView(",:]} \t\r\n").contains(_text[_at]))
                ++_at;
        }
        // Nothing was consumed when a delimiter stands where the value should be, as in {"a":};
        // that gives the empty view.
        return _at > start ? _text.sliced(start, _at - start) : QByteArrayView();
    }

private:
    // Expects the cursor on the opening bracket and calls value() for each element, which comes
    // back here for nested containers. Succeeds once the matching closing bracket has been taken.
    bool container(char close)
    {
        ++_at;
        // An empty container has to be settled first, because the loop demands a value on each
        // pass. For the same reason [1,] fails: after the comma, value() finds only the bracket.
        if (take(close))
            return true;
        do {
            // Only objects have names: for an array the first test fails and nothing is consumed
            // here.
            if (close == '}' && (string().isEmpty() || !take(':')))
                return false;
            if (value().isEmpty())
                return false;
        } while (take(','));
        return take(close);
    }

    void skipSpace()
    {
        while (_at < _text.size() && QByteArrayView(" \t\r\n").contains(_text[_at]))
            ++_at;
    }

    QByteArrayView _text;
    qsizetype _at = 0;
};

std::optional<QString> decodeString(QByteArrayView token)
{
    // Relies on the token carrying both quotes, as Scanner::string() returns it; a shorter one
    // would make the length negative.
    const QByteArrayView inner = token.sliced(1, token.size() - 2);
    if (!inner.contains('\\'))
        return QString::fromUtf8(inner);
    // An escaped name is left to the library's parser, which takes only an array or an object at
    // the top level, hence the brackets.
    QByteArray wrapped = "[" + token.toByteArray() + "]";
    const QJsonDocument document = QJsonDocument::fromJson(wrapped);
    if (!document.isArray() || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

} // namespace

// For {"b": 1, "a": [2]} the result is b with the text 1, then a with the text [2]. The values
// point into the caller's bytes, which must outlive the returned list.
std::optional<QList<RawMember>> objectMembers(QByteArrayView text)
{
    Scanner scanner(text);
    QList<RawMember> members;
    if (!scanner.take('{'))
        return std::nullopt;
    if (!scanner.take('}')) {
        do {
            const QByteArrayView name = scanner.string();
            if (name.isEmpty() || !scanner.take(':'))
                return std::nullopt;
            const QByteArrayView value = scanner.value();
            if (value.isEmpty())
                return std::nullopt;
            std::optional<QString> decoded = decodeString(name);
            if (!decoded)
                return std::nullopt;
            members.append({std::move(*decoded), value});
        } while (scanner.take(','));
        if (!scanner.take('}'))
            return std::nullopt;
    }
    // Whitespace may follow the object, but anything else, such as a second object, makes the
    // whole text invalid.
    if (!scanner.atEnd())
        return std::nullopt;
    return members;
}

} // namespace tallowin::json
