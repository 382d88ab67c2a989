#pragma once

#include "models/chime_spec.h"
#include "models/ring_event.h"

#include <QString>

namespace tallowin {

// Notification channels (groups, where the system has them) and the two fixed notification ids.
inline const QString kAlertsChannel = QStringLiteral("tallowin_alerts");
inline const QString kCriticalChannel = QStringLiteral("tallowin_critical");
inline const QString kLinkLostChannel = QStringLiteral("tallowin_link_lost");
inline constexpr int kListeningStoppedId = 1001;
inline constexpr int kMissedSummaryId = 1002;
// The action of a ringing notification that acknowledges its alarm, as the card's button does.
inline const QString kAcknowledgeAction = QStringLiteral("acknowledge");
inline const QString kAcknowledgeLabel = QStringLiteral("Acknowledge");

// The alarm that is ringing now. Immutable.
class ActiveAlarm {
public:
    ActiveAlarm(RingEvent event, ChimeSpec spec, qint64 startedAtMs);

    const RingEvent &event() const { return _event; }
    const ChimeSpec &spec() const { return _spec; }
    qint64 startedAtMs() const { return _startedAtMs; }

    // The card's big line: the rendered visual text, or the chime slug when that is empty.
    QString headline() const;
    // The card's second line: the rendered notification body, possibly empty.
    QString detail() const;

    bool operator==(const ActiveAlarm &) const = default;

private:
    RingEvent _event;
    ChimeSpec _spec;
    qint64 _startedAtMs;
};

// The notification id of an alert: the low 31 bits of the 32-bit FNV-1a hash of the id's UTF-8
// bytes. It must be the same in every process and on every machine (a missed-alert notice replaces
// the ring notification of the same alert, possibly after a restart), so no seeded hash here.
int notificationIdFor(const QString &alertId);

QString channelFor(const ChimeSpec &spec);
QString channelName(const QString &channelId);
// The rendered notification title, or "Tallowin" when that is empty.
QString titleFor(const RingEvent &event, const ChimeSpec &spec);
// The rendered notification body, or the chime slug when that is empty.
QString bodyFor(const RingEvent &event, const ChimeSpec &spec);

} // namespace tallowin
