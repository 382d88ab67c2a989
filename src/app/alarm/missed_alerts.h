#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tallowin {

// Joins the parts of a missed-alert notice: space, middle dot, space.
inline const QString kMissedSeparator = QStringLiteral(" \u00B7 ");

// One stale ring, as the missed-alert notices tell of it. Immutable.
class MissedAlert {
public:
    MissedAlert(QString id, QString title, QString body, qint64 atMs)
        : _id(std::move(id)), _title(std::move(title)), _body(std::move(body)), _atMs(atMs)
    {}

    const QString &id() const { return _id; }
    // The chime's notification templates rendered for the event; either may be empty.
    const QString &title() const { return _title; }
    const QString &body() const { return _body; }
    // When the alert was raised.
    qint64 atMs() const { return _atMs; }

    bool operator==(const MissedAlert &) const = default;

private:
    QString _id;
    QString _title;
    QString _body;
    qint64 _atMs;
};

// The stale rings gathered since the last flush.
class MissedBurst {
public:
    struct Taken {
        int count = 0;
        std::optional<MissedAlert> newest;
    };

    // The newest is the one with the latest `at`; on equal times the one added last.
    void add(const MissedAlert &alert);
    // Hands out the count and the newest and starts over.
    Taken take();

    int count() const { return _count; }
    const std::optional<MissedAlert> &newest() const { return _newest; }

private:
    int _count = 0;
    std::optional<MissedAlert> _newest;
};

struct MissedSummary {
    QString title;
    QString body;
};

// The notice for several missed alerts.
MissedSummary missedSummary(int count, qint64 ageMs, const QString &newestTitle);

// How late an alert is, in whole minutes, hours or days: "5 min late", "2h late", "3d late".
QString _describeAge(qint64 ageMs);

} // namespace tallowin
