/*
 * Turns JSON values into compact text and joins such pieces into objects and arrays whose order
 * the caller decides.
 */
#include "models/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tallowin::json {

QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument accepts only an object or an array at the top level, hence the separate path
    // for scalars.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isUndefined())
        return QByteArrayLiteral("null");
    // Scalars are written inside a one-element array and unwrapped, so strings get the writer's
    // escaping and numbers its shortest round-trip form.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Strips the brackets: 5 is written as "[5]", and the middle byte is returned.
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
        // The key takes the scalar path too, so quotes and backslashes in it are escaped.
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
    // The pieces are joined unchecked, so each must already be valid JSON.
    out += elementTexts.isEmpty() ? QByteArray() : elementTexts.join(',');
    out += ']';
    return out;
}

} // namespace tallowin::json
