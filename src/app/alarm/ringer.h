#pragma once

#include "alarm/missed_alerts.h"
#include "core/clock.h"
#include "core/event_stream.h"
#include "core/fifo_gate.h"
#include "core/listeners.h"
#include "models/active_alarm.h"
#include "models/chime_spec.h"
#include "models/device_settings.h"
#include "models/ring_event.h"
#include "platform/audio_player.h"
#include "platform/notification_service.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tallowin {

namespace test {
struct RingerProbe;
}

// What ring() did; the order matters to the caller, the name goes into the history and receipts.
enum class RingOutcome { rang, silent, suppressed };
QString ringOutcomeName(RingOutcome outcome);

// What stop() does with the stopped alarm's notification.
enum class NotificationFate { cancel, release, leave };

// Turns ring events into sound, a notification and a history entry; keeps the one active alarm and
// its ring timer; gathers stale rings into missed-alert notices.
//
// ring() and stop() are handled one at a time in the order they are called, so a second ring never
// overlaps the awaited steps of the first: no two alarms are ever partly active together.
class Ringer final : public QObject {
    Q_OBJECT

public:
    explicit Ringer(Store store, QObject *parent = nullptr);
    ~Ringer() override;

    // Sets the player up and initialises notifications; a failure of the latter is logged and the
    // ringer works without notifications. A failure of the player's set-up is thrown.
    QCoro::Task<void> init();
    QCoro::Task<RingOutcome> ring(RingEvent event, ChimeSpec spec);
    // Rings a test alarm the user asked for: the same sound, notification and timer as an alert,
    // whatever the mute, and recorded nowhere (no history entry, the ring cursor untouched).
    QCoro::Task<void> ringTest(RingEvent event, ChimeSpec spec);
    QCoro::Task<void> stop(bool byUser = false);
    // Stops the alarm of that alert only if it is still the active one when its turn comes, so a
    // later alarm keeps ringing. A user's stop also takes that alert's notification away.
    QCoro::Task<void> stopAlarm(QString alertId, bool byUser);
    const std::optional<ActiveAlarm> &active() const { return _active; }
    bool notificationsReady() const { return _notificationsReady; }

    QCoro::Task<void> notifyLinkStopped();
    QCoro::Task<void> clearLinkStopped();
    // Nothing to reconcile on this desktop.
    QCoro::Task<void> reconcileNotifications();

    // Told each time ring() sets the active alarm and each time stop() clears it, until removed or
    // until `receiver` is destroyed.
    Listeners<>::Id addListener(QObject *receiver, std::function<void()> listener);
    void removeListener(Listeners<>::Id id);

    static NotificationFate fateOnStop(const ChimeSpec &spec, bool byUser);
    // Whether a chime that waits for acknowledgement still repeats its sound after that long.
    static bool sustains(const ChimeSpec &spec, qint64 elapsedMs);
    // How long an alarm of this chime rings before its timer ends it.
    static qint64 ringTimerMs(const ChimeSpec &spec);

private:
    // The tests check _contextFor on its own.
    friend struct test::RingerProbe;

    static QByteArray _renderTones(const QList<TonePair> &tones);
    static AudioContext _contextFor(const QString &stream);

    struct Playback {
        quint64 alarm = 0;
        AudioSource source;
        double volume = 0;
        int gapMs = 0;
    };

    // `replacing`: a new ring takes the alarm's place and must not wait for the desktop to
    // answer the old notification's removal.
    QCoro::Task<void> _stop(bool byUser, bool replacing = false);
    // Makes the event the active alarm and starts its notification, sound and timer. False when
    // the ringer went away meanwhile.
    QCoro::Task<bool> _ringNow(RingEvent event, ChimeSpec spec, DeviceSettings settings);
    QCoro::Task<void> _notify(RingEvent event, ChimeSpec spec);
    QCoro::Task<void> _record(RingEvent event, ChimeSpec spec, RingOutcome outcome);
    QCoro::Task<void> _vibrate(ChimeSpec spec);
    QCoro::Task<void> _releaseKept(ActiveAlarm stopped);
    // Replaces the stopped alarm's notification in place with one that offers nothing to do,
    // keeping what was left of its expiry (gone if nothing was).
    QCoro::Task<void> _keepAsRecord(ActiveAlarm stopped);
    void _startRingTimer(const ChimeSpec &spec);
    QCoro::Task<void> _onRingTimer(quint64 alarm);
    bool _isActive(quint64 alarm) const { return _active && _activeAlarm == alarm; }
    void _tell();

    // Sound (ringer_audio.cpp).
    QCoro::Task<void> _playAudio(ChimeSpec spec, DeviceSettings settings);
    void _onPlayCompleted(quint64 alarm);
    bool _wantsAnotherPlay();
    QCoro::Task<void> _replay(quint64 alarm);
    void _cancelCompletion();

    // Missed alerts (ringer_missed.cpp).
    void _queueMissed(const RingEvent &event, const ChimeSpec &spec);
    void _flushMissed();
    QCoro::Task<void> _notifyMissed(MissedAlert alert);
    QCoro::Task<void> _notifySummary(int count, MissedAlert newest);

    Store _store;
    std::shared_ptr<AudioPlayer> _player;
    NotificationService &_notifications;
    bool _notificationsReady = false;

    std::optional<ActiveAlarm> _active;
    // Every alarm made active gets the next number; timers and playbacks remember theirs, so one
    // that outlives its alarm does nothing to the next.
    quint64 _alarmCount = 0;
    quint64 _activeAlarm = 0;
    qint64 _activeSinceUs = 0; // monotonic: how long it has rung, whatever the wall clock does
    std::unique_ptr<TimerHandle> _ringTimer;

    QMetaObject::Connection _completion;
    std::optional<Playback> _playback;
    int _playsLeft = 0;
    std::unique_ptr<TimerHandle> _gapTimer;

    MissedBurst _missed;
    std::unique_ptr<TimerHandle> _flushTimer;

    FifoGate _gate;
    Listeners<> _listeners;
};

// Whether the app may override do-not-disturb. This desktop has no such grant.
class DndAccess {
public:
    static QCoro::Task<bool> isGranted();
};

// The notification service's set-up for this app; dismissals go to onNotificationDismissed, the
// user's choices of a notification or an action to notificationResponses().
NotificationInitSettings notificationInitSettings();
// Where the user's choices of the app's notifications and their actions go: the screens listen
// (they run in this process). Delivered after the current step of the event loop.
EventStream<NotificationResponse> &notificationResponses();

// Initialises the notification service again, where a platform that needs it asks for permission.
QCoro::Task<void> requestAlarmPermissions();
// Stores whether alarms may bypass do-not-disturb, and returns it.
QCoro::Task<bool> syncDndBypassChannel(Store store);
// The user dismissed an alert's notification: mark the alert dismissed and queue the receipt.
// Opens its own store, as the notification service may call it from a context of its own.
QCoro::Task<void> onNotificationDismissed(NotificationResponse response);

} // namespace tallowin
