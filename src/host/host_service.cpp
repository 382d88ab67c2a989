/*
 * Runs the start and the stop of the alarm service as detached coroutines and keeps them from
 * overlapping. A quit that comes while the start is suspended is only recorded, and the start
 * replays it on both its success and its failure path. Messages from the running service are
 * reduced to log lines about link changes.
 */
#include "host_service.h"

#include "models/failure.h"
#include "platform/async.h"
#include "platform/log.h"
#include "services/alarm_task_handler.h"
#include "services/store.h"

#include <QCoreApplication>

namespace tallowin {

using namespace Qt::StringLiterals;

HostService::HostService() = default;
HostService::~HostService() = default;

void HostService::begin()
{
    runDetached(_begin(), u"alarm service start failed: "_s);
}

void HostService::requestQuit()
{
    // The start gives control back to the event loop at each co_await, so a quit can land here
    // with _runtime still null or half started.
    if (_starting) {
        _quitRequested = true;
        return;
    }
    // Never reset, so a repeated request cannot run a second stop.
    if (_quitting)
        return;
    _quitting = true;
    runDetached(_quit(), u"alarm service stop failed: "_s);
}

QCoro::Task<void> HostService::_begin()
{
    _starting = true;
    try {
        Store store = co_await Store::open();
        if (!store.isPaired()) {
            logLine(u"not paired yet: pair this computer with tallowin-pair --server URL --code "
                    "CODE, then start tallowin again"_s);
        } else {
            logLine(u"paired as \""_s + store.deviceName() + u"\"; starting the alarm service"_s);
            _runtime = createAlarmRuntime();
            // Registered before start(), so messages sent during the start are seen too.
            _runtime->listen(this, [this](const ServiceMessage &message) { _onMessage(message); });
            co_await _runtime->start();
        }
    } catch (...) {
        // Cleared before requestQuit(), which would otherwise just record the request again and
        // return.
        _starting = false;
        // The store could not be opened or the service failed to start; a quit asked for
        // meanwhile still has to happen.
        if (_quitRequested)
            requestQuit();
        throw;
    }
    _starting = false;
    if (_quitRequested)
        requestQuit();
}

QCoro::Task<void> HostService::_quit()
{
    logLine(u"stopping"_s);
    try {
        // Null when the computer is not paired or the store did not open; the exit below still
        // happens.
        if (_runtime)
            co_await _runtime->stop();
    } catch (const std::exception &e) {
        logLine(u"alarm service stop failed: "_s + errorText(e));
    }
    QCoreApplication::exit(0);
}

void HostService::_onMessage(const ServiceMessage &message)
{
    // Without screens the link state is the one thing worth telling whoever watches the log.
    if (message.value(u"t"_s).toString() != u"status"_s)
        return;
    const QString state = message.value(u"state"_s).toString();
    // Compared by state alone: a repeat of the same state logs nothing, even with a different
    // error text.
    if (state == _lastLinkState)
        return;
    _lastLinkState = state;
    const QVariant error = message.value(u"error"_s);
    logLine(u"link "_s + state + (error.isNull() ? QString() : u": "_s + error.toString()));
}

} // namespace tallowin
