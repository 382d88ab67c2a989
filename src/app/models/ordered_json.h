#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace tallowin::json {

// Compact JSON text of any value: "5", "true", "\"x\"", "{\"a\":1}", "null".
QByteArray jsonText(const QJsonValue &value);

// Writes a compact JSON object whose members keep the given order (QJsonObject sorts its keys,
// and stored records are written in their documented key order).
using Member = std::pair<QString, QJsonValue>;
QByteArray orderedObjectText(const QList<Member> &members);
// A compact JSON array of already serialised elements.
QByteArray arrayText(const QList<QByteArray> &elementTexts);

} // namespace tallowin::json
