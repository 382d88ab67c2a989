#pragma once

#include "models/alert_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tallowin {

// The alert history as the preference file keeps it: one JSON array text, newest entry first. It
// remembers what it last read and wrote, so a ring neither decodes the entries it has just written
// nor encodes again the entries it keeps.
class AlertHistory {
public:
    // The entries of the text; one that cannot be read costs that entry, never the rest.
    QList<AlertRecord> read(const QString &text);
    // The text for these entries. The records' own writer keeps their documented key order; what
    // it wrote for an equal entry before is reused.
    QString encode(const QList<AlertRecord> &alerts);
    // `text`, encoded from `alerts`, was persisted: reading it gives them back without decoding,
    // as long as decoding would give them back.
    void remember(const QString &text, QList<AlertRecord> alerts);

    // `record` first, then the earlier entries but one with its id, `limit` entries at most.
    static QList<AlertRecord> withNewest(const AlertRecord &record,
                                         const QList<AlertRecord> &earlier, int limit);

private:
    // Each entry's JSON text as last written. A text depends on nothing but its entry.
    QList<std::pair<AlertRecord, QByteArray>> _entryTexts;
    // The history as last decoded from (or written as) the text `_text`.
    QString _text;
    std::optional<QList<AlertRecord>> _alerts;
};

} // namespace tallowin
