#pragma once

#include "core/failure.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// A ring frame (or "ring" service message) with a member of the wrong type; the frame is dropped.
class RingFormatError : public Failure {
public:
    using Failure::Failure;
};

// A ring's template variables, name and text, in the order the hub wrote them.
using RingVars = QList<QPair<QString, QString>>;

// One alert as the hub delivered it. Immutable; made only by tryParse.
class RingEvent {
public:
    // None unless `t` is "ring" and `id` is a string. Throws RingFormatError when a member has the
    // wrong JSON type or `at` lies beyond the range of dates. QJsonObject keeps no member order, so
    // `vars` come out sorted by name here; pass the frame's text as well to keep the hub's order.
    // `nowUs` (microseconds since the epoch) stands for `at` when the frame has none.
    static std::optional<RingEvent> tryParse(const QJsonObject &object, qint64 nowUs);
    // `text` is the JSON text that `object` was read from; `vars` keep the order written there.
    static std::optional<RingEvent> tryParse(const QJsonObject &object, QByteArrayView text,
                                             qint64 nowUs);
    // Service messages carry the same keys; qint64 values stay exact numbers on the way. `vars`
    // is the ordered list that varsMessageValue() makes (a plain map is read too, sorted).
    static std::optional<RingEvent> tryParse(const QVariantMap &message, qint64 nowUs);

    const QString &id() const { return _id; }
    const QString &chime() const { return _chime; }
    qint64 chimeVersion() const { return _chimeVersion; }
    const std::optional<QString> &title() const { return _title; }
    const std::optional<QString> &body() const { return _body; }
    // In the order the hub sent them; a name appears once.
    const RingVars &vars() const { return _vars; }
    // The text of one variable, or an empty text when there is none of that name.
    QString var(const QString &name) const;
    // `vars` as a service message carries them: a list of [name, text] pairs, in order.
    QVariantList varsMessageValue() const;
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
    // Whether more than `ttl` seconds have passed since `at` at `nowUs`.
    bool isExpired(qint64 nowUs) const;

    bool operator==(const RingEvent &) const = default;

private:
    RingEvent() = default;

    QString _id;
    QString _chime;
    qint64 _chimeVersion = 0;
    std::optional<QString> _title;
    std::optional<QString> _body;
    RingVars _vars;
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
