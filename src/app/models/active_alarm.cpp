/*
 * Works out the texts, channel and notification id of an alarm from its ring event and chime spec.
 * The event renders the spec's templates first and shownText() is applied afterwards, so it also
 * covers text that the event brought in.
 */
#include "models/active_alarm.h"

#include "core/shown_text.h"

namespace tallowin {

ActiveAlarm::ActiveAlarm(RingEvent event, ChimeSpec spec, qint64 startedAtMs)
    : _event(std::move(event)), _spec(std::move(spec)), _startedAtMs(startedAtMs)
{}

QString ActiveAlarm::headline() const
{
    const QString text = _event.render(_spec.visual().text());
    return shownText(text.isEmpty() ? _event.chime() : text);
}

QString ActiveAlarm::detail() const
{
    return shownText(_event.render(_spec.notify().body()));
}

int notificationIdFor(const QString &alertId)
{
    quint32 hash = 2166136261u; // FNV-1a 32-bit offset basis
    for (const char byte : alertId.toUtf8()) {
        // The cast matters where char is signed: a byte such as 0xC3 would be sign-extended and
        // flip the upper bits of the hash.
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u; // FNV 32-bit prime; unsigned, so the wrap-around is defined
    }
    // Clearing the top bit keeps the id from being negative: an empty alert id hashes to
    // 0x811C9DC5 and gives 0x011C9DC5.
    return static_cast<int>(hash & 0x7FFFFFFFu);
}

QString channelFor(const ChimeSpec &spec)
{
    return spec.isCritical() ? kCriticalChannel : kAlertsChannel;
}

QString channelName(const QString &channelId)
{
    if (channelId == kAlertsChannel)
        return QStringLiteral("Alerts");
    if (channelId == kLinkLostChannel)
        return QStringLiteral("Listening stopped");
    // The critical channel, and also any id not known here.
    return QStringLiteral("Critical alerts");
}

QString titleFor(const RingEvent &event, const ChimeSpec &spec)
{
    const QString title = event.render(spec.notify().title());
    return title.isEmpty() ? QStringLiteral("Tallowin") : shownText(title);
}

QString bodyFor(const RingEvent &event, const ChimeSpec &spec)
{
    const QString body = event.render(spec.notify().body());
    return shownText(body.isEmpty() ? event.chime() : body);
}

} // namespace tallowin
