#pragma once

#include "core/failure.h"
#include "core/ordered_json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

class RingEvent;

enum class AlertState { none, waiting, acknowledged, dismissed };

// A stored history entry that cannot be decoded; the store then skips that entry.
class AlertRecordFormatError : public Failure {
public:
    using Failure::Failure;
};

// One entry of the local alert history. Immutable.
class AlertRecord {
public:
    AlertRecord(QString id, QString chime, QString title, QString body, qint64 atMs,
                QString outcome, bool replay, bool requiresAck,
                std::optional<qint64> acknowledgedAtMs = std::nullopt,
                std::optional<qint64> dismissedAtMs = std::nullopt);

    // The record of a ring the ringer handled; title and body raw (not rendered), "" when absent.
    static AlertRecord from(const RingEvent &event, const QString &outcome, bool requiresAck);
    // Throws AlertRecordFormatError on a member of the wrong type or a time beyond the date range;
    // `replay` and `requiresAck` are true only for the literal true, whatever else they hold.
    static AlertRecord fromJson(const QJsonObject &object);

    const QString &id() const { return _id; }
    const QString &chime() const { return _chime; }
    const QString &title() const { return _title; }
    const QString &body() const { return _body; }
    qint64 atMs() const { return _atMs; }
    const QString &outcome() const { return _outcome; }
    bool replay() const { return _replay; }
    bool requiresAck() const { return _requiresAck; }
    const std::optional<qint64> &acknowledgedAtMs() const { return _acknowledgedAtMs; }
    const std::optional<qint64> &dismissedAtMs() const { return _dismissedAtMs; }

    // All ten keys; the two optional times as null when absent.
    QJsonObject toJson() const;
    // The same members in their documented order, for writers that keep order.
    QList<json::Member> toJsonMembers() const;
    // Compact JSON text with the keys in order.
    QByteArray toJsonText() const;

    // A given time replaces the stored one; a time not given is carried over.
    AlertRecord copyWith(std::optional<qint64> acknowledgedMs,
                         std::optional<qint64> dismissedMs) const;

    AlertState state() const;

    bool operator==(const AlertRecord &) const = default;

private:
    QString _id;
    QString _chime;
    QString _title;
    QString _body;
    qint64 _atMs = 0;
    QString _outcome;
    bool _replay = false;
    bool _requiresAck = false;
    std::optional<qint64> _acknowledgedAtMs;
    std::optional<qint64> _dismissedAtMs;
};

} // namespace tallowin
