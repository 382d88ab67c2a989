/*
 * Keeps one set of readiness facts up to date from several sources. Each source's handler copies
 * the facts, changes its own part and passes the copy to _set(), which emits changed() only when
 * something differs. start() connects the sources once, starts the watchers and reads everything;
 * stop() halts them but leaves the last facts in place. The keyring and the view's settings update
 * the facts even while nothing is being watched.
 */
#include "ui/home/readiness_monitor.h"

#include "core/async.h"
#include "core/clock.h"
#include "platform/start_at_login.h"
#include "store/store.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

ReadinessMonitor::ReadinessMonitor(QObject *parent) : QObject(parent)
{
    connect(&Store::notifier(), &StoreNotifier::waitingForKeyringChanged, this,
            &ReadinessMonitor::_readKeyring);
}

void ReadinessMonitor::_connectSources()
{
    // On the first start, not before: a program that runs hidden never makes the watchers (the
    // sound one lives in the sound output module) nor looks at start at login.
    if (_connected)
        return;
    _connected = true;
    _sources = ReadinessSources::instance();
    for (ReadinessWatcher *watcher : {static_cast<ReadinessWatcher *>(_sources.output.get()),
                                      static_cast<ReadinessWatcher *>(_sources.notifications.get()),
                                      static_cast<ReadinessWatcher *>(_sources.tray.get())}) {
        if (watcher)
            connect(watcher, &ReadinessWatcher::changed, this, &ReadinessMonitor::_collect);
    }
    // This connection outlives stop(), so the handler checks for itself whether anyone is
    // watching.
    connect(&StartAtLogin::instance(), &StartAtLogin::changed, this, [this] {
        if (_watching)
            runDetached(_readStartAtLogin(), u"could not read start at login: "_s);
    });
}

ReadinessMonitor::~ReadinessMonitor()
{
    stop();
}

void ReadinessMonitor::start()
{
    if (_watching)
        return;
    _connectSources();
    // Set before the reads below: _collect() does nothing and _checkLink() sets no timer while
    // this is false.
    _watching = true;
    // Each start looks afresh: what changed while nobody watched is found now.
    for (ReadinessWatcher *watcher : {static_cast<ReadinessWatcher *>(_sources.output.get()),
                                      static_cast<ReadinessWatcher *>(_sources.notifications.get()),
                                      static_cast<ReadinessWatcher *>(_sources.tray.get())}) {
        if (watcher)
            watcher->start();
    }
    _collect();
    _readKeyring();
    _checkLink();
    runDetached(_readStartAtLogin(), u"could not read start at login: "_s);
}

void ReadinessMonitor::stop()
{
    if (!_watching)
        return;
    _watching = false;
    // Makes a read still under way out of date, so its answer is dropped after the stop.
    ++_loginReads;
    _linkTimer.reset();
    for (ReadinessWatcher *watcher : {static_cast<ReadinessWatcher *>(_sources.output.get()),
                                      static_cast<ReadinessWatcher *>(_sources.notifications.get()),
                                      static_cast<ReadinessWatcher *>(_sources.tray.get())}) {
        if (watcher)
            watcher->stop();
    }
}

void ReadinessMonitor::setView(const DeviceSettings &settings, const LinkStatus &status)
{
    ReadinessFacts next = _facts;
    next.chimeSoundOff = !settings.audioEnabled();
    next.chimeVolumeZero = settings.masterVolume() <= 0.0;
    const bool live = status.isLive();
    // Going from one down state to another keeps the first moment, so repeated updates do not
    // restart the grace period.
    if (live != _linkLive || !_downSinceUs) {
        _linkLive = live;
        if (live)
            _downSinceUs.reset();
        else if (!_downSinceUs)
            _downSinceUs = Clock::instance().monotonicUs();
    }
    _set(next);
    _checkLink();
}

void ReadinessMonitor::_checkLink()
{
    ReadinessFacts next = _facts;
    // Drops the earlier timer first, so repeated calls leave at most one pending.
    _linkTimer.reset();
    if (_linkLive || !_downSinceUs) {
        next.linkDownLong = false;
    } else {
        // After 20,000 ms down the timer is set for 40,001 ms. The extra millisecond is there
        // because exactly 60,000 does not yet count as long.
        const qint64 downMs = (Clock::instance().monotonicUs() - *_downSinceUs) / 1000;
        next.linkDownLong = downMs > kLinkGraceMs;
        // One timer for the moment the minute is up, only while someone looks.
        if (!next.linkDownLong && _watching)
            _linkTimer =
                Clock::instance().singleShot(kLinkGraceMs - downMs + 1, [this] { _checkLink(); });
    }
    _set(next);
}

void ReadinessMonitor::_collect()
{
    if (!_watching)
        return;
    ReadinessFacts next = _facts;
    if (_sources.output)
        next.output = _sources.output->facts();
    if (_sources.notifications)
        next.notifications = _sources.notifications->facts();
    if (_sources.tray)
        next.trayAvailable = _sources.tray->available();
    _set(next);
}

void ReadinessMonitor::_readKeyring()
{
    ReadinessFacts next = _facts;
    if (!Store::waitingForKeyring())
        next.keyring = KeyringFacts::fine;
    else if (Store::keyringError().contains(u"locked"_s))
        next.keyring = KeyringFacts::locked;
    else
        next.keyring = KeyringFacts::waiting;
    _set(next);
}

QCoro::Task<void> ReadinessMonitor::_readStartAtLogin()
{
    // The monitor may be destroyed while the read waits, so after the wait it is reached only
    // through this pointer.
    QPointer<ReadinessMonitor> self(this);
    // Only the newest read may report: if read 5 begins while read 4 waits, the answer to 4 is
    // ignored, however late it comes.
    const quint64 read = ++_loginReads;
    const bool on = co_await StartAtLogin::instance().isEnabled();
    if (!self || self->_loginReads != read)
        co_return;
    // Copied after the wait, not before, or facts that changed meanwhile would be overwritten with
    // old ones.
    ReadinessFacts next = self->_facts;
    next.startAtLogin = on;
    self->_set(next);
}

void ReadinessMonitor::_set(const ReadinessFacts &facts)
{
    if (facts == _facts)
        return;
    _facts = facts;
    Q_EMIT changed();
}

} // namespace tallowin
