#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace tallowin::json {

// Compact JSON text of any value: "5", "true", "\"x\"", "{\"a\":1}", "null". Byte for byte what
// QJsonDocument writes (stored files and frames do not change with the writer), faster for the
// scalars that stored records are made of.
QByteArray jsonText(const QJsonValue &value);
// A JSON string literal, quotes included, escaped as QJsonDocument does: control characters and
// half a surrogate pair as escapes, everything else as UTF-8.
QByteArray stringText(QStringView text);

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
