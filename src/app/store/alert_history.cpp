/*
 * Turns the history's JSON array text into records and back, keeping two separate caches. Reading
 * fills the decoded list, and encoding fills the text of each entry. After withNewest puts a
 * record in front, the list is encoded, and remember pairs it with the persisted text so that the
 * next read of that text skips decoding.
 */
#include "store/alert_history.h"

#include "core/json_numbers.h"
#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tallowin {

namespace {

QList<AlertRecord> decodeAlerts(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that is empty, malformed or not an array gives an empty history instead of an error.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<AlertRecord> alerts;
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        // An entry that cannot be read costs that entry, never the rest of the history.
        if (!element.isObject())
            continue;
        try {
            alerts.append(AlertRecord::fromJson(element.toObject()));
        } catch (const std::exception &) {
        }
    }
    return alerts;
}

bool inDateRange(std::optional<qint64> ms)
{
    return !ms || (*ms >= -json::kMaxDateMs && *ms <= json::kMaxDateMs);
}

// Whether decoding this entry's JSON text gives this entry back: its text is valid UTF-16 and its
// times are dates (others would be skipped when the history is read back).
bool decodesToItself(const AlertRecord &alert)
{
    for (const QString *text :
         {&alert.id(), &alert.chime(), &alert.title(), &alert.body(), &alert.outcome()}) {
        // An unpaired surrogate would not survive the conversion to UTF-8, so the decoded entry
        // would differ.
        if (!text->isValidUtf16())
            return false;
    }
    return inDateRange(alert.atMs()) && inDateRange(alert.acknowledgedAtMs()) &&
           inDateRange(alert.dismissedAtMs());
}

} // namespace

QList<AlertRecord> AlertHistory::read(const QString &text)
{
    // Comparing the whole text means a history changed elsewhere is decoded again.
    if (!_alerts || _text != text) {
        _alerts = decodeAlerts(text);
        _text = text;
    }
    return *_alerts;
}

QString AlertHistory::encode(const QList<AlertRecord> &alerts)
{
    QList<std::pair<AlertRecord, QByteArray>> texts;
    texts.reserve(alerts.size());
    const auto &known = _entryTexts;
    qsizetype hint = 0; // the entries mostly keep their order, shifted by one
    for (const AlertRecord &alert : alerts) {
        QByteArray text;
        // The search starts at the hint and wraps around. With A, B, C known and N, A, B to
        // encode, N misses all three, then A and B each match at the first try.
        for (qsizetype n = 0; n < known.size(); ++n) {
            const qsizetype i = (hint + n) % known.size();
            if (known.at(i).first == alert) {
                text = known.at(i).second;
                hint = i + 1;
                break;
            }
        }
        if (text.isEmpty())
            text = alert.toJsonText();
        texts.append({alert, std::move(text)});
    }
    QList<QByteArray> elements;
    elements.reserve(texts.size());
    for (const auto &entry : std::as_const(texts))
        elements.append(entry.second);
    // Replaces the cache, so entries dropped from the list leave it too; `known` refers to it, so
    // this waits until the lookups are done.
    _entryTexts = std::move(texts);
    return QString::fromUtf8(json::arrayText(elements));
}

void AlertHistory::remember(const QString &text, QList<AlertRecord> alerts)
{
    // Otherwise the old pair stays, and reading the new text decodes it.
    if (std::all_of(alerts.cbegin(), alerts.cend(), decodesToItself)) {
        _text = text;
        _alerts = std::move(alerts);
    }
}

QList<AlertRecord> AlertHistory::withNewest(const AlertRecord &record,
                                            const QList<AlertRecord> &earlier, int limit)
{
    QList<AlertRecord> alerts{record};
    for (const AlertRecord &alert : earlier) {
        if (alerts.size() == limit)
            break;
        // A skipped duplicate takes no place: b before a, b, c, d with limit 3 gives b, a, c.
        if (alert.id() != record.id())
            alerts.append(alert);
    }
    return alerts;
}

} // namespace tallowin
