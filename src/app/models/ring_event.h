#pragma once

#include "models/failure.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// A ring frame (or "ring" service message) with a member of the wrong type; the frame is dropped.
class RingFormatError : public Failure {
public:
    using Failure::Failure;
};

// One alert as the hub delivered it. Immutable; made only by tryParse.
class RingEvent {
public:
    // None unless `t` is "ring" and `id` is a string. Throws RingFormatError when a member has the
    // wrong JSON type or `at` lies beyond the range of dates.
    static std::optional<RingEvent> tryParse(const QJsonObject &object);
    // Service messages carry the same keys; qint64 values stay exact numbers on the way.
    static std::optional<RingEvent> tryParse(const QVariantMap &message);

    const QString &id() const { return _id; }
    const QString &chime() const { return _chime; }
    qint64 chimeVersion() const { return _chimeVersion; }
    const std::optional<QString> &title() const { return _title; }
    const std::optional<QString> &body() const { return _body; }
    const QMap<QString, QString> &vars() const { return _vars; }
    // Milliseconds since the epoch (rounded down when `at` defaulted to a finer "now").
    qint64 atMs() const;
    qint64 ttl() const { return _ttl; }
    const QString &source() const { return _source; }
    const std::optional<QString> &sourceName() const { return _sourceName; }
    qint64 seq() const { return _seq; }
    bool replay() const { return _replay; }

    // Fills a chime text template: {{title}}, {{body}} and {{vars.<name>}}; other placeholders
    // stay.
    QString render(const QString &text) const;
    // Whether more than `ttl` seconds have passed since `at`, now.
    bool isExpired() const;

    bool operator==(const RingEvent &) const = default;

private:
    RingEvent() = default;

    QString _id;
    QString _chime;
    qint64 _chimeVersion = 0;
    std::optional<QString> _title;
    std::optional<QString> _body;
    QMap<QString, QString> _vars;
    // Kept in microseconds: a defaulted `at` is "now" to the microsecond, so that a ttl of 0 does
    // not count the sub-millisecond rest of the parse instant as elapsed time.
    qint64 _atUs = 0;
    qint64 _ttl = 300;
    QString _source;
    std::optional<QString> _sourceName;
    qint64 _seq = 0;
    bool _replay = false;
};

} // namespace tallowin
