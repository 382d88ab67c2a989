#pragma once

#include "models/chime_spec.h"
#include "models/device_settings.h"
#include "models/sender.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

// The typed records the preference file keeps as JSON text (chimes, settings, pending dismissals,
// senders; the history has AlertHistory): how each is read back from its parsed text (none: the
// key is absent or not JSON), and the text each is written as.
class StoreRecords {
public:
    // In the order of the stored list; a repeated slug keeps its first place and its last value.
    // A slug of another type than text spoils the whole list.
    static QList<CachedChime> chimes(const std::optional<QJsonDocument> &document);
    static DeviceSettings settings(const std::optional<QJsonDocument> &document);
    // Oldest first; an element that is not an object spoils the whole list.
    static QList<QJsonObject> pendingDismissals(const std::optional<QJsonDocument> &document);
    // The receipts with one for `id` at their end (replacing an earlier one for it), the newest
    // `limit` kept.
    static QList<QJsonObject> withDismissal(QList<QJsonObject> receipts, const QString &id,
                                            qint64 atMs, int limit);
    // The senders that can be read; the others are skipped.
    static QList<Sender> senders(const std::optional<QJsonDocument> &document);

    static QString jsonText(const QJsonArray &array);
    static QString jsonText(const QList<QJsonObject> &objects);
};

} // namespace tallowin
