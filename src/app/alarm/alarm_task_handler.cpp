/*
 * Turns alerts from the link into rings, receipts, history entries and messages for the screens,
 * and turns the screens' messages into calls on the ringer, the link and the store. onStart opens
 * the store, readies the ringer and subscribes to the link before starting it, so that its first
 * events already find _onRing and _onAnsweredElsewhere. Those two run detached and can overlap
 * wherever they wait; the remembered answers in _answered tell a ring that its alert was dealt
 * with meanwhile. Coroutines here hold the handler through shared_from_this() and look at
 * _destroyed after waiting, since onDestroy can begin in between.
 */
#include "alarm/alarm_task_handler.h"

#include "alarm/alarm_runtime.h"
#include "alarm/ringer.h"
#include "alarm/test_alarm.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/json_numbers.h"
#include "core/log.h"
#include "link/obrin_connection.h"
#include "models/alert_record.h"
#include "models/chime_spec.h"
#include "models/ring_event.h"

#include <exception>
#include <optional>

namespace tallowin {

namespace {

// A missing text becomes an invalid QVariant while an empty one stays an empty string, so the
// receiver can tell the two apart.
QVariant textOrNull(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Store and id are taken by value, so the coroutine frame owns them and a detached run may outlast
// the caller's references. The result that _recordAnswered branches on is dropped here.
QCoro::Task<void> markAcknowledged(Store store, QString id, qint64 atMs)
{
    co_await store.markAlertAcknowledged(id, atMs);
}

} // namespace

AlarmTaskHandler::AlarmTaskHandler(AlarmHost &host) : _host(host) {}

// Defined here, where Ringer and ObrinConnection are complete types: the header only declares
// them, and the unique_ptr members need the full types to delete them.
AlarmTaskHandler::~AlarmTaskHandler() = default;

QCoro::Task<void> AlarmTaskHandler::onStart(QDateTime)
{
    // Throws std::bad_weak_ptr unless a shared_ptr owns the handler, which is why
    // createAlarmRuntime's factory uses make_shared.
    auto self = shared_from_this();
    Store store = co_await Store::open();
    if (_destroyed)
        co_return;
    // Messages can come in before this point; the methods that answer them test _store, _ringer
    // and _link before using them.
    _store = store;

    // Kept local until init() is over, so a stop or test message that arrives during the wait
    // finds _ringer null instead of a half-prepared ringer.
    auto ringer = std::make_unique<Ringer>(store);
    try {
        co_await ringer->init();
    } catch (const std::exception &error) {
        // Ringer::init deals with a notification failure itself, so what lands here comes from
        // preparing the player. The service goes on: the link still has to run.
        logLine(QStringLiteral("ringer init failed in service isolate: ") + errorText(error));
    }
    if (_destroyed)
        co_return;
    _ringer = std::move(ringer);
    co_await _ringer->clearLinkStopped();
    if (_destroyed)
        co_return;
    runDetached(_ringer->reconcileNotifications(),
                QStringLiteral("notification reconcile failed: "));

    // Rings an earlier run in this process left unrecorded no longer hold the persisted cursor.
    store.forgetUnsettledRings();
    _link = std::make_unique<ObrinConnection>(store);
    _ringSubscription = _link->events().listen([this](const RingEvent &event) {
        // A QCoro task runs at once up to its first suspension, so _onRing has taken its
        // shared_ptr before this lambda returns, and the event and store are copied into its
        // frame.
        runDetached(_onRing(event, *_store, _ringer.get()),
                    QStringLiteral("could not ring ") + event.id() + QStringLiteral(": "));
    });
    _answeredSubscription = _link->answered().listen([this](const QString &id) {
        runDetached(_onAnsweredElsewhere(id, *_store, _ringer.get()),
                    QStringLiteral("could not end ") + id +
                        QStringLiteral(" answered elsewhere: "));
    });
    _statusListener = _link->addListener(&_receiver, [this] { _pushStatus(); });
    _link->start();
    runDetached(_link->syncChimes(), QStringLiteral("initial chime sync failed: "));
    // No timer: the link reports every change of what a status carries, so an idle service
    // wakes nobody up.
    _pushStatus();
}

// A tick that comes while onStart still waits finds _link null: nothing is restarted and
// _pushStatus returns without a message.
void AlarmTaskHandler::onRepeatEvent(QDateTime)
{
    // Only a stopped or unpaired link is offline; the others reconnect by themselves.
    if (_link && _link->state() == LinkState::offline)
        runDetached(_link->restart(), QStringLiteral("could not restart the link: "));
    _pushStatus();
}

// A value that is not a map, or whose "t" matches no branch, is dropped without a log line. Work
// that has to wait is started detached, so the caller gets control back before it is done and a
// later message may be handled in the meantime.
void AlarmTaskHandler::onReceiveData(const QVariant &data)
{
    if (data.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap message = data.toMap();
    const QString kind = message.value(QStringLiteral("t")).toString();
    if (kind == u"settings") {
        runDetached(_reloadSettings(), QStringLiteral("could not apply new settings: "));
    } else if (kind == u"stop") {
        _stopMessage(message);
    } else if (kind == u"ack") {
        _ackMessage(message);
    } else if (kind == u"resync") {
        if (_link)
            runDetachedQuietly(_link->syncChimes());
    } else if (kind == u"status") {
        _pushStatus();
    } else if (kind == u"active") {
        _activeMessage();
    } else if (kind == u"test") {
        runDetached(_onTestRing(message.value(QStringLiteral("chime")).toString()),
                    QStringLiteral("could not ring the test alarm: "));
    }
}

void AlarmTaskHandler::_stopMessage(const QVariantMap &message)
{
    const QVariant byUserValue = message.value(QStringLiteral("byUser"));
    // Counts only as a real bool: a string "true" or a number 1 reads as false, so a malformed
    // message can stop an alarm but cannot acknowledge it.
    const bool byUser = byUserValue.typeId() == QMetaType::Bool && byUserValue.toBool();
    const QVariant idValue = message.value(QStringLiteral("id"));
    if (idValue.typeId() == QMetaType::QString) {
        // The card's own alert: a press acts on the alarm the user saw, not on whatever rings by
        // the time the press has its turn at the ringer.
        const QString id = idValue.toString();
        if (_ringer)
            runDetached(_ringer->stopAlarm(id, byUser),
                        QStringLiteral("could not stop the alarm: "));
        // Does not depend on the ringer: a press on an alarm that has already ended is
        // acknowledged too.
        if (byUser)
            _acknowledge(id);
        return;
    }
    // Without an id the press means whatever rings now. That id is read before stop() is called,
    // because stop() may run far enough at once to clear the active alarm, and the id would be
    // gone with it.
    std::optional<QString> acknowledged;
    if (byUser && _ringer && _ringer->active())
        acknowledged = _ringer->active()->event().id();
    if (_ringer)
        runDetached(_ringer->stop(byUser), QStringLiteral("could not stop the alarm: "));
    if (acknowledged)
        _acknowledge(*acknowledged);
}

void AlarmTaskHandler::_acknowledge(const QString &id)
{
    // The hub never sent a test alarm, and the history never held one.
    if (TestAlarm::isTestAlarm(id))
        return;
    // Once: a second press, or a press on an alert answered elsewhere, sends nothing more.
    if (_answeredAt(id))
        return;
    const qint64 nowMs = Clock::instance().nowMs();
    // Remembered before the receipt and the history write, so a ring of the same alert that is
    // still waiting in _onRing finds the answer as soon as it resumes.
    _rememberAnswered(id, nowMs);
    if (_link)
        _link->sendAck(id, QStringLiteral("acknowledged"), nowMs);
    if (_store) {
        runDetached(markAcknowledged(*_store, id, nowMs),
                    QStringLiteral("could not mark ") + id + QStringLiteral(" acknowledged: "));
    }
}

// The hash and the deque hold the same ids. The first answer wins: a repeat changes neither the
// time nor the place in the order. With 256 ids held, a new one makes 257 and the oldest leaves
// both containers, so a ring of that oldest alert would no longer be recognised as answered.
void AlarmTaskHandler::_rememberAnswered(const QString &id, qint64 atMs)
{
    if (_answered.contains(id))
        return;
    _answered.insert(id, atMs);
    _answeredOrder.push_back(id);
    if (_answeredOrder.size() > size_t(rememberedAnswers)) {
        _answered.remove(_answeredOrder.front());
        _answeredOrder.pop_front();
    }
}

// Hands out a copy of the time, so callers can keep using it across an await even if the entry is
// pushed out meanwhile.
std::optional<qint64> AlarmTaskHandler::_answeredAt(const QString &id) const
{
    const auto found = _answered.constFind(id);
    return found == _answered.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

// Passes on a receipt alone: the ringer, the history and the remembered answers stay as they are,
// and the time is the sender's "at", not this service's clock. An empty id is dropped.
void AlarmTaskHandler::_ackMessage(const QVariantMap &message)
{
    const QVariant id = message.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty() || !_link)
        return;
    _link->sendAck(id.toString(), QStringLiteral("acknowledged"),
                   json::wholeNumber(message.value(QStringLiteral("at"))));
}

// Repeats the ring message of the active alarm to the screens, with _appWasOpen as the latest ring
// left it and not as things stand now. With no alarm active, or one past its ttl, nothing is sent
// back.
void AlarmTaskHandler::_activeMessage()
{
    if (!_ringer)
        return;
    const std::optional<ActiveAlarm> active = _ringer->active();
    if (!active || active->event().isExpired(Clock::instance().nowUs()))
        return;
    logLine(QStringLiteral("active replay ") + active->event().id() +
            QStringLiteral(": appWasOpen=") + flag(_appWasOpen));
    _host.toUi(_ringMessage(active->event()));
}

// Takes one alert from arrival to receipt: ask the host, bring the chime up to date, ring, report.
// Whether it was answered is looked up twice, because an answer can come in while the chime is
// fetched and again while the ringer is busy. The raw ringer pointer stays valid because the
// handler owns it and `self` keeps the handler.
QCoro::Task<void> AlarmTaskHandler::_onRing(RingEvent event, Store store, Ringer *ringer)
{
    auto self = shared_from_this();
    const bool inFront = co_await _host.uiIsInFront();
    // A service destroyed meanwhile rings nothing more: no sound, no receipt, no message.
    if (_destroyed)
        co_return;
    _appWasOpen = inFront;
    logLine(QStringLiteral("ring ") + event.id() + QStringLiteral(": appWasOpen=") +
            flag(_appWasOpen));

    // A sync is worth the delay only when the cache lacks what the event asks for: an event for
    // version 3 with version 2 cached syncs first, while a cached 3 or 4 rings straight away.
    std::optional<CachedChime> cached = store.chime(event.chime());
    if (!cached || cached->version() < event.chimeVersion()) {
        try {
            co_await _link->syncChimes();
            cached = store.chime(event.chime());
        } catch (const std::exception &error) {
            // `cached` keeps what it held before the failure, so an older version still rings, and
            // with nothing cached the default chime does. A failed sync costs no alarm.
            logLine(QStringLiteral("sync before ring failed: ") + errorText(error));
        }
        if (_destroyed)
            co_return;
    }
    const ChimeSpec spec = cached ? cached->spec() : ChimeSpec::defaultChime();

    // Answered, here or elsewhere, while it waited: no sound, no card, no receipt.
    if (const std::optional<qint64> answeredAt = _answeredAt(event.id())) {
        co_await _recordAnswered(event, spec.notify().requireAck(), *answeredAt, store);
        co_return;
    }
    std::optional<RingOutcome> rung;
    // C++ allows no co_await inside a catch handler, so the exception is kept and the ring settled
    // after it.
    std::exception_ptr failure;
    try {
        rung = co_await ringer->ring(event, spec);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Unrecorded, it would hold back the persisted cursor of every ring behind it.
        co_await store.settleRing(event.seq());
        // Thrown on so that the detached call in onStart logs it with the alert's id.
        std::rethrow_exception(failure);
    }
    const RingOutcome outcome = *rung;
    if (_destroyed)
        co_return;
    if (const std::optional<qint64> answeredAt = _answeredAt(event.id())) {
        // Answered while it waited for the ringer: it ends as an alarm answered elsewhere does.
        co_await ringer->stopAlarm(event.id(), false);
        // ring() has been through its history step by now, so marking the entry is enough; no
        // receipt and no ring message follow.
        if (!_destroyed)
            co_await store.markAlertAcknowledged(event.id(), *answeredAt);
        co_return;
    }
    if (_link) {
        // Explains an outcome without sound: "silent" goes out with "expired" and "suppressed"
        // with "muted", while an alarm that rang carries no reason.
        std::optional<QString> reason;
        if (outcome == RingOutcome::silent)
            reason = QStringLiteral("expired");
        else if (outcome == RingOutcome::suppressed)
            reason = QStringLiteral("muted");
        _link->sendAck(event.id(), ringOutcomeName(outcome), std::nullopt, reason);
    }
    _host.toUi(_ringMessage(event));
}

QCoro::Task<void> AlarmTaskHandler::_onTestRing(QString chimeSlug)
{
    auto self = shared_from_this();
    if (!_store || !_ringer)
        co_return;
    const bool inFront = co_await _host.uiIsInFront();
    if (_destroyed)
        co_return;
    _appWasOpen = inFront;
    // What is cached now: a test does not wait for the server.
    const std::optional<CachedChime> cached =
        chimeSlug.isEmpty() ? std::nullopt : _store->chime(chimeSlug);
    const ChimeSpec spec = cached ? cached->spec() : ChimeSpec::defaultChime();
    // Slug and version are taken from the cached chime, so the event names the chime whose spec is
    // rung. Without one it is built from an empty slug and version 0, next to the default spec.
    const RingEvent event =
        cached ? TestAlarm::event(cached->slug(), cached->version(), Clock::instance().nowMs())
               : TestAlarm::event({}, 0, Clock::instance().nowMs());
    logLine(QStringLiteral("test ring ") + event.id() + QStringLiteral(" with ") + event.chime() +
            QStringLiteral(": appWasOpen=") + flag(_appWasOpen));
    co_await _ringer->ringTest(event, spec);
    if (_destroyed)
        co_return;
    _host.toUi(_ringMessage(event));
}

// Sends no receipt, unlike _acknowledge: the answer came in over the link. The screens are told
// even if the alarm was not ringing here.
QCoro::Task<void> AlarmTaskHandler::_onAnsweredElsewhere(QString id, Store store, Ringer *ringer)
{
    auto self = shared_from_this();
    const qint64 nowMs = Clock::instance().nowMs();
    // Remembered first: a ring of it still on its way must not ring.
    _rememberAnswered(id, nowMs);
    // Checked when its turn at the ringer comes: the alarm may still be on its way there.
    co_await ringer->stopAlarm(id, false);
    if (_destroyed)
        co_return;
    co_await store.markAlertAcknowledged(id, nowMs);
    if (_destroyed)
        co_return;
    _host.toUi({{QStringLiteral("t"), QStringLiteral("answered")}, {QStringLiteral("id"), id}});
}

// Closes an alert that will not ring, in one of two ways: an entry already in the history gets the
// time and its seq is settled separately; otherwise a new entry is added with the outcome
// "silent", the time already in it, and the seq goes along with that write. A failure ends here in
// the log and does not reach _onRing's caller.
QCoro::Task<void> AlarmTaskHandler::_recordAnswered(RingEvent event, bool requiresAck,
                                                    qint64 answeredAtMs, Store store)
{
    logLine(QStringLiteral("not ringing ") + event.id() + QStringLiteral(": already answered"));
    try {
        // An entry it already has (a replay of an alert answered here) keeps its outcome.
        if (co_await store.markAlertAcknowledged(event.id(), answeredAtMs)) {
            co_await store.settleRing(event.seq());
            co_return;
        }
        co_await store.addAlert(
            AlertRecord::from(event, ringOutcomeName(RingOutcome::silent), requiresAck)
                .copyWith(answeredAtMs, std::nullopt),
            event.seq());
    } catch (const std::exception &error) {
        logLine(QStringLiteral("could not record ") + event.id() + QStringLiteral(" in history: ") +
                errorText(error));
    }
}

// Sends a full snapshot instead of a change, so a screen that missed earlier ones is up to date
// after one message. "error" and "retry_in" are present but null when there is nothing to tell.
void AlarmTaskHandler::_pushStatus()
{
    if (!_link)
        return;
    const std::optional<int> retry = _link->retryDelaySeconds();
    _host.toUi({
        {QStringLiteral("t"), QStringLiteral("status")},
        {QStringLiteral("state"), linkStateName(_link->state())},
        {QStringLiteral("error"), textOrNull(_link->error())},
        {QStringLiteral("cursor"), QVariant(qint64(_link->cursor()))},
        {QStringLiteral("retry_in"), retry ? QVariant(qint64(*retry)) : QVariant()},
    });
}

ServiceMessage AlarmTaskHandler::_ringMessage(const RingEvent &event) const
{
    return ringMessage(event, _appWasOpen);
}

// Static, so the message can be built without a running service. The keys are the same for each
// event: a missing title, body or source name is sent as null, not left out. Numbers are widened
// to qint64 so that they share one type.
ServiceMessage AlarmTaskHandler::ringMessage(const RingEvent &event, bool appWasOpen)
{
    return {
        {QStringLiteral("t"), QStringLiteral("ring")},
        {QStringLiteral("id"), event.id()},
        {QStringLiteral("chime"), event.chime()},
        {QStringLiteral("chime_version"), QVariant(qint64(event.chimeVersion()))},
        {QStringLiteral("title"), textOrNull(event.title())},
        {QStringLiteral("body"), textOrNull(event.body())},
        // In the hub's order: the alarm card shows the first few.
        {QStringLiteral("vars"), event.varsMessageValue()},
        {QStringLiteral("at"), QVariant(qint64(event.atMs()))},
        {QStringLiteral("ttl"), QVariant(qint64(event.ttl()))},
        {QStringLiteral("source"), event.source()},
        {QStringLiteral("source_name"), textOrNull(event.sourceName())},
        {QStringLiteral("seq"), QVariant(qint64(event.seq()))},
        {QStringLiteral("replay"), event.replay()},
        {QStringLiteral("app_was_open"), appWasOpen},
    };
}

// The store is reloaded before the link is asked whether its settings changed. A status follows
// even when no restart was needed, so the screen that sent the message hears back.
QCoro::Task<void> AlarmTaskHandler::_reloadSettings()
{
    auto self = shared_from_this();
    if (!_store)
        co_return;
    co_await _store->reload();
    if (_destroyed)
        co_return;
    // A changed check-in interval takes effect with the next connection. Other settings (the
    // volume, the outputs, muting) are read at each ring: the link stays as it is for them.
    if (_link && _link->settingsChanged())
        co_await _link->restart();
    if (_destroyed)
        co_return;
    _pushStatus();
}

// The order matters: the flag is set before the first wait, so coroutines that resume later give
// up, and the subscriptions and the status listener go before the link stops, so that stopping it
// starts no ring and sends no status. _link and _ringer are not reset here, since suspended
// coroutines may still use them; they go with the handler.
QCoro::Task<void> AlarmTaskHandler::onDestroy(QDateTime, bool timedOut)
{
    auto self = shared_from_this();
    _destroyed = true;
    if (timedOut && _ringer)
        co_await _ringer->notifyLinkStopped();
    _ringSubscription.cancel();
    _answeredSubscription.cancel();
    if (_link && _statusListener)
        _link->removeListener(*_statusListener);
    _statusListener.reset();
    if (_link)
        co_await _link->stop();
    // No user pressed anything, so fateOnStop decides about the notification, and a persistent one
    // may stay up.
    if (_ringer)
        co_await _ringer->stop(false);
}

// Each call of the factory makes a new handler. One that was destroyed cannot be started again,
// because nothing sets _destroyed back to false.
std::unique_ptr<AlarmRuntime> createAlarmRuntime()
{
    return std::make_unique<InProcessRuntime>(
        [] { return std::make_shared<AlarmTaskHandler>(defaultAlarmHost()); }, defaultAlarmHost());
}

} // namespace tallowin
