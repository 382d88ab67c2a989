/*
 * Stands in as the process's notification service while it lives, keeping notifications in memory
 * and letting a test act as the user. The service calls are logged in calls before a scripted
 * failure throws, so failed attempts show there too. dismiss() and choose() look the notification
 * up in showing and answer through the callbacks that initialize() stored in settings.
 */
#include "fake_notifications.h"

#include "core/failure.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tallowin::test {

FakeNotifications::FakeNotifications()
{
    NotificationService::setInstance(this);
}

FakeNotifications::~FakeNotifications()
{
    NotificationService::setInstance(nullptr);
}

QCoro::Task<void> FakeNotifications::initialize(NotificationInitSettings newSettings)
{
    calls << u"initialize"_s;
    if (failInitialize)
        throw Failure(*failInitialize);
    ++initializeCount;
    settings = std::move(newSettings);
    co_return;
}

QCoro::Task<void> FakeNotifications::show(int id, QString title, QString body,
                                          std::optional<NotificationAttributes> attributes,
                                          std::optional<QString> payload)
{
    calls << u"show %1"_s.arg(id);
    // A held call waits here, already logged but not yet in shown. failShow is read only after the
    // release, so it can still be set meanwhile.
    if (_held)
        co_await qCoro(this, &FakeNotifications::released);
    if (failShow)
        throw Failure(*failShow);
    const Shown entry{id, title, body, attributes, payload};
    // A lasting record, which cancel() and dismiss() leave alone; showing holds what is up now.
    shown << entry;
    showing.insert(id, entry);
}

QCoro::Task<void> FakeNotifications::cancel(int id)
{
    calls << u"cancel %1"_s.arg(id);
    if (failCancel)
        throw Failure(*failCancel);
    cancelled << id;
    showing.remove(id);
    co_return;
}

void FakeNotifications::dismiss(int id)
{
    // An unknown id yields an empty entry without attributes, so nothing is reported.
    const Shown entry = showing.take(id);
    if (settings.onDismissed && entry.attributes && entry.attributes->reportDismissal)
        settings.onDismissed(NotificationResponse{id, entry.payload, std::nullopt, {}});
}

bool FakeNotifications::choose(int id, std::optional<QString> action, QString activationToken)
{
    const auto found = showing.constFind(id);
    if (found == showing.constEnd() || !settings.onResponse)
        return false;
    // A kept notification offers nothing, and a click on it goes nowhere.
    if (found->attributes && found->attributes->kept)
        return false;
    // No action means a click on the notification itself, which needs no match among the offered
    // keys.
    if (action) {
        const QList<NotificationAction> offered =
            found->attributes ? found->attributes->actions : QList<NotificationAction>();
        if (std::none_of(offered.cbegin(), offered.cend(),
                         [&](const NotificationAction &a) { return a.key == *action; }))
            return false;
    }
    settings.onResponse(NotificationResponse{id, found->payload, action, activationToken});
    return true;
}

void FakeNotifications::releaseHeld()
{
    // Cleared before the signal, so a show() made by a resumed caller is not held again.
    _held = false;
    Q_EMIT released();
}

} // namespace tallowin::test
