#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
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

// Reading the other way: QJsonObject forgets the order its members were written in, which some
// values (a ring's vars) must keep. These are the members of the one JSON object written in
// `text`, in the order written, each with the raw text of its value (a view into `text`). A name
// written twice appears twice. None when the text is not a single well-formed object.
using RawMember = std::pair<QString, QByteArrayView>;
std::optional<QList<RawMember>> objectMembers(QByteArrayView text);

} // namespace tallowin::json
