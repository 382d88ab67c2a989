#pragma once

#include "alarm/alarm_host.h"
#include "alarm/task_handler.h"
#include "core/event_stream.h"
#include "core/listeners.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <deque>
#include <memory>
#include <optional>

namespace tallowin {

class ObrinConnection;
class Ringer;
class RingEvent;

// The alarm service: joins the live link to the ringer, answers the screens' messages and keeps
// them supplied with the link's status. It reaches the screens only through its host.
class AlarmTaskHandler final : public TaskHandler,
                               public std::enable_shared_from_this<AlarmTaskHandler> {
public:
    explicit AlarmTaskHandler(AlarmHost &host);
    ~AlarmTaskHandler() override;

    QCoro::Task<void> onStart(QDateTime timestamp) override;
    void onRepeatEvent(QDateTime timestamp) override;
    void onReceiveData(const QVariant &data) override;
    QCoro::Task<void> onDestroy(QDateTime timestamp, bool timedOut) override;

    bool appWasOpen() const { return _appWasOpen; }
    Ringer *ringer() const { return _ringer.get(); }
    ObrinConnection *link() const { return _link.get(); }

    // How many answered alerts the service remembers, to ring none of them late.
    static constexpr int rememberedAnswers = 256;

    // The "ring" message the screens get for an event.
    static ServiceMessage ringMessage(const RingEvent &event, bool appWasOpen);

private:
    QCoro::Task<void> _onRing(RingEvent event, Store store, Ringer *ringer);
    // A test alarm the user asked for, with the chime of that slug (the built-in sound when empty
    // or no longer cached): rung here only, with no receipt and no history entry.
    QCoro::Task<void> _onTestRing(QString chimeSlug);
    QCoro::Task<void> _onAnsweredElsewhere(QString id, Store store, Ringer *ringer);
    void _pushStatus();
    ServiceMessage _ringMessage(const RingEvent &event) const;
    QCoro::Task<void> _reloadSettings();
    void _stopMessage(const QVariantMap &message);
    void _acknowledge(const QString &id);
    void _rememberAnswered(const QString &id, qint64 atMs);
    std::optional<qint64> _answeredAt(const QString &id) const;
    QCoro::Task<void> _recordAnswered(RingEvent event, bool requiresAck, qint64 answeredAtMs,
                                      Store store);
    void _ackMessage(const QVariantMap &message);
    void _activeMessage();

    AlarmHost &_host;
    std::optional<Store> _store;
    std::unique_ptr<Ringer> _ringer;
    std::unique_ptr<ObrinConnection> _link;
    StreamSubscription _ringSubscription;
    StreamSubscription _answeredSubscription;
    // Stands in for this handler (not a QObject) as the receiver of what it listens to.
    QObject _receiver;
    std::optional<Listeners<>::Id> _statusListener;
    bool _appWasOpen = false;
    // Set when onDestroy begins: from then on nothing of this service acts after an await.
    bool _destroyed = false;
    // Alerts acknowledged here or answered elsewhere lately, with when; oldest first in the order.
    QHash<QString, qint64> _answered;
    std::deque<QString> _answeredOrder;
};

// The screens' one runtime: the alarm service, in-process, on the default host.
std::unique_ptr<class AlarmRuntime> createAlarmRuntime();

} // namespace tallowin
