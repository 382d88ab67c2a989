/*
 * Turns the JSON kept in the preferences into typed records, and lists back into JSON text. The
 * readers share one rule: a missing document or the wrong outer type gives an empty list or
 * default settings. They differ on bad elements: chimes and senders skip entries that are not
 * objects, while one such entry discards all pending dismissals.
 */
#include "store/store_records.h"

#include "core/ordered_json.h"

#include <QHash>
#include <QStringList>

namespace tallowin {

QList<CachedChime> StoreRecords::chimes(const std::optional<QJsonDocument> &document)
{
    if (!document || !document->isArray())
        return {};
    // The hash has no order of its own, so the place of each slug's first appearance is kept here.
    QStringList order;
    QHash<QString, CachedChime> bySlug;
    try {
        const QJsonArray array = document->array();
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            const QJsonObject object = element.toObject();
            const QJsonValue slugValue = object.value(QStringLiteral("slug"));
            QString slug;
            // A missing or null slug is treated as empty, while one of another type, such as a
            // number, discards the whole list.
            if (slugValue.isString())
                slug = slugValue.toString();
            else if (!slugValue.isUndefined() && !slugValue.isNull())
                return {};
            CachedChime chime = CachedChime::fromJson(object);
            if (!bySlug.contains(slug))
                order.append(slug);
            // A repeated slug keeps its first place but takes the last content: for a, b, a the
            // order is a, b, and a holds the third entry.
            bySlug.insert(slug, std::move(chime));
        }
    } catch (const std::exception &) {
        return {};
    }
    QList<CachedChime> result;
    for (const QString &slug : std::as_const(order)) {
        // Entries without a slug were all collected under the empty one and are left out here.
        if (!slug.isEmpty())
            result.append(bySlug.value(slug));
    }
    return result;
}

DeviceSettings StoreRecords::settings(const std::optional<QJsonDocument> &document)
{
    if (!document || !document->isObject())
        return DeviceSettings();
    return DeviceSettings::fromJson(document->object());
}

QList<QJsonObject> StoreRecords::pendingDismissals(const std::optional<QJsonDocument> &document)
{
    if (!document || !document->isArray())
        return {};
    QList<QJsonObject> receipts;
    const QJsonArray array = document->array();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return {};
        receipts.append(element.toObject());
    }
    return receipts;
}

QList<QJsonObject> StoreRecords::withDismissal(QList<QJsonObject> receipts, const QString &id,
                                               qint64 atMs, int limit)
{
    const QJsonValue idValue(id);
    // An earlier receipt for the same id is dropped, so the id appears once, at the end, with the
    // new time.
    receipts.removeIf([&idValue](const QJsonObject &receipt) {
        return receipt.value(QStringLiteral("id")) == idValue;
    });
    receipts.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("at"), atMs}});
    // Drops the oldest from the front: with a limit of 100 and 101 receipts, mid(1) keeps the last
    // 100.
    if (receipts.size() > limit)
        receipts = receipts.mid(receipts.size() - limit);
    return receipts;
}

QList<Sender> StoreRecords::senders(const std::optional<QJsonDocument> &document)
{
    if (!document || !document->isArray())
        return {};
    QList<Sender> result;
    try {
        const QJsonArray array = document->array();
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            // An object that does not parse as a sender is skipped, but an exception discards the
            // whole list.
            if (auto sender = Sender::tryParse(element.toObject()))
                result.append(std::move(*sender));
        }
    } catch (const std::exception &) {
        return {};
    }
    return result;
}

QString StoreRecords::jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(json::jsonText(array));
}

QString StoreRecords::jsonText(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const QJsonObject &object : objects)
        array.append(object);
    return jsonText(array);
}

} // namespace tallowin
