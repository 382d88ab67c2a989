#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tallowin::json {

QByteArray jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isUndefined())
        return QByteArrayLiteral("null");
    // Scalars are written inside a one-element array and unwrapped, so strings get the writer's
    // escaping and numbers its shortest round-trip form.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray orderedObjectText(const QList<Member> &members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += jsonText(QJsonValue(key));
        out += ':';
        out += jsonText(value);
    }
    out += '}';
    return out;
}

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
        const qsizetype start = _at++;
        while (_at < _text.size()) {
            const char c = _text[_at++];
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
        return _at > start ? _text.sliced(start, _at - start) : QByteArrayView();
    }

private:
    bool container(char close)
    {
        ++_at;
        if (take(close))
            return true;
        do {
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
    const QByteArrayView inner = token.sliced(1, token.size() - 2);
    if (!inner.contains('\\'))
        return QString::fromUtf8(inner);
    QByteArray wrapped = "[" + token.toByteArray() + "]";
    const QJsonDocument document = QJsonDocument::fromJson(wrapped);
    if (!document.isArray() || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

} // namespace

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
    if (!scanner.atEnd())
        return std::nullopt;
    return members;
}

} // namespace tallowin::json
