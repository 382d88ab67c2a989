/*
 * Rings one alarm at a time: it plays the sound, shows the notification, runs the ring timer,
 * writes the history entry and ends the alarm again. ring, ringTest, stop, stopAlarm and an
 * expired ring timer queue at _gate and hold their pass until they are done; _ringNow and _stop
 * take none themselves and rely on the caller's. A new ring first ends the alarm before it, and
 * fateOnStop decides what becomes of that one's notification. The functions after the class set up
 * the notification service and record dismissals without needing a Ringer.
 */
#include "alarm/ringer.h"

#include "alarm/test_alarm.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/log.h"
#include "models/alert_record.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

constexpr qint64 kRingTimerExtraMs = 400;
constexpr qint64 kNoCardRingMs = 6000;

const QString kListeningStoppedTitle = u"Tallowin stopped listening"_s;
const QString kListeningStoppedBody =
    u"Android ended the connection and will not restart it on its own. Open the app to start "
    "receiving alarms again."_s;

// Runs one labelled platform call; a failure is logged as the label, " failed: " and the error.
QCoro::Task<void> _attempt(QString label, QCoro::Task<void> call)
{
    try {
        // The platform call began when the argument was evaluated; a failure surfaces at this
        // co_await, where it is logged and goes no further.
        co_await std::move(call);
    } catch (const std::exception &error) {
        logLine(label + u" failed: "_s + errorText(error));
    }
}

} // namespace

// These words go both into the receipt for the hub and into the history entry, so changing one
// changes both. The return after the switch serves a value outside the enum.
QString ringOutcomeName(RingOutcome outcome)
{
    switch (outcome) {
    case RingOutcome::rang:
        return u"rang"_s;
    case RingOutcome::silent:
        return u"silent"_s;
    case RingOutcome::suppressed:
        return u"suppressed"_s;
    }
    return u"rang"_s;
}

Ringer::Ringer(Store store, QObject *parent)
    : QObject(parent), _store(std::move(store)), _player(AudioPlayer::create()),
      _notifications(NotificationService::instance())
{}

Ringer::~Ringer()
{
    // Timers and the completion subscription must not call into a ringer that is gone.
    _ringTimer.reset();
    _gapTimer.reset();
    _flushTimer.reset();
    QObject::disconnect(_completion);
}

QCoro::Task<void> Ringer::init()
{
    // Turns null if the ringer is deleted during a wait. After that no member may be touched,
    // hence the test after each co_await that is followed by member access.
    QPointer<Ringer> self(this);
    co_await _player->setReleaseMode(ReleaseMode::stop);
    if (!self)
        co_return;
    try {
        co_await _notifications.initialize(notificationInitSettings());
        if (self)
            _notificationsReady = true;
    } catch (const std::exception &error) {
        // _notificationsReady stays false, so _notify, _keepAsRecord and the link-stopped notices
        // return early, while sound and timer work as before.
        logLine(u"notifications unavailable: "_s + errorText(error));
    }
}

// Expiry is tested before muting, so an alert that is both stale and muted is recorded as silent,
// not suppressed. A critical spec gets past muting but not past expiry; that takes
// ringWhenStale().
QCoro::Task<RingOutcome> Ringer::ring(RingEvent event, ChimeSpec spec)
{
    const auto pass = co_await _gate.enter();
    // Settings and clock are read after the gate: muting the device while this ring waited still
    // applies, and the wait counts towards the ttl.
    const DeviceSettings settings = _store.settings();

    if (event.isExpired(Clock::instance().nowUs()) && !spec.ringWhenStale()) {
        logLine(u"event "_s + event.id() + u" is past its "_s + QString::number(event.ttl()) +
                u"s ttl; posting it silently"_s);
        _queueMissed(event, spec);
        co_await _record(event, spec, RingOutcome::silent);
        co_return RingOutcome::silent;
    }
    if (settings.isMuted(Clock::instance().nowMs()) && !spec.isCritical()) {
        logLine(u"dropping "_s + event.id() + u": device muted"_s);
        co_await _record(event, spec, RingOutcome::suppressed);
        co_return RingOutcome::suppressed;
    }

    // False means the ringer was destroyed during a wait. _record would use its _store, so the
    // call ends without a history entry.
    if (!co_await _ringNow(event, spec, settings))
        co_return RingOutcome::rang;
    co_await _record(event, spec, RingOutcome::rang);
    co_return RingOutcome::rang;
}

// Leaves out the expiry test, the mute test and the history, so a test is heard on a muted device
// too, unless its audio is switched off.
QCoro::Task<void> Ringer::ringTest(RingEvent event, ChimeSpec spec)
{
    const auto pass = co_await _gate.enter();
    co_await _ringNow(event, spec, _store.settings());
}

QCoro::Task<bool> Ringer::_ringNow(RingEvent event, ChimeSpec spec, DeviceSettings settings)
{
    QPointer<Ringer> self(this);
    co_await _stop(false, true);
    if (!self)
        co_return false;
    // Set before _tell(), so that listeners find the new alarm in place, and before the
    // notification, so that they need not wait for the notification service.
    _active.emplace(event, spec, Clock::instance().nowMs());
    _activeSinceUs = Clock::instance().monotonicUs();
    // A new number for each alarm. The ring timer remembers it and can tell its own alarm from a
    // later one, even one with the same alert id.
    _activeAlarm = ++_alarmCount;
    _tell();

    co_await _notify(event, spec);
    if (!self)
        co_return false;
    // Detached, because awaiting the sound would hold the gate, and a stop would have to wait for
    // it. With audio off or a silent spec, the notification and the timer still run.
    if (settings.audioEnabled() && !spec.audio().isSilent())
        runDetachedQuietly(_playAudio(spec, settings)); // logs its own failures
    if (settings.vibrationEnabled())
        runDetachedQuietly(_vibrate(spec));
    _startRingTimer(spec);
    co_return true;
}

QCoro::Task<void> Ringer::stop(bool byUser)
{
    const auto pass = co_await _gate.enter();
    co_await _stop(byUser);
}

QCoro::Task<void> Ringer::stopAlarm(QString alertId, bool byUser)
{
    const auto pass = co_await _gate.enter();
    // Compared after the gate: if a ring of B was ahead in the queue when A was to be stopped, B
    // is active by now and keeps ringing.
    if (_active && _active->event().id() == alertId) {
        co_await _stop(byUser);
        co_return;
    }
    if (!byUser)
        co_return;
    // Replaced or ended before the press had its turn; its notification may still be up.
    try {
        co_await _notifications.cancel(notificationIdFor(alertId));
    } catch (const std::exception &error) {
        logLine(u"could not clear notification for "_s + alertId + u": "_s + errorText(error));
    }
}

// Expects the caller to hold the gate. `replacing` is set by _ringNow and means that work on the
// old notification is started but not awaited.
QCoro::Task<void> Ringer::_stop(bool byUser, bool replacing)
{
    QPointer<Ringer> self(this);
    // The timer and the completion subscription are dropped before the player is asked to stop, so
    // neither can act on this alarm during that wait. The player is stopped even when no alarm is
    // active.
    _ringTimer.reset();
    _playsLeft = 0;
    _cancelCompletion();
    try {
        co_await _player->stop();
    } catch (const std::exception &) {
        // A player that cannot stop has nothing more to play either.
    }
    if (!self || !_active)
        co_return;

    // A copy, because `event` and `spec` below refer into it across several waits, and _active is
    // emptied right away so that listeners see the alarm as over before the notification is dealt
    // with.
    const ActiveAlarm stopped = *_active;
    _active.reset();
    _tell();

    const RingEvent &event = stopped.event();
    const ChimeSpec &spec = stopped.spec();
    const int notificationId = notificationIdFor(event.id());
    switch (fateOnStop(spec, byUser)) {
    case NotificationFate::cancel:
        if (replacing) {
            // The removal is on the bus before the new alarm's notification (one connection
            // keeps the order); its answer would only hold the new ring up behind whatever the
            // event loop is busy with, such as the card's frames.
            runDetached(_notifications.cancel(notificationId),
                        u"could not clear notification for "_s + event.id() + u": "_s);
            break;
        }
        try {
            co_await _notifications.cancel(notificationId);
        } catch (const std::exception &error) {
            logLine(u"could not clear notification for "_s + event.id() + u": "_s +
                    errorText(error));
        }
        break;
    case NotificationFate::release:
        // A new ring does not wait for the desktop here either (logs its own failure).
        if (replacing)
            runDetachedQuietly(_releaseKept(stopped));
        else
            co_await _releaseKept(stopped);
        break;
    case NotificationFate::leave:
        // Left up, it would still offer "Acknowledge" for an alarm that no longer waits.
        if (spec.notify().requireAck()) {
            if (replacing)
                runDetachedQuietly(_keepAsRecord(stopped));
            else
                co_await _keepAsRecord(stopped);
        }
        break;
    }
}

// A press by the user removes the notification whatever the spec says. Otherwise: not persistent
// with an expiry of 0 is cancelled; not persistent with an expiry of 30 s is left to expire;
// persistent with requireAck is released; persistent without it is left. Persistent with
// requireAck is released even if an expiry is set.
NotificationFate Ringer::fateOnStop(const ChimeSpec &spec, bool byUser)
{
    const ChimeNotify &notify = spec.notify();
    if (byUser)
        return NotificationFate::cancel;
    if (!notify.persistent() && notify.autoExpireSec() <= 0)
        return NotificationFate::cancel;
    if (notify.persistent() && notify.requireAck())
        return NotificationFate::release;
    return NotificationFate::leave;
}

// A visible card of 10000 ms gives 10400 ms, so the timer fires a little after the card's own time
// is up; without a card it is 6000 + 400 = 6400 ms.
qint64 Ringer::ringTimerMs(const ChimeSpec &spec)
{
    const ChimeVisual &visual = spec.visual();
    return (visual.isVisible() ? visual.durationMs() : kNoCardRingMs) + kRingTimerExtraMs;
}

void Ringer::_startRingTimer(const ChimeSpec &spec)
{
    // Captured by value: by the time the timer fires, _activeAlarm may belong to another alarm.
    // The destructor resets _ringTimer, so the callback does not run on a ringer that is gone.
    const quint64 alarm = _activeAlarm;
    _ringTimer = Clock::instance().singleShot(ringTimerMs(spec), [this, alarm] {
        runDetached(_onRingTimer(alarm), u"ring timer failed: "_s);
    });
}

// An alarm that runs out is stopped as if nobody pressed. Since requireAck is false past the first
// test, its notification is either cancelled or left as it is; it is not replaced by a record.
QCoro::Task<void> Ringer::_onRingTimer(quint64 alarm)
{
    // An alarm that waits for acknowledgement outlives its timer.
    if (!_isActive(alarm) || _active->spec().notify().requireAck())
        co_return;
    const auto pass = co_await _gate.enter();
    // A ring that was ahead at the gate may have replaced this alarm meanwhile.
    if (_isActive(alarm))
        co_await _stop(false);
}

// A failure is logged and not passed on, so the alarm still sounds when the notification cannot be
// shown.
QCoro::Task<void> Ringer::_notify(RingEvent event, ChimeSpec spec)
{
    if (!_notificationsReady)
        co_return;
    NotificationAttributes attributes;
    attributes.channelId = channelFor(spec);
    attributes.channelName = channelName(attributes.channelId);
    attributes.critical = spec.isCritical();
    attributes.autoExpireSec = spec.notify().autoExpireSec();
    attributes.persistent = spec.notify().persistent();
    attributes.requireAck = spec.notify().requireAck();
    attributes.fullScreen = spec.visual().fullScreen();
    attributes.withCard = spec.visual().isVisible();
    // The notification is a second view of the alarm: it can be acknowledged from there too.
    if (attributes.requireAck)
        attributes.actions = {{kAcknowledgeAction, kAcknowledgeLabel}};
    try {
        // Shown under the number derived from the alert id, which _stop, stopAlarm and
        // _keepAsRecord work out again to cancel or replace this same notification.
        co_await _notifications.show(notificationIdFor(event.id()), titleFor(event, spec),
                                     bodyFor(event, spec), attributes, event.id());
    } catch (const std::exception &error) {
        logLine(u"notification failed: "_s + errorText(error));
    }
}

// A failed write is only logged: the alarm has had its outcome by then, and ring() still returns
// it so that the receipt can go out.
QCoro::Task<void> Ringer::_record(RingEvent event, ChimeSpec spec, RingOutcome outcome)
{
    try {
        co_await _store.addAlert(
            AlertRecord::from(event, ringOutcomeName(outcome), spec.notify().requireAck()),
            event.seq());
    } catch (const std::exception &error) {
        logLine(u"could not record "_s + event.id() + u" in history: "_s + errorText(error));
    }
}

QCoro::Task<void> Ringer::_vibrate(ChimeSpec)
{
    // No vibration motor on a desktop.
    co_return;
}

QCoro::Task<void> Ringer::_releaseKept(ActiveAlarm stopped)
{
    // The notification stays to show that the alarm rang; what stops being true is its
    // "Acknowledge": nothing waits on it now (answered elsewhere, the program ending).
    co_await _keepAsRecord(std::move(stopped));
}

// Shows the notification again under the same id, marked as kept and with no actions set, so the
// "Acknowledge" button goes while title and text stay.
QCoro::Task<void> Ringer::_keepAsRecord(ActiveAlarm stopped)
{
    if (!_notificationsReady)
        co_return;
    const RingEvent &event = stopped.event();
    const ChimeSpec &spec = stopped.spec();
    const int id = notificationIdFor(event.id());
    NotificationAttributes attributes;
    attributes.channelId = channelFor(spec);
    attributes.channelName = channelName(attributes.channelId);
    attributes.critical = spec.isCritical();
    attributes.persistent = spec.notify().persistent();
    attributes.requireAck = spec.notify().requireAck();
    attributes.kept = true;
    if (spec.notify().autoExpireSec() >= 1) {
        // Replacing restarts the server's clock: only what was left of the expiry.
        const qint64 leftMs = spec.notify().autoExpireSec() * 1000 -
                              (Clock::instance().nowMs() - stopped.startedAtMs());
        // The expiry has run out already, so the notification is removed instead of being put up
        // afresh.
        if (leftMs <= 0) {
            try {
                co_await _notifications.cancel(id);
            } catch (const std::exception &error) {
                logLine(u"could not clear notification for "_s + event.id() + u": "_s +
                        errorText(error));
            }
            co_return;
        }
        // Rounded up to whole seconds: with an expiry of 30 s and 12300 ms gone, 17700 ms are
        // left, which gives 18. A remainder of 1 to 999 ms gives 1, not 0, which fateOnStop treats
        // as no expiry.
        attributes.autoExpireSec = (leftMs + 999) / 1000;
    }
    try {
        co_await _notifications.show(id, titleFor(event, spec), bodyFor(event, spec), attributes,
                                     event.id());
    } catch (const std::exception &error) {
        logLine(u"could not replace notification for "_s + event.id() + u": "_s + errorText(error));
    }
}

// Uses one fixed id, so the notice can be taken down by clearLinkStopped in a later service that
// did not post it itself.
QCoro::Task<void> Ringer::notifyLinkStopped()
{
    if (!_notificationsReady)
        co_return;
    try {
        co_await _notifications.show(kListeningStoppedId, kListeningStoppedTitle,
                                     kListeningStoppedBody, std::nullopt, std::nullopt);
    } catch (const std::exception &error) {
        logLine(u"could not post the listening-stopped notice: "_s + errorText(error));
    }
}

QCoro::Task<void> Ringer::clearLinkStopped()
{
    if (!_notificationsReady)
        co_return;
    try {
        co_await _notifications.cancel(kListeningStoppedId);
    } catch (const std::exception &error) {
        logLine(u"could not clear the listening-stopped notice: "_s + errorText(error));
    }
}

QCoro::Task<void> Ringer::reconcileNotifications()
{
    co_return;
}

Listeners<>::Id Ringer::addListener(QObject *receiver, std::function<void()> listener)
{
    return _listeners.add(receiver, std::move(listener));
}

void Ringer::removeListener(Listeners<>::Id id)
{
    _listeners.remove(id);
}

void Ringer::_tell()
{
    _listeners.tell();
}

QCoro::Task<bool> DndAccess::isGranted()
{
    co_return false;
}

// Ringer::init and requestAlarmPermissions both initialise with these settings, so the callbacks
// are the same whichever comes first. The callbacks capture nothing and do not depend on a Ringer
// being alive.
NotificationInitSettings notificationInitSettings()
{
    NotificationInitSettings settings;
    settings.appName = u"Tallowin"_s;
    settings.onDismissed = [](NotificationResponse response) {
        runDetachedQuietly(onNotificationDismissed(std::move(response))); // logs its own failure
    };
    settings.onResponse = [](NotificationResponse response) {
        notificationResponses().add(std::move(response));
    };
    return settings;
}

EventStream<NotificationResponse> &notificationResponses()
{
    // Lives for the process, like the notification service that feeds it.
    static auto *stream = new EventStream<NotificationResponse>;
    // Created on first use and not deleted, so a response that arrives late while the program
    // exits still finds a stream.
    return *stream;
}

// Completes normally even when the service cannot be initialised; the failure shows in the log
// alone.
QCoro::Task<void> requestAlarmPermissions()
{
    co_await _attempt(u"notifications initialize"_s,
                      NotificationService::instance().initialize(notificationInitSettings()));
}

QCoro::Task<bool> syncDndBypassChannel(Store store)
{
    const bool granted = co_await DndAccess::isGranted();
    co_await store.setDndBypassReady(granted);
    co_return granted;
}

// Opens a store of its own, because a dismissal can arrive when no alarm service holds one. A
// response without a payload counts as an empty id and is ignored.
QCoro::Task<void> onNotificationDismissed(NotificationResponse response)
{
    const QString id = response.payload.value_or(QString());
    // A test alarm is nobody's alert: nothing to record, nothing to tell the hub.
    if (id.isEmpty() || TestAlarm::isTestAlarm(id))
        co_return;
    try {
        Store store = co_await Store::open();
        // One time for both writes, so the history and the queued dismissal agree. If the first
        // write throws, the second is not attempted.
        const qint64 now = Clock::instance().nowMs();
        co_await store.markAlertDismissed(id, now);
        co_await store.queueDismissal(id, now);
    } catch (const std::exception &error) {
        logLine(u"could not record dismissal of "_s + id + u": "_s + errorText(error));
    }
}

} // namespace tallowin
